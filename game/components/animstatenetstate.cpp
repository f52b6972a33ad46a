// The AnimState's network channel: 29 rows of presence bits and values in a fixed order, written
// for the bits that changed (a delta) or that differ from the prefab (a full update), cut after the
// last row that carried something, and applied on clients with the predicted entity's own
// playback kept. Symbol records go in ascending symbol order; the two lists are read whole before
// either replaces what the client had.
#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "game/components/animstatecomponent.h"
#include "game/components/networkcomponent.h"
#include "networklib/replication/valueserializers.h"
#include "systemlib/logger.h"
#include "transport/bitstream.h"

using RakNet::BitStream;

// Writes the rows, remembering where the last row that carried something ended.
struct AnimStateComponent::NetWriter {
    AnimStateComponent& c;
    BitStream& out;
    uint32_t f;
    RakNet::BitSize_t end = out.GetWriteOffset();

    // A present bit; the row's content follows when it is set, then Keep().
    bool Present(bool present) {
        out.Write(present);
        return present;
    }
    void Keep() { end = out.GetWriteOffset(); }
    // A one-bit row: kept only when its own change is sent.
    void Flag(bool value, uint32_t bit) {
        out.Write(value);
        if (f & bit) Keep();
    }
    void Bits(uint32_t value, int count) {
        const auto low = static_cast<unsigned char>(value);
        out.WriteBits(&low, static_cast<RakNet::BitSize_t>(count));
    }
    // The list of count records exceeds its field: logged, and the channel ends where it was.
    bool Refuse(const char* what, const char* unit, size_t count, uint32_t maximum) {
        const Entity* entity = c.GetEntity();
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK,
            "[%s] Error serializing %s count for entity %s[%u] - %" PRIu64 " %s; exceeds maximum size of %u",
            c.GetName(), what, entity ? entity->GetPrefabName().c_str() : "", entity ? entity->GetGUID() : 0u,
            static_cast<uint64_t>(count), unit, maximum);
        out.SetWriteOffset(end);
        return false;
    }
    bool Playback();
    bool Lists();
    void Placement();
    void Colours();
    void Tail();
};

bool AnimStateComponent::NetWriter::Playback() {
    if (Present(f & kDirtyMode)) {
        // The queue's follow-ups replace a loop: the client plays it once.
        Bits(c.mMode == kLoop && !c.mQueue.empty() ? kPlayOnce : c.mMode, 2);
        Keep();
        if (Present(f & kDirtyAnimation)) {
            out.Write(c.mAnimation.GetHash());
            Keep();
        }
    }
    if (Present(f & kDirtyTime)) {
        out.Write((c.mDirty & kDirtyTime) ? c.mTimeAtSet : c.mTime);
        Keep();
    }
    if (Present(f & kDirtyBuild)) {
        out.Write(c.mBuild.GetHash());
        Keep();
    }
    if (Present(f & kDirtyBank)) {
        out.Write(c.mBank.GetHash());
        Keep();
    }
    Flag(c.mPaused, kDirtyPaused);
    return true;
}

bool AnimStateComponent::NetWriter::Lists() {
    const auto& records = c.mNode->GetSymbolOverrides().Entries();
    if (!(f & kDirtySymbols)) {
        out.Write(false);
    } else {
        if (records.size() > kMaxSymbolRecords)
            return Refuse("symbol override", "symbols", records.size(), kMaxSymbolRecords);
        out.Write(true);
        Bits(static_cast<uint32_t>(records.size()), 7);
        for (const auto& [symbol, record] : records) {
            out.Write(symbol);
            Bits(record.mFlags, 5);
            if (record.mFlags & SymbolOverride::kLight) Bits(record.mLight, 8);
            if (record.mFlags & SymbolOverride::kColour) SerializeColourParams(out, record.mColourParams);
            // The source symbol in the high half: its bytes come first.
            if (record.mFlags & SymbolOverride::kBuild)
                out.Write(uint64_t{record.mOverrideSymbol.GetHash()} << 32 | record.mOverrideBuildName.GetHash());
        }
        HashedString exchanges[4];
        if (Present(c.mNode->GetSymbolExchanges(exchanges)))
            for (const HashedString& name : exchanges) out.Write(name.GetHash());
        Keep();
    }
    const std::vector<uint32_t>& hidden = c.mNode->mHiddenLayers;
    if (!(f & kDirtyHiddenLayers)) {
        out.Write(false);
        return true;
    }
    if (hidden.size() > kMaxHiddenLayers) return Refuse("hidden layer", "layers", hidden.size(), kMaxHiddenLayers);
    out.Write(true);
    Bits(static_cast<uint32_t>(hidden.size()), 6);
    for (uint32_t layer : hidden) out.Write(layer);
    Keep();
    return true;
}

void AnimStateComponent::NetWriter::Placement() {
    const AnimNode& node = *c.mNode;
    Flag(c.mAnimateWhilePaused, kDirtyAnimateWhilePaused);
    if (Present(f & (kDirtyScaleX | kDirtyScaleY))) {
        SerializeFloatPair(out, node.mScale, (f & kDirtyScaleX) != 0, (f & kDirtyScaleY) != 0);
        Keep();
    }
    if (Present(f & kDirtyLayer)) {
        Bits(static_cast<uint32_t>(node.mLayer), 3);
        Keep();
    }
    if (Present(f & kDirtyOrientation)) {
        Bits(static_cast<uint32_t>(node.mOrientation), 2);
        Keep();
        if (Present(node.mOrientationAngle != 0.0f)) {
            out.Write(node.mOrientationAngle);
            Keep();
        }
    }
    if (Present(f & kDirtyFinalOffset)) {
        Bits(static_cast<uint32_t>(node.GetFinalOffset() + 7), 4);
        Keep();
    }
    if (Present(f & kDirtySortOrder)) {
        Bits(static_cast<uint32_t>(node.mSortOrder + 3), 3);
        Keep();
    }
    if (Present(f & kDirtyDeltaTimeMultiplier)) {
        out.Write(c.mDeltaTimeMultiplier);
        Keep();
    }
    Flag(c.mRayTestOnBB, kDirtyRayTestOnBB);
}

void AnimStateComponent::NetWriter::Colours() {
    if (Present(f & kDirtyAddColour)) {
        SerializeColour(out, c.mAddColour);
        Keep();
    }
    if (Present(f & kDirtyMultColour)) {
        SerializeColour(out, c.mMultColour);
        Keep();
    }
    for (const auto& [bit, value] : {std::pair{kDirtyBrightness, c.mBrightness}, std::pair{kDirtyHue, c.mHue},
                                     std::pair{kDirtySaturation, c.mSaturation}}) {
        if (!Present(f & bit)) continue;
        out.Write(value);
        Keep();
    }
    for (const auto& [bit, name] : {std::pair{kDirtyBloomEffect, c.mBloomEffect.GetHash()},
                                    std::pair{kDirtyDefaultEffect, c.mDefaultEffect.GetHash()}}) {
        if (!Present(f & bit)) continue;
        out.Write(name);
        Keep();
    }
    Flag(c.mHauntTarget != 0.0f, kDirtyHaunted);
    if (Present(f & kDirtyLightOverride)) {
        Bits(c.mNode->mLightOverride, 8);
        Keep();
    }
}

void AnimStateComponent::NetWriter::Tail() {
    const AnimNode& node = *c.mNode;
    if (Present(f & (kDirtyErosionX | kDirtyErosionYZ))) {
        SerializeOptionalFloat(out, node.mErosionParams.x, (f & kDirtyErosionX) != 0);
        Keep();
        if (Present(f & kDirtyErosionYZ)) {
            out.Write(node.mErosionParams.y);
            out.Write(node.mErosionParams.z);
            Keep();
        }
    }
    if (Present(f & kDirtyDepthBias)) {
        out.Write(node.mDepthBias);
        Keep();
    }
    Flag(node.mDepthWrite != 0, kDirtyDepthWrite);
    Flag(node.mDepthTest != 0, kDirtyDepthTest);
    if (c.mManualBBSet && (f & kDirtyManualBB)) {
        // min x, min y, max x, max y as one 128-bit unit: its 16 bytes reversed, so max y first.
        for (float value : {c.mManualBBMax.y, c.mManualBBMax.x, c.mManualBBMin.y, c.mManualBBMin.x}) out.Write(value);
        return;
    }
    out.SetWriteOffset(end);
}

bool AnimStateComponent::Serialize(BitStream& out, bool full) {
    const uint32_t flags = full ? (mPristine | mDirty) : mDirty;
    if (flags == 0) return false;
    const RakNet::BitSize_t start = out.GetWriteOffset();
    NetWriter writer{*this, out, flags};
    if (writer.Playback() && writer.Lists()) {
        writer.Placement();
        writer.Colours();
        writer.Tail();
    }
    return out.GetWriteOffset() > start;
}

void AnimStateComponent::ClearDirty() {
    const uint32_t toggled = mDirty & kToggledBits;
    mPristine = (mPristine | (mDirty & ~kToggledBits)) ^ toggled;
    mDirty = 0;
    // A playing animation always sends its current time in a full update.
    if (!(mPristine & kDirtyTime) && !mPaused && mMode != kPercent) mPristine |= kDirtyTime;
}

void AnimStateComponent::SetPristine() {
    mPristine = (mPaused || mMode == kPercent) ? 0u : uint32_t{kDirtyTime};
    mDirty = 0;
}

void AnimStateComponent::SetClientPristine() {
    mLastAnimationHash = mAnimation.GetHash();
    mScaleBaseline = mNode->mScale;
    mErosionBaseline = mNode->mErosionParams;
}
