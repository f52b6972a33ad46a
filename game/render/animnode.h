#pragma once
// The scene node of an animated figure: the bank, animation, facing and build it shows, the time
// and play mode its AnimState hands it, and everything that changes how a frame is drawn: symbol
// overrides (hidden, bloom, light, own colours, drawn from another build), hidden layers, two
// symbol exchanges, followers drawn attached to its symbols, and the parameters of the special
// effects. Once a frame it copies all of that into an AnimRenderJob for the render thread.
//
// Animations and builds (the override builds included) are resolved by name through the
// animation manager and resolved again when the manager has unloaded archives since, so the node
// never keeps pointers into an archive that is gone.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "mathlib/colour.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "simlib/scenegraphnode.h"
#include "util/hashedstring.h"
#include "util/resourcemanager.h"

class AnimBuild;
class AnimManager;
class AnimNode;
class Simulation;
struct Animation;
struct BuildFrame;

// One overridden symbol. A record lives only while one of its flags is set.
struct SymbolOverride {
    enum : uint8_t { kHidden = 0x01, kBloom = 0x02, kLight = 0x04, kColour = 0x08, kBuild = 0x10 };

    uint8_t mFlags = 0;
    uint8_t mLight = 0;
    ColourParams mColourParams;
    AnimBuild* mOverrideBuild = nullptr;  // null when the name was not found
    HashedString mOverrideBuildName;
    HashedString mOverrideSymbol;
};

// The override records by symbol hash, ascending.
class SymbolOverrideTable {
public:
    using Entry = std::pair<uint32_t, SymbolOverride>;

    bool Empty() const { return mEntries.empty(); }
    size_t Size() const { return mEntries.size(); }
    SymbolOverride* Find(uint32_t symbol);
    const SymbolOverride* Find(uint32_t symbol) const;
    // A missing record is made with all flags clear.
    SymbolOverride& FindOrInsert(uint32_t symbol);
    // The record goes when its flags equal bits; else the shared bits are cleared. False when no
    // record holds any of the bits. Clearing the bloom bit recomputes anySymbolBloom.
    bool ClearFlags(uint32_t symbol, uint8_t bits, uint8_t& anySymbolBloom);
    void Erase(uint32_t symbol);

    std::vector<Entry>& Entries() { return mEntries; }
    const std::vector<Entry>& Entries() const { return mEntries; }

private:
    std::vector<Entry> mEntries;
};

// A node drawn attached to a symbol, with an offset in that symbol's space.
struct SymbolFollowerEntry {
    AnimNode* mFollower;
    Vector3 mOffset;
};

class AnimNode : public SceneGraphNode {
public:
    static constexpr uint32_t kNoFacing = 8;
    static constexpr uint32_t kNodeName = 0x1F59DA00;
    static constexpr uint32_t kUnsetExchange = 0xFFFFFFFFu;
    // Follow flags set by the Follower component.
    enum : uint8_t { kFollowAttach = 0x01, kFollowOwnFacing = 0x02 };

    // manager may be null (no animation data: nothing is ever found). The random seed of the
    // haunt effect is drawn from the thread's generator unless drawSeed is false (a stand-in
    // node that is never drawn leaves the sequence alone).
    explicit AnimNode(AnimManager* manager = nullptr, bool isUI = false, bool drawSeed = true);
    ~AnimNode() override;

    // Drawn far to near with the other blended figures.
    bool IsTransparent() const override { return true; }
    int8_t GetSortOrder() const override { return mSortOrder; }
    // Nothing without an animation and a build, while attached to a leader that draws it, or
    // when the frame's scratch memory cannot hold the job.
    void CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) override;
    void Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                bool destroyAfter) override;
    // The current frame's box through the model matrix; the base answer without a frame.
    AABB GetBounds(const Matrix4& world, const Matrix4& view) override;
    // Kept only by the AnimState's own node kind.
    virtual void SetSortWorldOffset(const Vector3&) {}
    virtual Vector3 GetSortWorldOffset() const { return Vector3(); }

    // The offset from an entity position to the point the node is ranked by when picked.
    virtual Vector3 GetPickOffset(const Vector3& position) const { return mPickOffset; }

    // What to show; the animation and build are looked up again when a name or the facing
    // changed. A zero bank, animation or build hash keeps what was found before.
    void SetBankAnimBuild(const HashedString& anim, const HashedString& bank, const HashedString& build,
                          uint32_t facing, uint32_t mode, float time);
    // The current animation and build (null when none was found); looked up again first when the
    // manager unloaded archives since the last look-up.
    const Animation* GetAnimation();
    AnimBuild* GetBuild();
    // The frame shown now, or null.
    const struct AnimFrame* GetCurrentFrame();
    void SetManager(AnimManager* manager);
    AnimManager* GetManager() const { return mManager; }
    // Where the tick time (haunt) and the camera heading (orientation 2) are read at caching.
    void SetSimulation(Simulation* simulation) { mSimulation = simulation; }
    Simulation* GetSimulation() const { return mSimulation; }

    void SetEffect(ResourceHandle handle) { mDefaultEffect = handle; }
    void SetBloomEffect(ResourceHandle handle) { mBloomEffect = handle; }
    void SetOceanBlendParams(float x) { mOceanBlendParams = Vector4(x, 0.0f, 0.0f, 0.0f); }

    // --- Symbol overrides: each answers whether something changed ---
    bool HideSymbol(uint32_t symbol);
    bool SetSymbolBloom(uint32_t symbol);
    bool SetSymbolLightOverride(uint32_t symbol, uint8_t light);
    bool SetSymbolAddColour(uint32_t symbol, PackedColour colour);
    bool SetSymbolMultColour(uint32_t symbol, PackedColour colour);
    bool SetSymbolHue(uint32_t symbol, uint16_t hue);
    bool SetSymbolSaturation(uint32_t symbol, uint16_t saturation);
    bool SetSymbolBrightness(uint32_t symbol, uint16_t brightness);
    // Always true; an unknown build is kept as none (the symbol is then not drawn).
    bool OverrideSymbolBuild(uint32_t symbol, const HashedString& build, const HashedString& overrideSymbol);
    bool ClearSymbolFlags(uint32_t symbol, uint8_t bits) {
        return mSymbolOverrides.ClearFlags(symbol, bits, mAnySymbolBloom);
    }
    bool ClearAllBuildOverrides();
    // Takes the table's records in place of the node's own (their override builds looked up by
    // name) and recomputes mAnySymbolBloom; the table gets the old records.
    void ReplaceSymbolOverrides(SymbolOverrideTable& table);
    // The build a symbol is drawn from (an override build may be null).
    AnimBuild* GetSymbolBuild(uint32_t symbol);
    const SymbolOverrideTable& GetSymbolOverrides() const { return mSymbolOverrides; }

    // --- Symbol exchanges: a set pair is kept until cleared ---
    void SetSymbolExchange(const HashedString& a, const HashedString& b);
    void SetMultiSymbolExchange(const HashedString& a, const HashedString& b);
    void ClearSymbolExchanges();
    // False when all four are unset.
    bool GetSymbolExchanges(HashedString out[4]) const;

    // --- Followers (not owned) ---
    // A follower already on the symbol only gets the new offset; one on another symbol moves. A
    // node follows one leader at a time, and leader and follower forget each other when either
    // is destroyed.
    void AddSymbolFollower(AnimNode* follower, const HashedString& symbol, const Vector3& offset);
    void RemoveSymbolFollower(AnimNode* follower);
    AnimNode* GetLeader() const { return mLeader; }
    const std::map<uint32_t, std::vector<SymbolFollowerEntry>>& GetSymbolFollowers() const { return mSymbolFollowers; }

    // --- Geometry ---
    Matrix4 GetFacingScaleMatrix(const Matrix4& world) const;
    Matrix4 GetFacingFlipMatrix() const;
    // The model matrix of the figure for a world transform, view and camera heading (degrees).
    Matrix4 GetModelMatrix(const Matrix4& world, const Matrix4& view, float cameraHeading) const;
    // The transform of the symbol's element drawn first (nearest the end of the list) times the
    // offset; the offset alone and false without one.
    bool GetSymbolTransform(uint32_t symbol, const Vector3& offset, Matrix4& out);
    // The heading of the simulation's current camera, degrees; 0 without one.
    float CameraHeading() const;

    const HashedString& GetBankName() const { return mBankName; }
    const HashedString& GetAnimName() const { return mAnimName; }
    const HashedString& GetBuildName() const { return mBuildName; }
    const HashedString* GetExchanges() const { return mSymbolExchanges; }
    bool IsUI() const { return mIsUI != 0; }

    uint32_t mFacing = kNoFacing;
    uint32_t mPlayMode = 0;
    float mTime = 0.0f;
    Vector2 mScale{1.0f, 1.0f};
    float mDepthBias = 0.0f;
    ResourceHandle mDefaultEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mBloomEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    std::vector<uint32_t> mHiddenLayers;  // sorted
    uint8_t mDepthTest = 0;
    uint8_t mDepthWrite = 0;
    int8_t mSortOrder = 0;
    ColourParams mColourParams;
    float mHaunt = 0.0f;
    float mRandomSeed = 0.0f;
    // 0 facing the camera, 1 lying on the ground, 2 lying on the ground turned with the camera.
    int32_t mOrientation = 0;
    float mOrientationAngle = 0.0f;
    uint8_t mLightOverride = 0;
    // z above 0 erodes, below 0 draws the hologram.
    Vector3 mErosionParams;
    Vector3 mFloatParams;
    Vector4 mOceanBlendParams;
    Vector2 mHatOffset;
    uint8_t mPointFiltering = 0;
    uint8_t mAnySymbolBloom = 0;
    uint8_t mUseColourCube = 0;
    Vector3 mWorldSpaceAmbientLightPos;
    Vector4 mUILightParams;
    uint8_t mFollowFlags = 0;
    Vector3 mPickOffset;

private:
    void Resolve();
    void ResolveIfStale();
    bool SetSymbolColour(uint32_t symbol, bool (ColourParams::*setter)(PackedColour), PackedColour value);
    bool SetSymbolChannel(uint32_t symbol, bool (ColourParams::*setter)(uint16_t), uint16_t value);
    void DropColourIfDefault(uint32_t symbol);

    AnimManager* mManager;
    Simulation* mSimulation = nullptr;
    const Animation* mAnim = nullptr;
    AnimBuild* mBuild = nullptr;
    HashedString mBankName;
    HashedString mAnimName;
    HashedString mBuildName;
    uint32_t mResolvedGeneration = 0;
    uint8_t mIsUI = 0;
    SymbolOverrideTable mSymbolOverrides;
    HashedString mSymbolExchanges[4];
    std::map<uint32_t, std::vector<SymbolFollowerEntry>> mSymbolFollowers;
    AnimNode* mLeader = nullptr;
};
