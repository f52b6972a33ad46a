#include "soundlib/soundsystem.h"

#include <cstdint>
#include <vector>

#include "systemlib/datafileread.h"
#include "systemlib/logger.h"

bool SoundSystem::Initialize(const char* mediaFolder, int) {
    mMediaFolder.assign(mediaFolder ? mediaFolder : "");
    if (mMediaFolder.size() > kMaxMediaFolderLength) mMediaFolder.resize(kMaxMediaFolderLength);
    return true;
}

SoundEventProject* SoundSystem::LoadEventProject(const char* path) {
    // The path may come from a mod's prefab: it is read only through the file layer, inside the
    // data folder.
    std::vector<uint8_t> bytes;
    if (!path || !ReadDataFile(path, bytes)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "--- ERROR LOADING %s", path ? path : "");
        return nullptr;
    }
    return new SoundEventProject(path);
}

void SoundSystem::UnloadEventProject(SoundEventProject* project) { delete project; }
