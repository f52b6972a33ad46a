#include "renderlib/texturerequests.h"

#include "renderlib/dyntexturefile.h"
#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "systemlib/orvufile.h"
#include "systemlib/pathpolicy.h"
#include "util/ziputil.h"

bool ReadDataFile(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (!PathPolicy::IsDataPath(path)) return false;
    FileHandle* handle = OrvuFile::Open(path.c_str(), kFileModeBinary);
    const bool loaded = OrvuFile::WaitForFile(handle) == kFileStatusReady;
    if (loaded) {
        const uint8_t* data = OrvuFile::GetData(handle);
        if (data) bytes.assign(data, data + OrvuFile::GetSize(handle));
    }
    OrvuFile::Close(handle);
    return loaded;
}

namespace {

bool ReadMember(const std::vector<uint8_t>& archive, const std::string& member, std::vector<uint8_t>& bytes) {
    unzFile zip = OpenMemoryArchive(archive.data(), archive.size());
    if (!zip) return false;
    const bool read = ReadUnzipEntry(zip, member, bytes);
    unzClose(zip);
    return read;
}

}  // namespace

bool ReadDynamicMember(const std::string& archivePath, const std::string& atlasName, std::vector<uint8_t>& bytes) {
    const std::string path = DynTextureFile::PathFor(archivePath);
    std::vector<uint8_t> file;
    if (!ReadDataFile(path, file)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "AnimationFile::LoadDynamicTextures Failed to open %s", path.c_str());
        bytes.clear();
        return false;
    }
    if (!DynTextureFile::IsPlain(file.data(), file.size())) DynTextureFile::Unscramble(file.data(), file.size());
    return ReadMember(file, atlasName, bytes);
}

void AsyncTextureLoadRequest::Complete() {
    if (mManager) mManager->CompleteAsyncLoad(mTextureName.c_str(), mBuffer);
}

void FileTextureRequest::DoJob() {
    if (ReadDataFile(mTextureName, mBuffer)) return;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "File not found %s", mTextureName.c_str());
    ORVU_ASSERT(false);
}

void DynamicTextureRequest::DoJob() { ReadDynamicMember(mArchivePath, mAtlasName, mBuffer); }

void ArchiveTextureRequest::DoJob() {
    std::vector<uint8_t> archive;
    if (!ReadDataFile(mArchivePath, archive) || !ReadMember(archive, mAtlasName, mBuffer)) mBuffer.clear();
}
