#include "animlib/animmanager.h"

#include <memory>

#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"
#include "util/hashedstring.h"

AnimManager::AnimManager(Renderer* renderer, TextureManager* textures)
    : FrameDelayedResourceManager<AnimationFile>(renderer), mRenderer(renderer), mTextures(textures) {}

AnimManager::~AnimManager() {
    // Frees what is pending; the base then reports and deletes what is still loaded.
    ShutDown();
}

AnimationFile* AnimManager::DoLoad(const char* path, bool dynamic, bool report) {
    auto file = std::make_unique<AnimationFile>();
    if (!file->LoadFile(mRenderer, this, path, dynamic)) return nullptr;
    mCatalogue.AddFile(*file);
    return file.release();
}

void AnimManager::OnRelease(AnimationFile* file) {
    mCatalogue.RemoveFile(*file);
    if (AnimBuild* build = file->GetBuild()) {
        if (mTextures)
            for (ResourceHandle texture : build->textures) mTextures->ReleaseTexture(texture);
    }
    mUnloadGeneration.fetch_add(1, std::memory_order_acq_rel);
}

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
