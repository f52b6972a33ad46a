#include "transport/filelisttransfer.h"

#include <algorithm>

#include "systemlib/fileutil.h"
#include "systemlib/logtext.h"
#include "systemlib/peerlog.h"
#include "systemlib/zippedfolder.h"
#include "transport/bitstream.h"
#include "transport/gettime.h"
#include "transport/messageidentifiers.h"
#include "transport/rakpeer.h"
#include "transport/rakstring.h"

namespace RakNet {

namespace {

bool ReadText(BitStream& in, std::string& out) {
    RakString text;
    if (!text.Deserialize(in)) return false;
    out = text.C_String();
    return true;
}

void WriteText(BitStream& out, const std::string& text) { RakString(text.c_str()).Serialize(out); }

// What of a host's refusal reaches the asker's log and its handler.
constexpr size_t kMaxRefusalText = 256;

using Cause = FileListTransferCBInterface::DownloadFailedStruct::Cause;

// A name a sender gives may only reach below the folder it is written to.
bool IsSafeRelativeName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == ".." || part == "." || (part.empty() && end != name.size())) return false;
        start = end + 1;
    }
    return name.back() != '/';
}

}  // namespace

struct FileListTransfer::Receive {
    FileListTransferCBInterface* handler = nullptr;
    std::string outputDirectory;
    RakNetGUID sender;
    SystemAddress senderAddress;
    // What it brought: the bytes of its messages taken so far. Its stall window started when it
    // was asked for, or last brought the bytes that keep it open; what it had brought then,
    // counting what was under way on the link.
    uint64_t bytesTaken = 0;
    Time windowStart = 0;
    uint64_t broughtAtWindowStart = 0;
    bool headerSeen = false;
    uint32_t fileCount = 0;
    uint32_t setBytes = 0;
    uint64_t setBytesReceived = 0;
    uint32_t filesDone = 0;
    std::vector<bool> indexDone;       // by file index: each is taken once
    std::vector<std::string> written;  // the paths of the set's files, for a refusal to remove
    std::vector<std::string> folders;  // the folders its files made on disk, outer first
    FileSetBounds bounds;              // the files taken and the folders their names make
    // The file being received.
    uint32_t fileIndex = UINT32_MAX;
    std::string fileName;
    uint32_t fileLength = 0;
    uint32_t partsReceived = 0;
    std::vector<char> data;
};

// A set on its way out: where its next part starts.
struct FileListTransfer::Outgoing {
    std::vector<FileListNode> files;
    std::string root;
    RakNetGUID recipient;
    uint16_t setId = 0;
    PacketPriority priority = HIGH_PRIORITY;
    char orderingChannel = 0;
    uint32_t index = 0;
    uint32_t offset = 0;
    uint32_t part = 0;
    FileListNodeContext context;  // the reader's open file, between parts
    Time lastHanded = 0;          // when it began, or last handed the link a part
    uint64_t setBytes = 0;        // its files' bytes, and those handed to the link so far
    uint64_t handedBytes = 0;
    bool toldHeld = false;        // its wait for the link is in the log

    ~Outgoing() { CloseFile(); }
    bool Done() const { return index >= files.size(); }
    // The reader closes a file after its last byte; one cut short is closed here.
    void CloseFile() {
        if (context.file) std::fclose(context.file);
        if (context.member || context.archive) CloseZippedFolderEntry(context.archive, context.member);
        context = FileListNodeContext();
    }
};

FileListTransfer::FileListTransfer() = default;
// Handlers of sets still open may be gone by now: they are not called. What arrived stays.
FileListTransfer::~FileListTransfer() { FileList::CommitWrites(mZipWrites); }

uint16_t FileListTransfer::NewSetId() {
    uint16_t id = mNextSetId++;
    if (id == kInvalidFileListSetId) id = mNextSetId++;
    return id;
}

void FileListTransfer::SetupReceive(uint16_t setId, FileListTransferCBInterface* handler,
                                    const std::string& outputDirectory, const RakNetGUID& sender) {
    auto receive = std::make_unique<Receive>();
    receive->handler = handler;
    receive->outputDirectory = WithTrailingSlash(outputDirectory);
    receive->sender = sender;
    receive->windowStart = GetTime();
    mReceives[setId] = std::move(receive);
}

void FileListTransfer::SendRefusal(const RakNetGUID& recipient, uint16_t setId, const std::string& why,
                                   PacketPriority priority, char orderingChannel) {
    RakPeer* peer = GetRakPeerInterface();
    if (!peer) return;
    BitStream header;
    header.Write(static_cast<MessageID>(ID_FILE_LIST_TRANSFER_HEADER));
    header.Write(setId);
    header.Write(kRefusedSetFiles);
    header.Write(uint32_t{0});
    WriteText(header, why.substr(0, kMaxRefusalText));
    peer->Send(&header, priority, RELIABLE_ORDERED, orderingChannel, AddressOrGUID(recipient), false);
}

void FileListTransfer::Update() {
    SendParts();
    EndStalledReceives();
}

void FileListTransfer::Send(const FileList& list, const std::string& applicationDirectory, const RakNetGUID& recipient,
                            uint16_t setId, PacketPriority priority, char orderingChannel) {
    RakPeer* peer = GetRakPeerInterface();
    if (!peer || !mReader) return;
    uint64_t setBytes = 0;
    for (const FileListNode& node : list.fileList) setBytes += node.fileLengthBytes;

    BitStream header;
    header.Write(static_cast<MessageID>(ID_FILE_LIST_TRANSFER_HEADER));
    header.Write(setId);
    header.Write(static_cast<uint32_t>(list.fileList.size()));
    header.Write(static_cast<uint32_t>(std::min<uint64_t>(setBytes, UINT32_MAX)));
    peer->Send(&header, priority, RELIABLE_ORDERED, orderingChannel, AddressOrGUID(recipient), false);
    if (list.fileList.empty()) return;

    auto set = std::make_unique<Outgoing>();
    set->files.reserve(list.fileList.size());
    for (const FileListNode& node : list.fileList) {
        FileListNode file;
        file.filename = node.filename;
        file.fileLengthBytes = node.fileLengthBytes;
        set->files.push_back(std::move(file));
    }
    set->root = WithTrailingSlash(applicationDirectory);
    set->recipient = recipient;
    set->setId = setId;
    set->priority = priority;
    set->orderingChannel = orderingChannel;
    set->lastHanded = GetTime();
    set->setBytes = setBytes;
    mSends.push_back(std::move(set));
    SendParts();
}

void FileListTransfer::SendParts() {
    RakPeer* peer = GetRakPeerInterface();
    if (mSends.empty() || !peer) return;
    const Time now = GetTime();
    for (auto it = mSends.begin(); it != mSends.end();) {
        Outgoing& set = **it;
        // Asked once: what this pass adds only grows it (the link drains it meanwhile, so the
        // count errs towards sending less). A recipient that is gone (its close may not have
        // reached the plug-ins yet) ends its set: the rest is not read.
        std::optional<RakPeer::SendBacklog> backlog = peer->GetSendBacklog(AddressOrGUID(set.recipient));
        bool handed = false;
        while (backlog && !set.Done() && backlog->waiting < kSendAheadBytes) {
            const uint32_t frameBytes = SendNextPart(set);
            backlog->waiting += frameBytes;
            backlog->queued += frameBytes;
            set.handedBytes += frameBytes;
            set.lastHanded = now;
            handed = true;
        }
        if (handed) mPartsQueuedThrough[set.recipient] = backlog->queued;
        // Its client sees nothing come meanwhile: the host's log says why.
        if (backlog && !set.Done() && !set.toldHeld && now - set.lastHanded >= kHeldSetLogMs) {
            set.toldHeld = true;
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
                "[Warning] File set %u to <%s> has waited %llu s for its link: %llu bytes wait to leave for it",
                static_cast<unsigned>(set.setId), set.recipient.ToString().c_str(),
                static_cast<unsigned long long>((now - set.lastHanded) / 1000),
                static_cast<unsigned long long>(backlog->waiting));
        }
        it = backlog && !set.Done() ? it + 1 : mSends.erase(it);
    }
    if (mSends.empty()) mPartBuffer = {};
}

namespace {

// A part's frame up to its bytes, which follow from the next byte boundary on.
void WritePartHeader(BitStream& frame, uint16_t setId, uint32_t index, const std::string& name, uint32_t length,
                     uint32_t offset, uint32_t part, uint32_t parts, uint32_t bytes) {
    frame.Write(static_cast<MessageID>(ID_FILE_LIST_TRANSFER_FILE));
    frame.Write(setId);
    frame.Write(index);
    WriteText(frame, name);
    frame.Write(length);
    frame.Write(offset);
    frame.Write(part);
    frame.Write(parts);
    frame.Write(bytes);
    frame.AlignWriteToByteBoundary();
}

}  // namespace

uint32_t FileListTransfer::SendNextPart(Outgoing& set) {
    const FileListNode& node = set.files[set.index];
    const uint32_t length = node.fileLengthBytes;
    const uint32_t parts = std::max<uint32_t>(1, (length + mChunkSize - 1) / mChunkSize);
    const uint32_t want = std::min(mChunkSize, length - set.offset);
    // The part is read straight behind its header, so that the frame handed to the peer is the
    // buffer the file was read into. The header's size does not depend on the count of bytes it
    // gives, so a short read only writes it again.
    BitStream header;
    WritePartHeader(header, set.setId, set.index, node.filename, length, set.offset, set.part, parts, want);
    const size_t headerBytes = header.GetNumberOfBytesUsed();
    std::vector<char>& frame = mPartBuffer;
    if (frame.size() < headerBytes + want) frame.resize(headerBytes + want);
    std::copy_n(reinterpret_cast<const char*>(header.GetData()), headerBytes, frame.data());
    const uint32_t got =
        want ? std::min(want, mReader->GetFilePart(set.root + node.filename, set.offset, want,
                                                   frame.data() + headerBytes, set.context))
             : 0;
    if (got != want) {
        BitStream shorter;
        WritePartHeader(shorter, set.setId, set.index, node.filename, length, set.offset, set.part, parts, got);
        std::copy_n(reinterpret_cast<const char*>(shorter.GetData()), headerBytes, frame.data());
    }
    const uint32_t frameBytes = static_cast<uint32_t>(headerBytes + got);
    GetRakPeerInterface()->Send(frame.data(), static_cast<int>(frameBytes), set.priority, RELIABLE_ORDERED,
                                set.orderingChannel, AddressOrGUID(set.recipient), false);
    // A file that shrank since it was listed still ends its parts: the rest comes empty.
    set.offset += got;
    if (++set.part == parts) {
        set.CloseFile();
        set.offset = 0;
        set.part = 0;
        ++set.index;
    }
    return frameBytes;
}

PluginReceiveResult FileListTransfer::OnReceive(Packet* packet) {
    if (packet->length == 0) return RR_CONTINUE_PROCESSING;
    // What a set makes this peer log is its sender's doing.
    PeerLogScope peerLines(packet->guid.g);
    switch (packet->data[0]) {
        case ID_FILE_LIST_TRANSFER_HEADER:
            OnHeader(packet);
            return RR_STOP_PROCESSING_AND_DEALLOCATE;
        case ID_FILE_LIST_TRANSFER_FILE:
            OnFilePart(packet);
            return RR_STOP_PROCESSING_AND_DEALLOCATE;
        default:
            return RR_CONTINUE_PROCESSING;
    }
}

void FileListTransfer::OnHeader(Packet* packet) {
    BitStream in = BitStream::ReadOnlyView(packet->data, BitStream::BytesToBits(packet->length));
    MessageID id;
    uint16_t setId = 0;
    uint32_t fileCount = 0, setBytes = 0;
    if (!in.Read(id) || !in.Read(setId) || !in.Read(fileCount) || !in.Read(setBytes)) return;
    auto found = mReceives.find(setId);
    // Only the peer the set was asked from may fill it.
    if (found == mReceives.end() || found->second->sender != packet->guid || found->second->headerSeen) return;
    if (fileCount == kRefusedSetFiles) {
        std::string why;
        ReadText(in, why);
        why = LogText(why.substr(0, kMaxRefusalText));
        PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Warning] The host refused file set %u: %s",
                 static_cast<unsigned>(setId), why.c_str());
        return Fail(setId, Cause::kRefusedByHost, why);
    }
    Receive& receive = *found->second;
    receive.bytesTaken += packet->length;
    receive.headerSeen = true;
    receive.senderAddress = packet->systemAddress;
    receive.fileCount = fileCount;
    receive.setBytes = setBytes;
    if (setBytes > kMaxFileBytes) return Refuse(setId, "it claims more bytes than a set may hold");
    if (fileCount > FileSetBounds::kMaxSetEntries) return Refuse(setId, "it claims more files than a set may hold");
    receive.indexDone.assign(fileCount, false);
    if (fileCount == 0) Finish(setId);
}

void FileListTransfer::OnFilePart(Packet* packet) {
    BitStream in = BitStream::ReadOnlyView(packet->data, BitStream::BytesToBits(packet->length));
    MessageID id;
    uint16_t setId = 0;
    uint32_t index = 0, length = 0, offset = 0, part = 0, parts = 0, chunk = 0;
    std::string name;
    if (!in.Read(id) || !in.Read(setId) || !in.Read(index) || !ReadText(in, name) || !in.Read(length) ||
        !in.Read(offset) || !in.Read(part) || !in.Read(parts) || !in.Read(chunk))
        return;
    auto found = mReceives.find(setId);
    if (found == mReceives.end() || found->second->sender != packet->guid || !found->second->headerSeen) return;
    Receive& receive = *found->second;
    receive.bytesTaken += packet->length;
    in.AlignReadToByteBoundary();
    if (part >= parts || chunk > in.GetNumberOfUnreadBits() / 8 || length > kMaxFileBytes) return;
    // The header's claim bounds the files the set may write, each once.
    if (index >= receive.fileCount) return Refuse(setId, "it brings more files than its header claimed");
    if (receive.indexDone[index]) return Refuse(setId, "it brings a file it brought already");
    if (part == 0) {
        if (FileSetBounds::FolderDepth(name) > FileSetBounds::kMaxNameFolders)
            return Refuse(setId, "a file's name asks for too many folders");
        receive.fileIndex = index;
        receive.fileName = name;
        receive.fileLength = length;
        receive.partsReceived = 0;
        receive.data.clear();
        // Room for the file as claimed, up to a bound: beyond it the buffer grows only with the
        // bytes that come.
        receive.data.reserve(std::min(length, kReserveFileBytes));
    } else if (index != receive.fileIndex || offset != receive.data.size()) {
        return;  // not the next part of the file under way
    }
    if (receive.data.size() + chunk > kMaxFileBytes) return;
    // The header's claim bounds what the set may write.
    if (receive.setBytesReceived + chunk > receive.setBytes)
        return Refuse(setId, "it brings more bytes than its header claimed");
    // The part's bytes are taken from the message as they stand (the read is aligned, and the
    // message holds them all: checked above).
    const unsigned char* bytes = packet->data + in.GetReadOffset() / 8;
    receive.data.insert(receive.data.end(), bytes, bytes + chunk);
    ++receive.partsReceived;
    receive.setBytesReceived += chunk;

    FileListTransferCBInterface::OnFileStruct file;
    file.fileIndex = index;
    file.fileName = receive.fileName;
    file.byteLengthOfThisFile = receive.fileLength;
    file.bytesDownloadedForThisFile = static_cast<uint32_t>(receive.data.size());
    file.setID = setId;
    file.numberOfFilesInThisSet = receive.fileCount;
    file.byteLengthOfThisSet = receive.setBytes;
    file.bytesDownloadedForThisSet = static_cast<uint32_t>(receive.setBytesReceived);
    file.senderSystemAddress = receive.senderAddress;
    file.senderGuid = receive.sender;
    FileListTransferCBInterface::FileProgressStruct progress;
    progress.onFileStruct = &file;
    progress.partCount = receive.partsReceived;
    progress.partTotal = parts;
    progress.dataChunkLength = chunk;
    progress.firstDataChunk = receive.data.data();
    if (receive.handler) receive.handler->OnFileProgress(&progress);
    if (part + 1 < parts) return;

    receive.indexDone[index] = true;
    if (IsSafeRelativeName(receive.fileName)) {
        // Counted before it is written: the file that breaks the bounds is not.
        if (receive.bounds.Add(receive.fileName) != FileSetBounds::Breach::kNone)
            return Refuse(setId, "it makes more files and folders than a set may hold");
        // An empty file is still a file, not a folder: its data is never null.
        static const char kNoBytes[1] = {};
        const char* data = receive.data.empty() ? kNoBytes : receive.data.data();
        receive.written.push_back(receive.outputDirectory + receive.fileName);
        FileList::WriteFileWithDirectories(receive.written.back(), data, static_cast<uint32_t>(receive.data.size()),
                                           &mZipWrites, &receive.folders);
        if (mZipWrites.GetPendingBytes() >= kZipWriteBatchBytes) FileList::CommitWrites(mZipWrites);
        file.fileData = data;
        if (receive.handler) receive.handler->OnFile(&file);
    } else {
        PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
                 "[Warning] Refused downloaded file \"%s\": not a plain relative name",
                 LogText(receive.fileName).c_str());
    }
    // The buffer serves the set's next file, unless it grew large.
    if (receive.data.capacity() > kReserveFileBytes) receive.data = {};
    receive.data.clear();
    receive.fileIndex = UINT32_MAX;
    if (++receive.filesDone == receive.fileCount) Finish(setId);
}

void FileListTransfer::Finish(uint16_t setId) {
    auto found = mReceives.find(setId);
    if (found == mReceives.end()) return;
    std::unique_ptr<Receive> receive = std::move(found->second);
    mReceives.erase(found);
    // The scripts load what the set brought as soon as they hear of it.
    FileList::CommitWrites(mZipWrites);
    FileListTransferCBInterface::DownloadCompleteStruct done;
    done.setID = setId;
    done.numberOfFilesInThisSet = receive->fileCount;
    done.byteLengthOfThisSet = receive->setBytes;
    done.senderSystemAddress = receive->senderAddress;
    done.senderGuid = receive->sender;
    if (receive->handler) {
        receive->handler->OnDownloadComplete(&done);
        receive->handler->OnDereference();
    }
}

void FileListTransfer::Refuse(uint16_t setId, const char* why) {
    auto found = mReceives.find(setId);
    if (found == mReceives.end()) return;
    const Receive* receive = found->second.get();
    size_t removed = 0, removedFolders = 0;
    for (const std::string& path : receive->written) removed += FileList::RemoveFile(path, mZipWrites) ? 1 : 0;
    // Inner folders first; one that holds what the set did not write stays.
    for (auto folder = receive->folders.rbegin(); folder != receive->folders.rend(); ++folder)
        removedFolders += FileUtil::RemoveDirectory(*folder) ? 1 : 0;
    PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
             "[Warning] Refused file set %u from %s: %s (%u bytes and %u files claimed); its %zu files written so far "
             "are removed, and %zu folders it made",
             static_cast<unsigned>(setId), receive->senderAddress.ToString().c_str(), why, receive->setBytes,
             receive->fileCount, removed, removedFolders);
    Fail(setId, Cause::kRefusedHere, why);
}

void FileListTransfer::Fail(uint16_t setId, Cause cause, const std::string& why) {
    auto found = mReceives.find(setId);
    if (found == mReceives.end()) return;
    std::unique_ptr<Receive> receive = std::move(found->second);
    mReceives.erase(found);
    // Files of a set cut short stay, as they would in a plain folder: the next request for the
    // folder need not bring them again.
    FileList::CommitWrites(mZipWrites);
    if (!receive->handler) return;
    FileListTransferCBInterface::DownloadFailedStruct failed;
    failed.setID = setId;
    failed.cause = cause;
    failed.why = why;
    failed.senderGuid = receive->sender;
    receive->handler->OnDownloadFailed(&failed);
    receive->handler->OnDereference();
}

void FileListTransfer::EndStalledReceives() {
    RakPeer* peer = GetRakPeerInterface();
    if (mReceives.empty() || !peer) return;
    const Time now = GetTime();
    // Judged only once the peer handed out what it received: a caller that stalled may find a
    // set's parts waiting in its own queue.
    if (now - mLastStallCheck < kStallCheckMs || peer->GetPacketsWaiting() != 0) return;
    mLastStallCheck = now;
    std::vector<std::pair<uint16_t, uint64_t>> stalled;
    for (const auto& [setId, receive] : mReceives) {
        // A part of a megabyte takes half a minute on a slow link: its bytes count as they come.
        const uint64_t brought = receive->bytesTaken + peer->GetBytesUnderWay(receive->sender).value_or(0);
        // Another message under way was whole and taken: what it stood for is not the set's.
        if (brought < receive->broughtAtWindowStart) receive->broughtAtWindowStart = brought;
        const uint64_t came = brought - receive->broughtAtWindowStart;
        if (came >= mReceiveMinBytes) {
            receive->windowStart = now;
            receive->broughtAtWindowStart = brought;
        } else if (now - receive->windowStart >= mReceiveTimeoutMs) {
            stalled.emplace_back(setId, came);
        }
    }
    for (const auto& [setId, came] : stalled) {
        const std::string window = std::to_string((mReceiveTimeoutMs + 999) / 1000) + " s";
        const std::string why = came == 0 ? "nothing of it came for " + window
                                          : "only " + std::to_string(came) + " bytes of it came in " + window;
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Warning] File set %u from <%s> ends: %s",
            static_cast<unsigned>(setId), mReceives[setId]->sender.ToString().c_str(), why.c_str());
        Fail(setId, Cause::kStalled, why);
    }
}

void FileListTransfer::OnClosedConnection(const SystemAddress&, RakNetGUID rakNetGUID, PI2_LostConnectionReason) {
    std::erase_if(mSends, [&](const std::unique_ptr<Outgoing>& set) {
        if (set->recipient != rakNetGUID) return false;
        // A player dropped while its download is under way: the host's log tells how far it came.
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
            "[Warning] File set %u to <%s> ends with its connection: %llu of its %llu bytes were handed to the link, "
            "the last %llu s ago",
            static_cast<unsigned>(set->setId), rakNetGUID.ToString().c_str(),
            static_cast<unsigned long long>(set->handedBytes), static_cast<unsigned long long>(set->setBytes),
            static_cast<unsigned long long>((GetTime() - set->lastHanded) / 1000));
        return true;
    });
    mPartsQueuedThrough.erase(rakNetGUID);
    if (mSends.empty()) mPartBuffer = {};
    // Files of a set cut off stay, as they would in a plain folder.
    FileList::CommitWrites(mZipWrites);
    for (auto it = mReceives.begin(); it != mReceives.end();) {
        if (it->second->sender == rakNetGUID) {
            if (it->second->handler) it->second->handler->OnDereference();
            it = mReceives.erase(it);
        } else {
            ++it;
        }
    }
}

void FileListTransfer::OnRakPeerShutdown() {
    FileList::CommitWrites(mZipWrites);
    mSends.clear();
    mPartsQueuedThrough.clear();
    mPartBuffer = {};
    for (auto& [id, receive] : mReceives)
        if (receive->handler) receive->handler->OnDereference();
    mReceives.clear();
}

uint32_t DirectoryDeltaTransfer::AddUploadsFromSubdirectory(const std::string& subdirectory) {
    Upload& upload = mUploads[subdirectory];
    FileList list;
    list.AddFilesFromDirectory(WithTrailingSlash(mApplicationDirectory) + subdirectory, "", nullptr, &upload.list);
    upload.list = std::move(list);
    // A new offer: every peer may ask for it once more, and its bounds are told again.
    upload.served.clear();
    upload.breach.clear();
    return KeepsToBounds(subdirectory, upload) ? static_cast<uint32_t>(upload.list.fileList.size()) : 0;
}

bool DirectoryDeltaTransfer::KeepsToBounds(const std::string& subdirectory, Upload& upload) {
    std::string breach = FileSetBounds::Check(upload.list);
    if (breach.empty()) return true;
    if (upload.breach.empty())
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Warning] Not serving the download set of \"%s\": %s",
            LogText(subdirectory).c_str(), breach.c_str());
    upload.breach = std::move(breach);
    return false;
}

uint16_t DirectoryDeltaTransfer::DownloadFromSubdirectory(const std::string& subdirectory,
                                                          const std::string& outputSubdirectory,
                                                          bool prependAppDirToOutputSubdir, const SystemAddress& host,
                                                          FileListTransferCBInterface* handler,
                                                          PacketPriority priority, char orderingChannel,
                                                          FileListProgress* progress) {
    RakPeer* peer = GetRakPeerInterface();
    const RakNetGUID hostGuid = peer ? peer->GetGuidFromSystemAddress(host) : UNASSIGNED_RAKNET_GUID;
    if (!hostGuid.IsAssigned()) return kInvalidFileListSetId;
    const std::string output =
        prependAppDirToOutputSubdir ? WithTrailingSlash(mApplicationDirectory) + outputSubdirectory : outputSubdirectory;

    // What we hold already: the host sends only what is missing or differs.
    FileList held;
    held.AddFilesFromDirectory(output, "", progress);
    const uint16_t setId = mTransfer.NewSetId();
    BitStream request;
    request.Write(static_cast<MessageID>(ID_DDT_DOWNLOAD_REQUEST));
    request.Write(setId);
    WriteText(request, subdirectory);
    request.Write(static_cast<uint32_t>(held.fileList.size()));
    for (const FileListNode& node : held.fileList) {
        WriteText(request, node.filename);
        request.Write(node.fileLengthBytes);
        request.Write(node.hash);
    }
    if (peer->Send(&request, priority, RELIABLE_ORDERED, orderingChannel, AddressOrGUID(hostGuid), false) == 0)
        return kInvalidFileListSetId;
    mTransfer.SetupReceive(setId, handler, output, hostGuid);
    return setId;
}

PluginReceiveResult DirectoryDeltaTransfer::OnReceive(Packet* packet) {
    if (packet->length == 0 || packet->data[0] != ID_DDT_DOWNLOAD_REQUEST) return RR_CONTINUE_PROCESSING;
    // A peer that may not ask is known by no more than its address: its GUID is its own choice.
    const bool admitted = !mFilter || mFilter(packet->guid);
    PeerLogScope peerLines(admitted ? PeerName::Identity(packet->guid.g)
                                    : PeerName::Address(packet->systemAddress.address));
    OnDownloadRequest(packet, admitted);
    return RR_STOP_PROCESSING_AND_DEALLOCATE;
}

void DirectoryDeltaTransfer::OnDownloadRequest(Packet* packet, bool admitted) {
    // Nothing of the request is read for a peer that may not ask. It gets no answer either: a
    // client asks only once admitted, and a link that never completes its admission is closed
    // at the handshake's deadline.
    if (!admitted) {
        PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
                 "[Warning] Ignored a download request from %s <%s>: no admitted client",
                 packet->systemAddress.ToString().c_str(), packet->guid.ToString().c_str());
        return;
    }
    BitStream in = BitStream::ReadOnlyView(packet->data, BitStream::BytesToBits(packet->length));
    MessageID id;
    Request request;
    request.requester = packet->guid;
    if (!in.Read(id) || !in.Read(request.setId)) {
        PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
                 "[Warning] Ignored a download request from <%s>: it names no set to answer",
                 packet->guid.ToString().c_str());
        return;
    }
    uint32_t count = 0;
    if (!ReadText(in, request.subdirectory) || !in.Read(count)) return Refuse(request, "the request cannot be read");
    // Only what was offered leaves this machine, whatever folder the request names: a folder not
    // offered (or not yet) answers as an empty set, so the asker is not left waiting.
    auto offered = mUploads.find(request.subdirectory);
    if (offered == mUploads.end()) {
        mTransfer.Send(FileList(), mApplicationDirectory, packet->guid, request.setId, HIGH_PRIORITY, 0);
        return;
    }
    // Its clients would refuse it after the whole download; the host said why when it listed it.
    if (!offered->second.breach.empty()) return Refuse(request, offered->second.breach);
    if (offered->second.served.count(packet->guid) != 0) return Refuse(request, "it was sent to this peer already");
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        uint32_t size = 0, hash = 0;
        if (!ReadText(in, name) || !in.Read(size) || !in.Read(hash))
            return Refuse(request, "the request cannot be read");
        request.held[name] = {size, hash};
    }
    offered->second.served.insert(packet->guid);
    mWaiting.push_back(std::move(request));
    StartWaitingSets();
}

void DirectoryDeltaTransfer::Refuse(const Request& request, const std::string& why) {
    PEER_LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Warning] Refused the download request of \"%s\" from <%s>: %s",
             LogText(request.subdirectory).c_str(), request.requester.ToString().c_str(), why.c_str());
    mTransfer.SendRefusal(request.requester, request.setId, "\"" + request.subdirectory + "\": " + why, HIGH_PRIORITY,
                          0);
}

void DirectoryDeltaTransfer::StartWaitingSets() {
    if (mWaiting.empty()) return;
    const uint64_t now = GetTime();
    if (mLastRefillMs != 0)
        mStartTokens = std::min<double>(
            kSetStartBurst, mStartTokens + static_cast<double>(now - mLastRefillMs) * kSetStartsPerSecond / 1000.0);
    mLastRefillMs = now;
    while (!mWaiting.empty() && mStartTokens >= 1.0) {
        mStartTokens -= 1.0;
        Request request = std::move(mWaiting.front());
        mWaiting.pop_front();
        Serve(request);
    }
}

void DirectoryDeltaTransfer::Serve(Request& request) {
    auto offered = mUploads.find(request.subdirectory);
    if (offered == mUploads.end()) {
        // Taken back while the request waited.
        mTransfer.Send(FileList(), mApplicationDirectory, request.requester, request.setId, HIGH_PRIORITY, 0);
        return;
    }
    const std::string root = WithTrailingSlash(mApplicationDirectory) + request.subdirectory;
    FileList local;
    local.AddFilesFromDirectory(root, "", nullptr, &offered->second.list);
    offered->second.list = local;
    // It may have grown since it was offered.
    if (!KeepsToBounds(request.subdirectory, offered->second)) return Refuse(request, offered->second.breach);
    FileList changed;
    for (FileListNode& node : local.fileList) {
        auto found = request.held.find(node.filename);
        if (found == request.held.end() || found->second != std::make_pair(node.fileLengthBytes, node.hash))
            changed.fileList.push_back(std::move(node));
    }
    mTransfer.Send(changed, root, request.requester, request.setId, HIGH_PRIORITY, 0);
}

void DirectoryDeltaTransfer::OnClosedConnection(const SystemAddress&, RakNetGUID rakNetGUID, PI2_LostConnectionReason) {
    // A peer that joins again may ask again.
    for (auto& [folder, upload] : mUploads) upload.served.erase(rakNetGUID);
    std::erase_if(mWaiting, [&](const Request& request) { return request.requester == rakNetGUID; });
}

}  // namespace RakNet
