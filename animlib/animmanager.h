#pragma once
// AnimManager ("ANIM"): the engine's single owner of animation data. Its resources are the
// loaded animation archives, named by path; on top of the resource table it keeps the catalogue
// of banks and builds that animation nodes query every frame, and the render resources every
// animated figure draws with: the animation effects, the transparent placeholder texture and
// the erosion and hologram textures chosen by the scripts.
//
// Archives are released like render resources: when the last user lets go, their animations and
// build leave the catalogue at once and the build's buffers and textures are released, but the
// archive itself, into which nodes and the render jobs of the current frame keep plain pointers,
// is deleted only at the end of the next frame. The unload generation counts those departures,
// so a node can tell that pointers it took may have gone stale.
//
// Loads, releases and unloads run under the manager's lock; look-ups take none and must not run
// while another thread loads or releases archives. The simulation reaches the erosion and hologram
// textures as the game's animation service (simlib/animationservice.h).
#include <atomic>
#include <cstdint>
#include <vector>

#include "animlib/animationfile.h"
#include "animlib/animcatalogue.h"
#include "renderlib/framedelayedresourcemanager.h"
#include "simlib/animationservice.h"

class AtlasSource;
class Renderer;
class TextureManager;

// The scale an atlas-made build was created at.
struct AnimationScale {
    HashedString name;
    float scale = 0.0f;
};

class AnimManager : public FrameDelayedResourceManager<AnimationFile>, public AnimationService {
public:
    static constexpr char kTransTextureName[] = "images/trans.tex";

    // The renderer's texture and effect managers serve the archives (none without a renderer).
    explicit AnimManager(Renderer* renderer);
    // Releases the render resources, frees what is pending; what is still loaded is reported.
    ~AnimManager() override;

    const char* GetTypeName() const override { return "ANIM"; }

    // The effects (variants that fail fall back to the plain ones, logged) and the transparent
    // texture, whose absence is reported. Always true.
    bool InitRenderResources();

    // Null (logged at level 1, channel 1024) for a missing bank or animation; null without a
    // message for a facing no loaded archive serves.
    const Animation* FindAnimation(HashedString bank, HashedString animation, int facing) const {
        return mCatalogue.FindAnimation(bank, animation, facing);
    }
    // Null (logged) for a build no loaded archive has.
    AnimBuild* FindBuild(HashedString build) const { return mCatalogue.FindBuild(build); }
    const AnimCatalogue& GetCatalogue() const { return mCatalogue; }

    // Builds made from texture atlases. The first request for an atlas name makes a file whose
    // build has one symbol per atlas element (logged when the atlas cannot be had: the file is
    // then kept without a build); later ones add a reference, after an error line when they ask
    // for another scale. -1 for a name an archive's build already has.
    ResourceHandle CreateBuildFromAtlas(const char* atlasName, float scale);
    // The prefab layer's name for it.
    ResourceHandle LoadAtlasBuild(const char* atlasName, float scale) { return CreateBuildFromAtlas(atlasName, scale); }
    // Where atlases are found; none: every atlas build is logged as having no atlas.
    void SetAtlasSource(AtlasSource* atlases) { mAtlases = atlases; }
    // The scale the atlas-made build of that name was created at; 0 for none.
    float GetAtlasBuildScale(uint32_t nameHash) const;

    // The loaded texture whose name hash matches; an unknown name stores the invalid handle
    // and reports it (not on the dedicated server, where every name is unknown).
    void SetErosionTexture(const char* name) override;
    void SetHoloTexture(const char* name) override;
    ResourceHandle GetErosionTexture() const { return mErosionTexture; }
    ResourceHandle GetHoloTexture() const { return mHoloTexture; }
    ResourceHandle GetTransTexture() const { return mTransTexture; }

    enum Effect {
        kAnimEffect,
        kFadeEffect,
        kHauntedEffect,
        kBloomHauntedEffect,
        kFadeHauntedEffect,
        kHoloEffect,
        kEffectCount
    };
    ResourceHandle GetEffect(Effect effect) const { return mEffects[effect]; }
    // The layout of the builds' primary vertices: four floats (x, y, u + 2 * atlas, v) at
    // POSITION; made with the effects.
    ResourceHandle GetVertexDescription() const { return mVertexDescription; }

    // Goes up by one each time an archive leaves the catalogue.
    uint32_t GetUnloadGeneration() const { return mUnloadGeneration.load(std::memory_order_acquire); }
    // The lock of the table, taken by whoever edits what an unload also edits.
    CriticalSection& GetTableLock() { return mLock; }

protected:
    // A new archive (dynamic: its textures come from its ".dyn" file), filed in the catalogue;
    // null when it cannot be loaded.
    AnimationFile* DoLoad(const char* path, bool dynamic, bool report) override;
    // The last user let go: the archive leaves the catalogue and its build's render resources
    // are released; the file itself goes at the frame end after next.
    void OnRelease(AnimationFile* file) override;

private:
    ResourceHandle FindTexture(const char* name) const;
    // Whether the renderer's device keeps textures at all (not the dedicated server's).
    bool HoldsTextures() const;
    TextureManager* Textures() const;
    // The scales entry of the name, inserted with scale 0 when absent.
    AnimationScale& ScaleEntry(const HashedString& name);

    AtlasSource* mAtlases = nullptr;
    std::vector<AnimationScale> mScales;  // ascending by name hash
    Renderer* mRenderer;
    AnimCatalogue mCatalogue;
    std::atomic<uint32_t> mUnloadGeneration{0};
    ResourceHandle mEffects[kEffectCount] = {INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE,
                                             INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE};
    ResourceHandle mTransTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mErosionTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mHoloTexture = INVALID_RESOURCE_HANDLE;
};
