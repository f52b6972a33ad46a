/*
 * Reports the progress and the end of a download on one side, and reads files piece by piece for
 * an upload on the other. The callbacks log what the transfer tells them and hand the outcome to
 * the completion or failure handler, if one was given. The reader keeps its open file or archive
 * entry in the caller's context between calls, so one context serves one file at a time, from its
 * first part to its last.
 */
#include "networklib/networkfiletransfer.h"

#include "networklib/networklog.h"
#include "systemlib/fileutil.h"
#include "systemlib/zippedfolder.h"

namespace {

void CheckFileSize(const RakNet::FileListTransferCBInterface::OnFileStruct& file) {
    if (file.bytesDownloadedForThisFile > file.byteLengthOfThisFile)
        NET_LOG("cNetworkFileTransferCB::OnFileProgress - File too large %u/%u", file.bytesDownloadedForThisFile,
                file.byteLengthOfThisFile);
}

// Closes whatever the context has open and empties it, so a second call finds nothing left to
// close.
void CloseContext(RakNet::FileListNodeContext& context) {
    if (context.member || context.archive) CloseZippedFolderEntry(context.archive, context.member);
    if (context.file) std::fclose(context.file);
    context = {};
}

}  // namespace

bool cNetworkFileTransferCB::OnFile(OnFileStruct* onFileStruct) {
    CheckFileSize(*onFileStruct);
    return true;
}

int cNetworkFileTransferCB::ProgressPercent(const FileProgressStruct& fps) {
    const OnFileStruct& file = *fps.onFileStruct;
    // A set of zero parts counts as done, which also keeps the division below from dividing by
    // zero. Otherwise the fraction is cut off: 3 of 8 parts give 37.
    if (file.bytesDownloadedForThisFile == file.byteLengthOfThisFile || fps.partTotal == 0) return 100;
    return static_cast<int>(static_cast<double>(fps.partCount) * 100.0 / static_cast<double>(fps.partTotal));
}

void cNetworkFileTransferCB::OnFileProgress(FileProgressStruct* fps) {
    const OnFileStruct& file = *fps->onFileStruct;
    NET_LOG("%i (%i%%) %i/%i %s %ub / %ub", file.setID, ProgressPercent(*fps), static_cast<int>(file.fileIndex + 1),
            static_cast<int>(file.numberOfFilesInThisSet), file.fileName.c_str(), file.bytesDownloadedForThisFile,
            file.byteLengthOfThisFile);
    CheckFileSize(file);
}

bool cNetworkFileTransferCB::OnDownloadComplete(DownloadCompleteStruct* dcs) {
    NET_LOG("Download complete[%hu] Files: %u Size: %u", dcs->setID, dcs->numberOfFilesInThisSet,
            dcs->byteLengthOfThisSet);
    if (mOnComplete) mOnComplete();
    return false;
}

void cNetworkFileTransferCB::OnDownloadFailed(DownloadFailedStruct* dfs) {
    // A cause that is neither of the two refusals is reported as a time-out.
    const char* reason = dfs->cause == DownloadFailedStruct::Cause::kRefusedByHost ? kReasonRefused
                         : dfs->cause == DownloadFailedStruct::Cause::kRefusedHere ? kReasonInvalid
                                                                                   : kReasonTimedOut;
    NET_LOG("Download failed[%hu]: %s (%s)", dfs->setID, reason, dfs->why.c_str());
    if (mOnFailed) mOnFailed(dfs->setID, reason, dfs->why);
}

// Parts have to be asked for in order: the offset is not used to seek, only to recognise the first
// part (0) and the end. A part after a failed open returns 0.
uint32_t VfsIncrementalReader::GetFilePart(const std::string& filename, uint32_t startReadBytes,
                                           uint32_t numBytesToRead, void* preallocatedDestination,
                                           RakNet::FileListNodeContext& context) {
    uint32_t got = 0;
    if (IsPathInZippedFolderCStr(filename.c_str())) {
        if (startReadBytes == 0) {
            // A context left open by an upload that stopped halfway is closed before the file is
            // started again.
            CloseContext(context);
            zip_stat_t stat;
            if (!OpenZippedFolderEntry(filename, context.archive, context.member, stat)) {
                context = {};
                return 0;
            }
            context.totalSize = stat.size;
        }
        if (!context.member) return 0;
        const zip_int64_t read = zip_fread(context.member, preallocatedDestination, numBytesToRead);
        // An archive error reads as nothing, never as more than was asked for.
        got = read > 0 ? static_cast<uint32_t>(std::min<zip_int64_t>(read, numBytesToRead)) : 0;
    } else {
        if (startReadBytes == 0) {
            CloseContext(context);
            context.file = FileUtil::OpenFile(filename, "rb");
            if (!context.file) return 0;
            // The size is measured by going to the end, so the position must return to the start
            // before the first read.
            std::fseek(context.file, 0, SEEK_END);
            const long size = std::ftell(context.file);
            std::fseek(context.file, 0, SEEK_SET);
            context.totalSize = size > 0 ? static_cast<uint64_t>(size) : 0;
        }
        if (!context.file) return 0;
        got = static_cast<uint32_t>(std::fread(preallocatedDestination, 1, numBytesToRead, context.file));
    }
    // Closes with the last part: for 100 bytes in parts of 40, the third call has 80 + 20 and ends
    // the file. An empty file closes at its first call. The sum is made in 64 bits so that it
    // can't wrap.
    if (static_cast<uint64_t>(startReadBytes) + got >= context.totalSize) CloseContext(context);
    return got;
}
