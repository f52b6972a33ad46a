/*
 * Reads the bytes of one texture off the render path and hands them back. DoJob fills mBuffer from
 * a data file, or from a zip member once the whole archive is in memory; Complete then passes name
 * and buffer to the texture manager, which matches them to a record and makes the texture. The two
 * steps share only mBuffer, so Complete must come after DoJob has finished.
 */
#include "renderlib/texturerequests.h"

#include "renderlib/dyntexturefile.h"
#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"
#include "systemlib/datafileread.h"
#include "systemlib/logger.h"
#include "util/ziputil.h"

bool ReadArchiveMember(const std::vector<uint8_t>& archive, const std::string& member, std::vector<uint8_t>& bytes) {
    bytes.clear();
    unzFile zip = OpenMemoryArchive(archive.data(), archive.size());
    if (!zip) return false;
    const bool read = ReadUnzipEntry(zip, member, bytes);
    unzClose(zip);
    return read;
}

bool ReadDynamicFile(const std::string& archivePath, std::vector<uint8_t>& bytes) {
    const std::string path = DynTextureFile::PathFor(archivePath);
    if (!ReadDataFile(path, bytes)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "AnimationFile::LoadDynamicTextures Failed to open %s", path.c_str());
        return false;
    }
    // Unscramble changes the bytes in place, so a file stored plainly has to be kept away from it.
    if (!DynTextureFile::IsPlain(bytes.data(), bytes.size())) DynTextureFile::Unscramble(bytes.data(), bytes.size());
    return true;
}

void AsyncTextureLoadRequest::Complete() {
    if (mManager) mManager->CompleteAsyncLoad(mTextureName.c_str(), mBuffer);
}

void FileTextureRequest::DoJob() {
    if (ReadDataFile(mTextureName, mBuffer)) return;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "File not found %s", mTextureName.c_str());
    ORVU_ASSERT(false);
}

void DynamicTextureRequest::DoJob() {
    std::vector<uint8_t> file;
    if (ReadDynamicFile(mArchivePath, file)) ReadArchiveMember(file, mAtlasName, mBuffer);
}

void ArchiveTextureRequest::DoJob() {
    std::vector<uint8_t> archive;
    if (ReadDataFile(mArchivePath, archive)) ReadArchiveMember(archive, mAtlasName, mBuffer);
}
