#pragma once
// The sound decoder's file access: every sound file is read as a stream of the data folder's
// "DEV" file system through the engine's file layer, never from anywhere else. The device calls
// these on its own streaming thread; the file layer's lock serialises them.
#include <cstdint>

enum SoundFileResult : int32_t {
    kSoundFileOk = 0,
    kSoundFileBadFile = 19,
    kSoundFileNotFound = 23,
    kSoundFileInvalidParam = 37,
};

// Opens the named file as a stream on "DEV" and reports its size and handle; a null name
// answers kSoundFileOk without opening anything.
int32_t fmod_fs_open(const char* name, uint32_t* size, void** handle, void** userData);
int32_t fmod_fs_close(void* handle, void* userData);
// Reads up to size bytes; a failed read logs "Failed fmod_fs_read read failed 0x%p" and
// answers kSoundFileBadFile. A null bytesRead answers kSoundFileOk without reading.
int32_t fmod_fs_read(void* handle, void* buffer, uint32_t size, uint32_t* bytesRead, void* userData);
int32_t fmod_fs_seek(void* handle, uint32_t position, void* userData);
