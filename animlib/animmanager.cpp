#include "animlib/animmanager.h"

#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"
#include "util/hashedstring.h"

ResourceHandle AnimManager::FindTexture(const char* name) const {
    if (!mTextures || !name) return INVALID_RESOURCE_HANDLE;
    return mTextures->FindHandle(HashedString(name).GetHash());
}

void AnimManager::SetErosionTexture(const char* name) {
    mErosionTexture = FindTexture(name);
    ORVU_ASSERT(mErosionTexture != INVALID_RESOURCE_HANDLE);
}

void AnimManager::SetHoloTexture(const char* name) {
    mHoloTexture = FindTexture(name);
    ORVU_ASSERT(mHoloTexture != INVALID_RESOURCE_HANDLE);
}
