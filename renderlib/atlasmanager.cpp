#include "renderlib/atlasmanager.h"

#include "systemlib/datafileexists.h"

Atlas* AtlasManager::DoLoad(const char* name, bool option, bool report) {
    return DataFileExists(name) ? new Atlas : nullptr;
}

bool AtlasManager::Contains(uint32_t atlasHash, uint32_t elementHash) {
    CriticalSectionLock lock(mLock);
    Atlas* atlas = FindResource(atlasHash);
    return atlas && atlas->mElements.count(elementHash) != 0;
}
