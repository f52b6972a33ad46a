#include "animlib/animmanager.h"

#include <memory>

#include "renderlib/effectmanager.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"
#include "util/hashedstring.h"

AnimManager::AnimManager(Renderer* renderer)
    : FrameDelayedResourceManager<AnimationFile>(renderer), mRenderer(renderer) {}

AnimManager::~AnimManager() {
    if (TextureManager* textures = Textures()) textures->ReleaseTexture(mTransTexture);
    if (EffectManager* effects = mRenderer ? mRenderer->GetEffectManager() : nullptr)
        for (ResourceHandle effect : mEffects) effects->Release(effect);
    if (VertexDescriptionManager* layouts = mRenderer ? mRenderer->GetVertexDescriptionManager() : nullptr)
        layouts->Release(mVertexDescription);
    // Frees what is pending; the base then reports and deletes what is still loaded.
    ShutDown();
}

TextureManager* AnimManager::Textures() const { return mRenderer ? mRenderer->GetTextureManager() : nullptr; }

bool AnimManager::InitRenderResources() {
    if (VertexDescriptionManager* layouts = mRenderer ? mRenderer->GetVertexDescriptionManager() : nullptr;
        layouts && mVertexDescription == INVALID_RESOURCE_HANDLE) {
        auto* layout = new HWVertexDescription;
        layout->AddElement(VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 4);
        mVertexDescription = layouts->Add(layout);
    }
    if (EffectManager* effects = mRenderer ? mRenderer->GetEffectManager() : nullptr) {
        struct Load {
            Effect effect;
            const char* path;
            const char* fallback;  // null: errors are reported, no fallback
        };
        static constexpr Load kLoads[] = {
            {kAnimEffect, "shaders/anim.qsh", nullptr},
            {kFadeEffect, "shaders/anim_fade.qsh", nullptr},
            {kHauntedEffect, "shaders/anim_haunted.qsh", "shaders/anim.qsh"},
            {kBloomHauntedEffect, "shaders/anim_bloom_haunted.qsh", "shaders/anim_bloom.qsh"},
            {kFadeHauntedEffect, "shaders/anim_fade_haunted.qsh", "shaders/anim_fade.qsh"},
            {kHoloEffect, "shaders/anim_holo.qsh", "shaders/anim.qsh"},
        };
        for (const Load& load : kLoads) {
            mEffects[load.effect] = effects->Load(load.path, load.fallback == nullptr, false);
            if (mEffects[load.effect] == INVALID_RESOURCE_HANDLE && load.fallback) {
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "### ERROR ###: %s failed to compile, falling back to %s",
                    load.path, load.fallback);
                mEffects[load.effect] = effects->Load(load.fallback, true, false);
            }
        }
    }
    // A device without textures (the dedicated server) has no placeholder to load.
    if (TextureManager* textures = Textures(); textures && mRenderer->GetDevice().HasGraphicsObjects()) {
        mTransTexture = textures->Load(kTransTextureName, true, false);
        ORVU_ASSERT(mTransTexture != INVALID_RESOURCE_HANDLE);
    }
    return true;
}

AnimationFile* AnimManager::DoLoad(const char* path, bool dynamic, bool report) {
    auto file = std::make_unique<AnimationFile>();
    if (!file->LoadFile(mRenderer, this, path, dynamic)) return nullptr;
    mCatalogue.AddFile(*file);
    return file.release();
}

void AnimManager::OnRelease(AnimationFile* file) {
    mCatalogue.RemoveFile(*file);
    if (AnimBuild* build = file->GetBuild(); build && mRenderer) {
        mRenderer->ReleaseVertexBuffer(build->primaryVertexBuffer);
        mRenderer->ReleaseVertexBuffer(build->secondaryVertexBuffer);
        if (TextureManager* textures = Textures())
            for (ResourceHandle texture : build->textures) textures->ReleaseTexture(texture);
    }
    file->MarkUnloaded();
    mUnloadGeneration.fetch_add(1, std::memory_order_acq_rel);
}

ResourceHandle AnimManager::FindTexture(const char* name) const {
    TextureManager* textures = Textures();
    if (!textures || !name) return INVALID_RESOURCE_HANDLE;
    return textures->FindHandle(HashedString(name).GetHash());
}

void AnimManager::SetErosionTexture(const char* name) {
    mErosionTexture = FindTexture(name);
    ORVU_ASSERT(mErosionTexture != INVALID_RESOURCE_HANDLE);
}

void AnimManager::SetHoloTexture(const char* name) {
    mHoloTexture = FindTexture(name);
    ORVU_ASSERT(mHoloTexture != INVALID_RESOURCE_HANDLE);
}
