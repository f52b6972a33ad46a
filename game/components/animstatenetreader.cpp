// Applying the AnimState's channel on a client. Reading stops quietly at a row boundary where the
// bits end (the writer cut what did not change) and stops with one log line naming the field that
// cannot be read: bits that run out inside a row, a mode the channel has no meaning for, an offset
// outside its range, or a number that is not finite. Rows read before stay applied; the symbol
// records and the hidden layers are each read whole before they replace the client's.
#include <algorithm>
#include <cmath>

#include "animlib/animmanager.h"
#include "game/components/animstatecomponent.h"
#include "game/components/networkcomponent.h"
#include "networklib/replication/valueserializers.h"
#include "simlib/entity.h"
#include "transport/bitstream.h"

using RakNet::BitStream;

// Walks the channel in a fixed order of rows, most of them a bit that says whether a value
// follows. Its methods return false both at the quiet end and on a failure; error tells the two
// apart, being null unless Fail ran. The order and bit widths are the wire format and must change
// together with the writer.
struct AnimStateComponent::NetReader {
    AnimStateComponent& c;
    BitStream& in;
    // The entity's movement and animation are the client's own: mode, animation and time are read
    // but not applied.
    bool predicted = false;
    // Set when mode, animation, build or bank was applied, so that Deserialize knows the node must
    // be refreshed.
    bool changed = false;
    const char* error = nullptr;

    bool More() const { return in.GetNumberOfUnreadBits() > 0; }
    // The bit that opens a row; false where the channel ends.
    bool Row(bool& bit) { return More() && in.Read(bit); }
    // Returns false in every case, so callers can write it after || or return it directly. The
    // text is kept as a pointer and must outlive the reader, as string literals do.
    bool Fail(const char* field) {
        error = field;
        return false;
    }
    // The bits land in a single byte, right-aligned, so count must be at most 8. The target is
    // written only when the read succeeds.
    bool Bits(uint32_t& value, int count, const char* field) {
        unsigned char low = 0;
        if (!in.ReadBits(&low, static_cast<RakNet::BitSize_t>(count))) return Fail(field);
        value = low;
        return true;
    }
    // For fields inside a row that has already begun: running out of bits here is an error,
    // whereas in Row it is a normal end.
    template <class T>
    bool Value(T& value, const char* field) {
        return in.Read(value) || Fail(field);
    }
    // Reads into a local first, so a missing, infinite or NaN number leaves the caller's value as
    // it was.
    bool Finite(float& value, const char* field) {
        float read = 0.0f;
        if (!in.Read(read) || !std::isfinite(read)) return Fail(field);
        value = read;
        return true;
    }
    bool Playback();
    bool SymbolRecords();
    bool HiddenLayers();
    bool Placement();
    bool Colours();
    bool Tail();
};

bool AnimStateComponent::NetReader::Playback() {
    bool present = false;
    if (!Row(present)) return false;
    if (present) {
        uint32_t mode = 0;
        if (!Bits(mode, 2, "mode")) return false;
        // Two bits can carry 0 to 3, and a value above kPercent names no mode.
        if (mode > kPercent) return Fail("mode");
        bool named = false;
        // The name is sent only when its bit is set; otherwise the last received one applies
        // again. The hash is updated even for a predicted entity, so that a later row without a
        // name refers to the right animation.
        if (More() && in.Read(named) && named && !Value(c.mLastAnimationHash, "animation")) return false;
        if (!predicted) {
            // Both the old mode and the old animation are needed below, so keep is worked out
            // before mAnimation is replaced.
            const int32_t oldMode = c.mMode;
            c.mMode = static_cast<int32_t>(mode);
            // A loop that goes on looping keeps its time.
            const bool keep = c.mMode == kLoop && c.mLastAnimationHash == c.mAnimation.GetHash();
            c.mQueue.clear();
            c.mAnimation = HashedString::FromHash(c.mLastAnimationHash);
            // Percent mode leaves the time alone. In other modes it restarts, except when a loop
            // of the same animation follows itself: loop to loop keeps 1.5 seconds, while
            // play-once to loop goes back to 0.
            if (c.mMode != kPercent) {
                c.mQueuedMode = c.mMode;
                if (!(oldMode == kLoop && keep)) c.mTime = 0.0f;
            }
            changed = true;
        }
    }
    if (!Row(present)) return false;
    float time = 0.0f;
    if (present && !Finite(time, "time")) return false;
    // This follows the mode row, so a time that was sent wins over the reset to 0 made there.
    if (present && !predicted) c.mTime = time;
    if (!Row(present)) return false;
    if (present) {
        uint32_t build = 0;
        if (!Value(build, "build")) return false;
        // Both names must be set before ResolveClientBuild runs, since it works on the component's
        // build.
        c.mBuild = c.mDrawnBuild = HashedString::FromHash(build);
        c.ResolveClientBuild();
        changed = true;
    }
    if (!Row(present)) return false;
    if (present) {
        uint32_t bank = 0;
        if (!Value(bank, "bank")) return false;
        c.mBank = HashedString::FromHash(bank);
        changed = true;
    }
    // The row's bit is the value itself. If the channel ends here, mPaused keeps its old state.
    return Row(c.mPaused);
}

bool AnimStateComponent::NetReader::SymbolRecords() {
    bool present = false;
    if (!Row(present)) return false;
    // True means go on with the next row; an absent row leaves the client's records and exchanges
    // as they are.
    if (!present) return true;
    uint32_t count = 0;
    if (!Bits(count, 7, "symbol override count")) return false;
    SymbolOverrideTable records;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t symbol = 0, flags = 0, light = 0;
        if (!Value(symbol, "symbol override name") || !Bits(flags, 5, "symbol override flags")) return false;
        // A symbol that comes twice lands on the same record, and its flags, light and build are
        // overwritten by the later entry.
        SymbolOverride& record = records.FindOrInsert(symbol);
        record.mFlags = static_cast<uint8_t>(flags);
        if ((flags & SymbolOverride::kLight) && !Bits(light, 8, "symbol override light")) return false;
        record.mLight = static_cast<uint8_t>(light);
        if ((flags & SymbolOverride::kColour) && !DeserializeColourParams(in, record.mColourParams))
            return Fail("symbol override colour");
        // Two hashes travel in one 64-bit value: the build in the low half and the source symbol
        // in the high half. 0x0000000200000001 gives build 1 and symbol 2.
        uint64_t build = 0;
        if ((flags & SymbolOverride::kBuild) && !Value(build, "symbol override build")) return false;
        record.mOverrideBuildName = HashedString::FromHash(static_cast<uint32_t>(build));
        record.mOverrideSymbol = HashedString::FromHash(static_cast<uint32_t>(build >> 32));
        // A record lives only while a flag is set.
        if (flags == 0) records.Erase(symbol);
    }
    bool exchanged = false;
    uint32_t names[4] = {};
    if (!Value(exchanged, "symbol exchange")) return false;
    if (exchanged && !(Value(names[0], "symbol exchange") && Value(names[1], "symbol exchange") &&
                       Value(names[2], "symbol multi exchange") && Value(names[3], "symbol multi exchange")))
        return false;
    AnimNode& node = *c.mNode;
    // Nothing on the node has changed up to this point, so a failure above leaves the old records
    // whole. The exchanges are cleared even when none were sent, which is how the client learns
    // that they are gone.
    node.ReplaceSymbolOverrides(records);
    node.ClearSymbolExchanges();
    if (exchanged) {
        node.SetSymbolExchange(HashedString::FromHash(names[0]), HashedString::FromHash(names[1]));
        node.SetMultiSymbolExchange(HashedString::FromHash(names[2]), HashedString::FromHash(names[3]));
    }
    return true;
}

bool AnimStateComponent::NetReader::HiddenLayers() {
    bool present = false;
    if (!Row(present)) return false;
    if (!present) return true;
    uint32_t count = 0;
    if (!Bits(count, 6, "hidden layer count")) return false;
    std::vector<uint32_t> layers;
    layers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t layer = 0;
        if (!Value(layer, "hidden layers")) return false;
        // Keeps the list sorted and drops repeats: 7, 3, 7 becomes 3, 7.
        auto at = std::lower_bound(layers.begin(), layers.end(), layer);
        if (at == layers.end() || *at != layer) layers.insert(at, layer);
    }
    // The whole list is replaced, so a row with a count of 0 shows every layer again.
    c.mNode->mHiddenLayers.swap(layers);
    return true;
}

bool AnimStateComponent::NetReader::Placement() {
    AnimNode& node = *c.mNode;
    bool present = false;
    if (!Row(c.mAnimateWhilePaused) || !Row(present)) return false;
    if (present) {
        // Read over a copy of the last received scale and stored only when both parts are finite,
        // so a refused row changes neither the baseline nor the node.
        Vector2 scale = c.mScaleBaseline;
        if (!DeserializeFloatPair(in, scale) || !std::isfinite(scale.x) || !std::isfinite(scale.y))
            return Fail("scale");
        c.mScaleBaseline = node.mScale = scale;
    }
    uint32_t value = 0;
    if (!Row(present)) return false;
    if (present && !Bits(value, 3, "layer")) return false;
    if (present) node.mLayer = static_cast<int>(value);
    if (!Row(present)) return false;
    if (present) {
        if (!Bits(value, 2, "orientation")) return false;
        // Without its own bit the rotation is 0, not the earlier angle.
        float rotation = 0.0f;
        bool turned = false;
        if (More() && in.Read(turned) && turned && !Finite(rotation, "rotation")) return false;
        node.mOrientation = static_cast<int32_t>(value);
        node.mOrientationAngle = rotation;
    }
    // Offsets outside the ranges the scripts can set (-7..7, -3..3) are refused.
    if (!Row(present)) return false;
    // Four bits carry 0 to 15 for -7..7, so 15 is refused. Zero means -7 and 14 means 7.
    if (present && !(Bits(value, 4, "final offset") && (value <= 14 || Fail("final offset")))) return false;
    if (present) node.mFinalOffset = static_cast<int8_t>(static_cast<int32_t>(value) - 7);
    if (!Row(present)) return false;
    // Three bits carry 0 to 7 for -3..3, so 7 is refused. A sent 5 means 2.
    if (present && !(Bits(value, 3, "sort order") && (value <= 6 || Fail("sort order")))) return false;
    if (present) node.mSortOrder = static_cast<int8_t>(static_cast<int32_t>(value) - 3);
    if (!Row(present)) return false;
    if (present && !Finite(c.mDeltaTimeMultiplier, "delta time multiplier")) return false;
    return Row(c.mRayTestOnBB);
}

bool AnimStateComponent::NetReader::Colours() {
    AnimNode& node = *c.mNode;
    bool present = false;
    if (!Row(present)) return false;
    if (present) {
        if (!DeserializeColour(in, c.mAddColour)) return Fail("add colour");
        // The received base is stored in any case, but a local highlight stays on screen. The
        // fields are written directly because the Set methods would mark them dirty.
        node.mColourParams.SetAddColour((c.mOverrideFlags & kOverrideHighlight) ? c.mHighlightColour : c.mAddColour);
    }
    if (!Row(present)) return false;
    if (present) {
        if (!DeserializeColour(in, c.mMultColour)) return Fail("multiply colour");
        // Goes through the same path as SetMultColour, so a local override and the shade survive
        // the update.
        c.ApplyMultColour();
    }
    struct Channel {
        const char* field;
        uint16_t& value;
        uint8_t overrideBit;
        bool (ColourParams::*apply)(uint16_t);
    };
    // The order of this array is the order on the wire: brightness, hue, saturation.
    const Channel channels[] = {
        {"brightness", c.mBrightness, kOverrideBrightness, &ColourParams::SetBrightness},
        {"hue", c.mHue, kOverrideHue, &ColourParams::SetHue},
        {"saturation", c.mSaturation, kOverrideSaturation, &ColourParams::SetSaturation},
    };
    for (const Channel& channel : channels) {
        if (!Row(present)) return false;
        if (!present) continue;
        if (!Value(channel.value, channel.field)) return false;
        // An overridden channel takes the new base silently; OverrideChannel shows it when the
        // override is dropped.
        if (!(c.mOverrideFlags & channel.overrideBit)) (node.mColourParams.*channel.apply)(channel.value);
    }
    uint32_t effect = 0;
    if (!Row(present)) return false;
    if (present && !Value(effect, "bloom effect")) return false;
    // An effect that cannot be found is not remembered, so the old bloom stays and the same hash
    // is tried again when next received.
    if (present && effect != c.mBloomEffect.GetHash() && c.ApplyBloomEffect(effect))
        c.mBloomEffect = HashedString::FromHash(effect);
    if (!Row(present)) return false;
    if (present && !Value(effect, "default effect")) return false;
    if (present && effect != c.mDefaultEffect.GetHash()) {
        // Unlike the bloom, an unknown default effect is remembered while the node shows the
        // standard one.
        c.ApplyDefaultEffect(effect);
        c.mDefaultEffect = HashedString::FromHash(effect);
    }
    bool haunted = false;
    if (!Row(haunted)) return false;
    // Only the target is set here, not a value on the node.
    c.mHauntTarget = haunted ? 1.0f : 0.0f;
    uint32_t light = 0;
    if (!Row(present)) return false;
    if (present && !Bits(light, 8, "light override")) return false;
    if (present) node.mLightOverride = static_cast<uint8_t>(light);
    return true;
}

bool AnimStateComponent::NetReader::Tail() {
    AnimNode& node = *c.mNode;
    bool present = false;
    if (!Row(present)) return false;
    if (present) {
        // Parts that were not sent keep their baseline: y and z come together behind one bit. The
        // result is stored after all parts have passed.
        Vector3 erosion = c.mErosionBaseline;
        bool yz = false;
        if (!DeserializeOptionalFloat(in, erosion.x) || !std::isfinite(erosion.x)) return Fail("erosion");
        if (More() && in.Read(yz) && yz && !(Finite(erosion.y, "erosion") && Finite(erosion.z, "erosion")))
            return false;
        c.mErosionBaseline = node.mErosionParams = erosion;
    }
    if (!Row(present)) return false;
    if (present && !Finite(node.mDepthBias, "depth bias")) return false;
    bool on = false;
    if (!Row(on)) return false;
    node.mDepthWrite = on ? 1 : 0;
    if (!Row(on)) return false;
    node.mDepthTest = on ? 1 : 0;
    // The hit region has no opening bit; bits left over at this point mean that it follows.
    if (!More()) return true;
    float box[4] = {};  // max y, max x, min y, min x
    for (float& value : box)
        if (!Finite(value, "hit region")) return false;
    // The array holds y before x. Values 5, 2, -1, -2 give a minimum of (-2, -1) and a maximum of
    // (2, 5).
    c.mManualBBMin = Vector3(box[3], box[2], 0.0f);
    c.mManualBBMax = Vector3(box[1], box[0], 0.0f);
    c.mManualBBSet = true;
    return true;
}

bool AnimStateComponent::Deserialize(BitStream& in) {
    if (in.GetNumberOfUnreadBits() == 0) return true;
    NetReader reader{*this, in};
    reader.predicted = mEntity && mEntity->CheckPredictionTags() && mEntity->LacksFixedTag();
    const bool more = reader.Playback();
    // Runs even when Playback stopped early, because the rows it had already applied stay in force
    // and the node must match them.
    if (reader.changed) RefreshNode();
    if (more && reader.SymbolRecords() && reader.HiddenLayers() && reader.Placement() && reader.Colours())
        reader.Tail();
    // A false from any step may just mean that the channel ended, so success is judged by error
    // alone.
    if (!reader.error) return true;
    LogComponentDeserializeError(this, reader.error);
    return false;
}
