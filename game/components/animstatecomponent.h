#pragma once
// The AnimState component: which bank, animation, build, facing, play mode and time its entity's
// animation node shows. It advances the time each update, plays queued animations one after the
// other, pushes "animover" and "animqueueover", takes the facing from the entity's Transform (or
// UITransform) and records every change in the dirty bits its network channel sends. Its look
// (colours, symbol overrides, effects, client-side build swaps) is animstatelook.cpp, its channel
// animstatenetstate.cpp, and its answers as the entity's pick provider animstatepicking.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "game/render/animnode.h"
#include "mathlib/colour.h"
#include "mathlib/vector.h"
#include "simlib/animationstate.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "simlib/networkserializable.h"
#include "util/hashedstring.h"

class StringBuilder;
class TransformComponent;
class UITransformComponent;
struct lua_State;

// The node of entities tagged for it: it sorts by its position moved by an offset.
class AnimStateNode : public AnimNode {
public:
    static constexpr uint32_t kTag = 0x07262F70;
    using AnimNode::AnimNode;
    float GetSortDepth(const Matrix4& view, const Vector3& position) const override {
        return AnimNode::GetSortDepth(view, position + mSortWorldOffset);
    }
    void SetSortWorldOffset(const Vector3& offset) override { mSortWorldOffset = offset; }
    Vector3 GetSortWorldOffset() const override { return mSortWorldOffset; }

private:
    Vector3 mSortWorldOffset;
};

// The facing a follower shows for its leader's facing c, by the follower's facing model, its
// own current facing and its transform's facing (what is kept when the table keeps nothing).
int32_t MapLeaderFacing(int32_t model, int32_t c, int32_t own, int32_t transformFacing);

class AnimStateComponent : public cComponent,
                           public AnimationState,
                           public NetworkSerializable,
                           public RenderBoundsProvider {
public:
    static constexpr uint32_t kComponentID = 0x1F59DA00;  // "AnimState"

    enum Mode : int32_t { kPlayOnce = 0, kLoop = 1, kPercent = 2 };
    enum : uint32_t {
        kDirtyMode = 0x1,
        kDirtyAnimation = 0x2,
        kDirtyTime = 0x4,
        kDirtyBuild = 0x8,
        kDirtyBank = 0x10,
        kDirtyPaused = 0x20,
        kDirtySymbols = 0x40,
        kDirtyHiddenLayers = 0x80,
        kDirtyAnimateWhilePaused = 0x100,
        kDirtyScaleX = 0x200,
        kDirtyScaleY = 0x400,
        kDirtyLayer = 0x800,
        kDirtyOrientation = 0x1000,
        kDirtyFinalOffset = 0x2000,
        kDirtySortOrder = 0x4000,
        kDirtyDeltaTimeMultiplier = 0x8000,
        kDirtyRayTestOnBB = 0x10000,
        kDirtyAddColour = 0x20000,
        kDirtyMultColour = 0x40000,
        kDirtyHue = 0x80000,
        kDirtySaturation = 0x100000,
        kDirtyBrightness = 0x200000,
        kDirtyBloomEffect = 0x400000,
        kDirtyDefaultEffect = 0x800000,
        kDirtyHaunted = 0x1000000,
        kDirtyLightOverride = 0x2000000,
        kDirtyErosionX = 0x4000000,
        kDirtyErosionYZ = 0x8000000,
        kDirtyDepthBias = 0x10000000,
        kDirtyDepthWrite = 0x20000000,
        kDirtyDepthTest = 0x40000000,
        kDirtyManualBB = 0x80000000u,
        // The bits of booleans: flipped on each change, so a change and its undo cancel.
        kToggledBits = kDirtyPaused | kDirtyRayTestOnBB | kDirtyHaunted | kDirtyDepthWrite | kDirtyDepthTest,
    };
    // Override flags: while set the node shows the override instead of the base value.
    enum : uint8_t {
        kOverrideHighlight = 0x01,
        kOverrideMult = 0x02,
        kOverrideHue = 0x04,
        kOverrideSaturation = 0x08,
        kOverrideBrightness = 0x10
    };
    // Elements on this layer are never picked; elements whose layer or symbol is kPickForced are
    // picked even while hidden.
    static constexpr uint32_t kNoClickLayer = 0xBD10E867;  // "NOCLICK"
    static constexpr uint32_t kPickForced = 0xA166E579;
    static constexpr float kPickRadius = 5.0f;
    // Scripts give scales in units of 1/150.
    static constexpr float kScriptScale = 0.006666667f;
    // The channel's list limits.
    static constexpr uint32_t kMaxSymbolRecords = 127;
    static constexpr uint32_t kMaxHiddenLayers = 63;

    AnimStateComponent();
    ~AnimStateComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "AnimState"; }
    void OnAttached() override;
    NetworkSerializable* GetNetworkSerializable() override { return this; }
    void Update(float dt) override { Update(dt, false); }
    void StaticUpdate(float dt) override { Update(dt, !mAnimateWhilePaused); }
    void PausedUpdate(float dt) override;

    AnimNode* GetNode() { return mNode.get(); }
    const AnimNode* GetNode() const override { return mNode.get(); }
    Vector3 GetPickOffset(const Vector3& position) const override { return mNode->GetPickOffset(position); }

    // --- Playback ---
    void PlayAnimation(const HashedString& name, bool loop);
    void PushAnimation(const HashedString& name, bool loop);
    void SetBankAndPlayAnimation(const std::string& bank, const HashedString& name, bool loop);
    void SetBank(const std::string& bank);
    void SetBuild(const HashedString& build);
    // The skin's build becomes the build.
    bool SetSkin(const HashedString& skin) {
        SetBuild(skin);
        return true;
    }
    void SetPercent(const HashedString& name, float fraction);
    void SetTime(float seconds);
    // Below 0 is frame 0.
    void SetFrame(int64_t frame);
    void SetPaused(bool paused);
    void SetDeltaTimeMultiplier(float multiplier);
    void SetAnimateWhilePaused(bool on);
    bool AnimDone();
    bool IsCurrentAnimation(const HashedString& name) const { return mAnimation == name; }
    float GetCurrentAnimationLength();
    float GetCurrentAnimationTime();
    uint32_t GetCurrentAnimationNumFrames();
    // 0xFFFFFFFF without an animation.
    uint32_t GetCurrentAnimationFrame();
    float GetTime() const { return mTime; }
    int32_t GetMode() const { return mMode; }
    int32_t GetFacing() const { return mFacing; }
    bool IsPaused() const { return mPaused; }
    bool GetAnimateWhilePaused() const { return mAnimateWhilePaused; }
    float GetDeltaTimeMultiplier() const { return mDeltaTimeMultiplier; }
    const HashedString& GetAnimation() const { return mAnimation; }
    const HashedString& GetBank() const { return mBank; }
    const HashedString& GetBuild() const { return mBuild; }
    // The build the node draws: the build, or its client-side swap.
    const HashedString& GetDrawnBuild() const { return mDrawnBuild; }
    const std::string& GetCurrentBankName() const { return mBankText; }
    size_t GetQueueLength() const { return mQueue.size(); }

    // --- Look ---
    void SetScale(float x, float y);
    void SetOrientation(int32_t orientation, float degrees);
    // Layers by name hash; the node keeps the hidden ones sorted.
    void Hide(uint32_t layer) override;
    void Show(uint32_t layer) override;
    const std::vector<uint32_t>& GetHiddenLayers() const { return mNode->mHiddenLayers; }
    void SetLayer(int32_t layer);
    void SetSortOrder(int8_t order);
    void SetFinalOffset(int8_t offset);
    void SetDepthTestEnabled(bool on);
    void SetDepthWriteEnabled(bool on);
    void SetDepthBias(float bias);
    void SetRayTestOnBB(bool on);
    bool GetRayTestOnBB() const { return mRayTestOnBB; }
    // A box of w x h centred on (x, y) in the figure's plane.
    void SetManualBB(float x, float y, float w, float h);
    bool HasManualBB() const { return mManualBBSet; }
    const Vector3& GetManualBBMin() const { return mManualBBMin; }
    const Vector3& GetManualBBMax() const { return mManualBBMax; }
    // The haunt amount moves toward the target (0 or 1) by one unit a second.
    void SetHaunted(float target);
    float GetHauntAmount() const { return mHauntAmount; }
    float GetHauntTarget() const { return mHauntTarget; }
    void SetErosionParams(float x, float y, float z);
    void SetHatOffset(float x, float y) { mNode->mHatOffset = Vector2(x, y); }
    void UsePointFiltering(bool on) { mNode->mPointFiltering = on ? 1 : 0; }
    void SetFloatParams(float x, float y, float z) { mNode->mFloatParams = Vector3(x, y, z); }
    void SetOceanBlendParams(float x) { mNode->SetOceanBlendParams(x); }
    // Interface figures only.
    void UseColourCube(bool on);
    void SetWorldSpaceAmbientLightPos(float x, float y, float z);
    void SetUILightParams(float x, float y, float z, float w);
    // Ignored unless the node is the tagged kind.
    void SetSortWorldOffset(float x, float y, float z) { mNode->SetSortWorldOffset(Vector3(x, y, z)); }

    // --- Symbols: a change the node reports sets kDirtySymbols (animstatelook.cpp) ---
    void HideSymbol(const HashedString& symbol);
    void ShowSymbol(const HashedString& symbol);
    // The symbol is drawn from the build's picture of the source symbol; an unknown build draws
    // nothing for it. Always a change.
    bool OverrideSymbol(const HashedString& symbol, const HashedString& build, const HashedString& source);
    bool OverrideSkinSymbol(const HashedString& symbol, const HashedString& skin, const HashedString& source) {
        return OverrideSymbol(symbol, skin, source);
    }
    void ClearOverrideSymbol(const HashedString& symbol);
    void ClearAllOverrideSymbols();
    // Every symbol of the build drawn from it; false (nothing changed) for an unknown build.
    bool AddOverrideBuild(const HashedString& build);
    bool ClearOverrideBuild(const HashedString& build);
    // The override build and source symbol of an overridden symbol.
    std::optional<std::pair<HashedString, HashedString>> GetSymbolOverride(const HashedString& symbol) const;
    // Overridden at all (source hash 0), or from that source symbol.
    bool IsSymbolOverridden(const HashedString& symbol, const HashedString& source) const;
    // The two symbols are drawn from the same build.
    bool CompareSymbolBuilds(const HashedString& a, const HashedString& b);
    // The build (not its client-side swap) has the symbol.
    bool BuildHasSymbol(const HashedString& symbol) const;
    // The build when the inventory knows it as an item key, else the empty name.
    HashedString GetSkinBuild() const;
    // A pair already set stays until cleared; the bit is set either way.
    void SetSymbolExchange(const HashedString& a, const HashedString& b);
    void SetMultiSymbolExchange(const HashedString& a, const HashedString& b);
    void ClearSymbolExchanges();
    // Colour values in the units of the entity's own; a symbol back at the defaults loses its
    // colour record.
    void SetSymbolAddColour(const HashedString& symbol, PackedColour colour);
    void SetSymbolMultColour(const HashedString& symbol, PackedColour colour);
    void SetSymbolHue(const HashedString& symbol, float h);
    void SetSymbolSaturation(const HashedString& symbol, float v);
    void SetSymbolBrightness(const HashedString& symbol, float v);
    // 0 removes the symbol's light.
    void SetSymbolLightOverride(const HashedString& symbol, float v);
    void SetSymbolBloom(const HashedString& symbol);
    void ClearSymbolBloom(const HashedString& symbol);
    // A symbol without its own colours answers the defaults, not the entity's colours.
    PackedColour GetSymbolAddColour(const HashedString& symbol) const;
    PackedColour GetSymbolMultColour(const HashedString& symbol) const;
    // Hue (turns), saturation and brightness (1 is unchanged).
    Vector3 GetSymbolHSB(const HashedString& symbol) const;

    // --- Client-side build swaps: this machine draws another build while a flag is on ---
    // Replaces the entry of the build.
    void SetClientsideBuildOverride(const HashedString& flag, const HashedString& build,
                                    const HashedString& overrideBuild);
    // Process-wide: every AnimState reads the same flags.
    static void SetClientSideBuildOverrideFlag(const HashedString& flag, bool on);
    // The drawn build for the current flags; true when it changed.
    bool ResolveClientBuild();

    // --- Effects, by the name of their effect file ---
    // None or an unknown name draws with the standard effect; the name is kept as given.
    void SetDefaultEffectHandle(const char* name);
    void ClearDefaultEffectHandle() { SetDefaultEffectHandle(nullptr); }
    // An unknown name is reported and changes nothing; none leaves the bloom pass its default.
    void SetBloomEffectHandle(const char* name);
    void ClearBloomEffectHandle() { SetBloomEffectHandle(nullptr); }
    const HashedString& GetDefaultEffectName() const { return mDefaultEffect; }
    const HashedString& GetBloomEffectName() const { return mBloomEffect; }

    // --- Colours: base values set dirty bits, overrides (local to this machine) do not ---
    void SetAddColour(PackedColour colour);
    void SetMultColour(PackedColour colour);
    // Only the fraction of h counts.
    void SetHue(float h);
    // 1 is 255; up to 65535 is kept.
    void SetSaturation(float v);
    void SetBrightness(float v);
    PackedColour GetAddColour() const { return mAddColour; }
    PackedColour GetMultColour() const { return mMultColour; }
    float GetHue() const { return static_cast<float>(mHue) / 64800.0f; }
    float GetSaturation() const { return static_cast<float>(mSaturation) / 255.0f; }
    float GetBrightness() const { return static_cast<float>(mBrightness) / 255.0f; }
    // None clears the override.
    void SetHighlightColour(std::optional<PackedColour> colour);
    void OverrideMultColour(std::optional<PackedColour> colour);
    void OverrideHue(std::optional<float> h);
    void OverrideSaturation(std::optional<float> v);
    void OverrideBrightness(std::optional<float> v);
    // Darkens the shown multiply colour (1 leaves it).
    void OverrideShade(float v);
    void SetLightOverride(float v);
    // Conversions of script values; a value that is no number, or infinite, is 0.
    static uint16_t HueUnits(float h);
    static uint16_t ChannelUnits(float v);
    static uint8_t ByteUnits(float v);

    // --- Picking and symbol positions (animstatepicking.cpp) ---
    // The screen point against the figure drawn: world entities answer world picks, interface
    // entities interface tests. The hit is where the ray meets it (plus the sort offset).
    bool HitTest(bool world, const Vector2& point, Vector3& outHit) override;
    // The current frame's box (not the manual one), or the empty box.
    void GetBounds(AABB& out) override;
    float GetBoundingRadius() override { return kPickRadius; }
    // The placement of the symbol's last element drawn, moved by the offset, through the figure's
    // matrix; the figure's placement moved by the offset (and false) when the frame lacks it.
    bool GetSymbolPosition(const HashedString& symbol, const Vector3& offset, Matrix4& out);
    void AddSymbolFollower(AnimStateComponent& follower, const HashedString& symbol, const Vector3& offset);
    void RemoveSymbolFollower(AnimStateComponent& follower);

    // --- Network channel (animstatenetstate.cpp) ---
    bool HasLargeNetChannel() const override { return false; }
    bool Serialize(RakNet::BitStream& out, bool full) override;
    bool Deserialize(RakNet::BitStream& in) override;
    void ClearDirty() override;
    // What an update carries is in the dirty bits.
    bool ReportsChanges() const override { return true; }
    void SetPristine() override;
    void SetClientPristine() override;
    uint32_t GetDirty() const { return mDirty; }
    uint32_t GetPristine() const { return mPristine; }
    void ClearDirtyBits() { mDirty = 0; }

    // "bank: ... build: ... anim: ..." with the frame and facing.
    void GetDebugString(StringBuilder& builder) override;
    // Pushes bank, animation, frame, orientation and the two script scales; returns 6.
    int GetHistoryData(lua_State* L) override;

    // Picks the facing and hands the node what to show.
    void RefreshNode();
    // The node draws again although no facing applies.
    void MarkNodeDirty() { mNode->InvalidateBounds(); }
    void Update(float dt, bool facingOnly);

private:
    // Build hash to (flag hash, override build hash).
    using ClientBuildOverrides = std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>>;
    struct NetReader;
    struct NetWriter;

    const Animation* CurrentAnimation() { return mNode->GetAnimation(); }
    float WrapTime(float t);
    void CheckFacing();
    void StartAnimation(const HashedString& name);
    void StepHaunt(float dt);
    void ApplyMultColour();
    // The facing this entity takes from the leader it follows, or the transform's.
    int32_t FollowedFacing();
    void MarkSymbols(bool changed) {
        if (changed) mDirty |= kDirtySymbols;
    }
    const SymbolOverride* BuildRecord(const HashedString& symbol) const;
    const SymbolOverride* ColourRecord(const HashedString& symbol) const;
    // The effect file's handle by name hash from the renderer's effects; none when unknown.
    ResourceHandle FindEffect(uint32_t nameHash) const;
    // Anim effect for world figures, the renderer's interface effect for the others.
    ResourceHandle StandardEffect() const;
    // The named effect, or the standard one for hash 0 or an unknown name.
    void ApplyDefaultEffect(uint32_t nameHash);
    // False (reported, nothing changed) for an unknown name.
    bool ApplyBloomEffect(uint32_t nameHash);
    void OverrideChannel(std::optional<float> value, uint8_t bit, uint16_t& stored, uint16_t base,
                         bool (ColourParams::*setter)(uint16_t), uint16_t (*convert)(float));
    // The figure's matrix: for picking (flip applied to interface figures) or for positions.
    Matrix4 FigureMatrix(bool picking) const;

    float mTime = 0.0f;
    float mDeltaTimeMultiplier = 1.0f;
    HashedString mAnimation;
    HashedString mBank;
    std::string mBankText;
    HashedString mBuild;
    HashedString mDrawnBuild;
    HashedString mDefaultEffect;
    HashedString mBloomEffect;
    int32_t mMode = kPlayOnce;
    int32_t mQueuedMode = kLoop;
    bool mPaused = false;
    uint32_t mPristine = 0;
    ReportedDirtyBits<uint32_t> mDirty{this};
    float mTimeAtSet = 0.0f;
    uint32_t mLastAnimationHash = 0;
    std::vector<HashedString> mQueue;
    int32_t mFacing = 8;
    TransformComponent* mTransform = nullptr;
    UITransformComponent* mUITransform = nullptr;
    bool mAnimateWhilePaused = false;
    bool mRayTestOnBB = false;
    PackedColour mAddColour{};
    PackedColour mMultColour = PackedColour::FromUInt32(0xFFFFFFFFu);
    uint16_t mHue = 0, mSaturation = 255, mBrightness = 255;
    PackedColour mHighlightColour{};
    PackedColour mOverrideMultColour = PackedColour::FromUInt32(0xFFFFFFFFu);
    uint16_t mOverrideHue = 0, mOverrideSaturation = 255, mOverrideBrightness = 255;
    uint8_t mShade = 255;
    uint8_t mOverrideFlags = 0;
    float mHauntAmount = 0.0f;
    float mHauntTarget = 0.0f;
    Vector2 mScaleBaseline{1.0f, 1.0f};
    Vector3 mErosionBaseline;
    Vector3 mManualBBMin{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    Vector3 mManualBBMax{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    bool mManualBBSet = false;
    std::unique_ptr<AnimNode> mNode;
    std::unique_ptr<ClientBuildOverrides> mClientBuildOverrides;
};
