/*
 * Adapts the engine's file layer to the decoder's open, close, read and seek callbacks. The handle
 * given out by open is the FileHandle itself, which the other three cast back, and it stays open
 * until close is called with it.
 */
#include "soundlib/soundfile.h"

#include "systemlib/logger.h"
#include "systemlib/orvufile.h"

int32_t fmod_fs_open(const char* name, uint32_t* size, void** handle, void** userData) {
    if (!name) return kSoundFileOk;
    FileHandle* file = OrvuFile::OpenStreamOn(name, kFileModeBinary, "DEV");
    if (OrvuFile::WaitForFile(file) != kFileStatusReady) {
        // A file that did not become ready is closed here, since the caller gets no handle to
        // close.
        if (file) OrvuFile::Close(file);
        return kSoundFileNotFound;
    }
    if (size) *size = OrvuFile::GetSize(file);
    if (handle) *handle = file;
    if (userData) *userData = nullptr;
    return kSoundFileOk;
}

int32_t fmod_fs_close(void* handle, void*) {
    if (!handle) return kSoundFileInvalidParam;
    OrvuFile::Close(static_cast<FileHandle*>(handle));
    return kSoundFileOk;
}

int32_t fmod_fs_read(void* handle, void* buffer, uint32_t size, uint32_t* bytesRead, void*) {
    if (!handle) return kSoundFileInvalidParam;
    if (!bytesRead) return kSoundFileOk;
    FileHandle* file = static_cast<FileHandle*>(handle);
    OrvuFile::Read(file, size, buffer);
    // The count is valid only after the wait, so it is fetched last; on failure the caller sees
    // zero bytes.
    if (OrvuFile::WaitForFile(file) != kFileStatusReady) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Failed fmod_fs_read read failed 0x%p", handle);
        *bytesRead = 0;
        return kSoundFileBadFile;
    }
    *bytesRead = OrvuFile::GetLastReadCount(file);
    return kSoundFileOk;
}

int32_t fmod_fs_seek(void* handle, uint32_t position, void*) {
    if (!handle) return kSoundFileInvalidParam;
    OrvuFile::Seek(static_cast<FileHandle*>(handle), position);
    return kSoundFileOk;
}
