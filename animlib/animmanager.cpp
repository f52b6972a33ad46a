/*
 * Loads animation files or makes them from atlases, files their contents in one catalogue and
 * takes them out again on release. DoLoad and CreateBuildFromAtlas both add to the catalogue;
 * OnRelease undoes that, gives back buffers and textures and then raises the unload counter. The
 * scales of atlas builds sit in a vector sorted by name hash, which CreateBuildFromAtlas writes,
 * GetAtlasBuildScale reads and OnRelease trims. InitRenderResources takes the shared effects,
 * vertex layout and placeholder texture, and the destructor returns them through the same
 * renderer, which must therefore outlive the manager.
 */
#include "animlib/animmanager.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "renderlib/effectmanager.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"
#include "systemlib/processflavour.h"
#include "util/hashedstring.h"

// The renderer is kept but not owned, and it may be null: the methods here test it before they
// follow it.
AnimManager::AnimManager(Renderer* renderer)
    : FrameDelayedResourceManager<AnimationFile>(renderer), mRenderer(renderer) {}

// ShutDown is called from this body while mCatalogue and this class's overrides still exist; by
// the time the base destructor runs, both are gone.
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
    // The test of the handle keeps a second call from adding a second layout.
    if (VertexDescriptionManager* layouts = mRenderer ? mRenderer->GetVertexDescriptionManager() : nullptr;
        layouts && mVertexDescription == INVALID_RESOURCE_HANDLE) {
        mVertexDescription = layouts->Add(new HWVertexDescription({{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 4}}));
    }
    if (EffectManager* effects = mRenderer ? mRenderer->GetEffectManager() : nullptr) {
        struct Load {
            Effect effect;
            const char* path;
            const char* fallback;  // null: errors are reported, no fallback
        };
        // Each value of Effect below kEffectCount has one row. Slots are filled by the row's
        // effect, not by its position, so the rows may be reordered.
        static constexpr Load kLoads[] = {
            {kAnimEffect, "shaders/anim.qsh", nullptr},
            {kFadeEffect, "shaders/anim_fade.qsh", nullptr},
            {kHauntedEffect, "shaders/anim_haunted.qsh", "shaders/anim.qsh"},
            {kBloomHauntedEffect, "shaders/anim_bloom_haunted.qsh", "shaders/anim_bloom.qsh"},
            {kFadeHauntedEffect, "shaders/anim_fade_haunted.qsh", "shaders/anim_fade.qsh"},
            {kHoloEffect, "shaders/anim_holo.qsh", "shaders/anim.qsh"},
        };
        for (const Load& load : kLoads) {
            // Errors are reported at once only for rows without a fallback. The others try
            // silently, log one line and then load the fallback with reporting on. The destructor
            // releases slot by slot, so each slot is filled by a Load of its own, even where two
            // slots end up with the same path.
            mEffects[load.effect] = effects->Load(load.path, load.fallback == nullptr, false);
            if (mEffects[load.effect] == INVALID_RESOURCE_HANDLE && load.fallback) {
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "### ERROR ###: %s failed to compile, falling back to %s",
                    load.path, load.fallback);
                mEffects[load.effect] = effects->Load(load.fallback, true, false);
            }
        }
    }
    // A device without textures (the dedicated server) has no placeholder to load.
    if (TextureManager* textures = Textures(); textures && HoldsTextures()) {
        mTransTexture = textures->Load(kTransTextureName, true, false);
        ORVU_ASSERT(mTransTexture != INVALID_RESOURCE_HANDLE);
    }
    return true;
}

// A file that fails to load is deleted by the unique_ptr before the catalogue has seen it. On
// success the caller takes over ownership of the plain pointer.
AnimationFile* AnimManager::DoLoad(const char* path, bool dynamic, bool report) {
    auto file = std::make_unique<AnimationFile>();
    if (!file->LoadFile(mRenderer, this, path, dynamic)) return nullptr;
    mCatalogue.AddFile(*file);
    return file.release();
}

// lower_bound gives the first entry whose hash is not smaller, which is also where a new one
// belongs: with hashes 10 and 30, a request for 20 lands on 30 and inserts before it. The
// reference holds only until the next insertion or removal in mScales.
AnimationScale& AnimManager::ScaleEntry(const HashedString& name) {
    auto entry = std::lower_bound(mScales.begin(), mScales.end(), name.GetHash(),
                                  [](const AnimationScale& s, uint32_t hash) { return s.name.GetHash() < hash; });
    if (entry == mScales.end() || entry->name.GetHash() != name.GetHash()) entry = mScales.insert(entry, {name, 0.0f});
    return *entry;
}

// The same search without the insertion. As 0 means no entry, a build made at scale 0 cannot be
// told from one that is absent.
float AnimManager::GetAtlasBuildScale(uint32_t nameHash) const {
    auto entry = std::lower_bound(mScales.begin(), mScales.end(), nameHash,
                                  [](const AnimationScale& s, uint32_t hash) { return s.name.GetHash() < hash; });
    return entry != mScales.end() && entry->name.GetHash() == nameHash ? entry->scale : 0.0f;
}

// Ends in one of three ways: a new file is added under the atlas name, a file already held there
// without a build gets one, or an existing build is reused. The lock spans the whole method, so
// the look-up and the insertion act as one step.
ResourceHandle AnimManager::CreateBuildFromAtlas(const char* atlasName, float scale) {
    if (!atlasName) return INVALID_RESOURCE_HANDLE;
    CriticalSectionLock lock(mLock);
    HashedString name;
    name.InitRegistered(atlasName);
    if (!mCatalogue.HasBuild(name.GetHash())) {
        // Asked for before its atlas was loaded, the name holds a file without a build: that
        // record gets the build now. A second file would be deleted by AddNamed, the name being
        // taken, and leave the catalogue pointing at it.
        const ResourceHandle held = FindHandle(name.GetHash());
        AnimationFile* heldFile = held != INVALID_RESOURCE_HANDLE ? GetResource(held) : nullptr;
        // Exactly one of heldFile and made is set, so the reference below always has a file to
        // bind to.
        std::unique_ptr<AnimationFile> made = heldFile ? nullptr : std::make_unique<AnimationFile>();
        AnimationFile& file = heldFile ? *heldFile : *made;
        if (!file.GetBuild()) file.LoadFromAtlas(mRenderer, mAtlases, atlasName, scale);
        // LoadFromAtlas returns nothing, so the presence of a build is the sign of success. The
        // scale is recorded only then.
        if (file.GetBuild()) {
            mCatalogue.AddFile(file);
            ScaleEntry(name).scale = scale;
        }
        // The new file is added even when it has no build, and a later request finds it as
        // heldFile and tries again.
        if (!heldFile) return AddNamed(made.release(), atlasName);
        AddRef(held);
        return held;
    }
    // Made before at another scale (or by an archive, with no scale of its own): the build there
    // is used as it is.
    if (ScaleEntry(name).scale != scale) {
        char where[48];
        std::snprintf(where, sizeof where, "animlib/animmanager.cpp:%d", __LINE__);
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
            "Failed at %s: Tried to create build [%s] from atlas but we've already added it at a different scale!",
            where, atlasName);
    }
    const ResourceHandle handle = FindHandle(name.GetHash());
    if (handle != INVALID_RESOURCE_HANDLE) AddRef(handle);
    return handle;
}

void AnimManager::OnRelease(AnimationFile* file) {
    mCatalogue.RemoveFile(*file);
    // An atlas-made file (it has no path) takes its scale along.
    if (AnimBuild* build = file->GetBuild(); build && file->GetPath().empty()) {
        // LoadFromAtlas names the build after the atlas, so this hash is the key the scale was
        // stored under.
        const uint32_t hash = HashedString(build->name.c_str()).GetHash();
        std::erase_if(mScales, [&](const AnimationScale& s) { return s.name.GetHash() == hash; });
    }
    if (AnimBuild* build = file->GetBuild(); build && mRenderer) {
        mRenderer->ReleaseVertexBuffer(build->primaryVertexBuffer);
        mRenderer->ReleaseVertexBuffer(build->secondaryVertexBuffer);
        // For an atlas-made build this returns the reference that LoadFromAtlas added.
        if (TextureManager* textures = Textures())
            for (ResourceHandle texture : build->textures) textures->ReleaseTexture(texture);
    }
    file->MarkUnloaded();
    // Raised last, with release ordering that pairs with the acquire load in GetUnloadGeneration:
    // a thread that sees the new number also sees the changes made above.
    mUnloadGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// A null name or a missing texture manager gives the same answer as an unknown name, so the
// setters below need a single test.
ResourceHandle AnimManager::FindTexture(const char* name) const {
    TextureManager* textures = Textures();
    if (!textures || !name) return INVALID_RESOURCE_HANDLE;
    return textures->FindHandle(HashedString(name).GetHash());
}

bool AnimManager::HoldsTextures() const { return mRenderer && mRenderer->GetDevice().HasGraphicsObjects(); }

// The dedicated server loads no texture by name, so every look-up finds none: that is no fault.
void AnimManager::SetErosionTexture(const char* name) {
    mErosionTexture = FindTexture(name);
    ORVU_ASSERT(IsDedicatedServer() || mErosionTexture != INVALID_RESOURCE_HANDLE);
}

void AnimManager::SetHoloTexture(const char* name) {
    mHoloTexture = FindTexture(name);
    ORVU_ASSERT(IsDedicatedServer() || mHoloTexture != INVALID_RESOURCE_HANDLE);
}
