// The AnimState's look: entity colours with their local overrides and shade, light, and effects
// by name. Base values set dirty bits; the overrides, which only this machine shows, do not.
#include <algorithm>
#include <cmath>

#include "animlib/animmanager.h"
#include "game/components/animstatecomponent.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "simlib/entity.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"

// --- Colours ---

uint16_t AnimStateComponent::HueUnits(float h) {
    // Infinity and NaN have no usable fraction, and converting them to an integer is undefined, so
    // they count as hue 0.
    if (!std::isfinite(h)) return 0;
    // Subtracting the floor wraps the hue into one turn: 1.25 and -0.75 both leave 0.25, which
    // gives 16200. The largest result is 64800, which still fits 16 bits.
    return static_cast<uint16_t>(static_cast<uint32_t>((h - std::floor(h)) * 64800.0f + 0.5f));
}

uint16_t AnimStateComponent::ChannelUnits(float v) {
    if (!std::isfinite(v)) return 0;
    // 1.0 becomes 255 and the added half rounds to nearest. Values above 1 are kept, so 2.0 gives
    // 510, up to the 65535 that 16 bits hold; negative ones end at 0.
    const float scaled = v * 255.0f + 0.5f;
    return static_cast<uint16_t>(scaled > 0.0f ? std::min(scaled, 65535.0f) : 0.0f);
}

uint8_t AnimStateComponent::ByteUnits(float v) {
    if (!std::isfinite(v)) return 0;
    // The scale is that of ChannelUnits, but the cap is 255 so that the cast to a byte cannot
    // wrap: 0.5 gives 128 and 2.0 gives 255.
    const float scaled = v * 255.0f + 0.5f;
    return static_cast<uint8_t>(scaled > 0.0f ? std::min(scaled, 255.0f) : 0.0f);
}

void AnimStateComponent::SetAddColour(PackedColour colour) {
    if (colour == mAddColour) return;
    mAddColour = colour;
    // While a highlight is set the node goes on showing it. The new base is still stored and
    // marked dirty, and it appears once SetHighlightColour clears the highlight.
    mNode->mColourParams.SetAddColour((mOverrideFlags & kOverrideHighlight) ? mHighlightColour : colour);
    mDirty |= kDirtyAddColour;
}

void AnimStateComponent::SetMultColour(PackedColour colour) {
    if (colour == mMultColour) return;
    mMultColour = colour;
    // The node is not given the colour directly, because an override may hide it and the shade has
    // to be multiplied in.
    ApplyMultColour();
    mDirty |= kDirtyMultColour;
}

void AnimStateComponent::SetHue(float h) {
    const uint16_t hue = HueUnits(h);
    // The comparison is made in stored units, so a change too small to move the rounded value, or
    // a whole turn more, sets no dirty bit.
    if (hue == mHue) return;
    mHue = hue;
    mNode->mColourParams.SetHue((mOverrideFlags & kOverrideHue) ? mOverrideHue : hue);
    mDirty |= kDirtyHue;
}

void AnimStateComponent::SetSaturation(float v) {
    const uint16_t value = ChannelUnits(v);
    if (value == mSaturation) return;
    mSaturation = value;
    mNode->mColourParams.SetSaturation((mOverrideFlags & kOverrideSaturation) ? mOverrideSaturation : value);
    mDirty |= kDirtySaturation;
}

void AnimStateComponent::SetBrightness(float v) {
    const uint16_t value = ChannelUnits(v);
    if (value == mBrightness) return;
    mBrightness = value;
    mNode->mColourParams.SetBrightness((mOverrideFlags & kOverrideBrightness) ? mOverrideBrightness : value);
    mDirty |= kDirtyBrightness;
}

void AnimStateComponent::SetHighlightColour(std::optional<PackedColour> colour) {
    if (colour) {
        // The flag is tested as well as the colour, because a cleared highlight leaves its old
        // value in mHighlightColour. Without that test, setting the same colour again after a
        // clear would do nothing.
        if ((mOverrideFlags & kOverrideHighlight) && *colour == mHighlightColour) return;
        mHighlightColour = *colour;
        mOverrideFlags |= kOverrideHighlight;
        mNode->mColourParams.SetAddColour(*colour);
        return;
    }
    if (!(mOverrideFlags & kOverrideHighlight)) return;
    mOverrideFlags &= static_cast<uint8_t>(~kOverrideHighlight);
    // The highlight takes the place of the add colour on the node, so clearing it puts the current
    // base back, including any change made to the base meanwhile.
    mNode->mColourParams.SetAddColour(mAddColour);
}

void AnimStateComponent::OverrideMultColour(std::optional<PackedColour> colour) {
    if (colour) {
        if ((mOverrideFlags & kOverrideMult) && *colour == mOverrideMultColour) return;
        mOverrideMultColour = *colour;
        mOverrideFlags |= kOverrideMult;
        ApplyMultColour();
        return;
    }
    if (!(mOverrideFlags & kOverrideMult)) return;
    mOverrideFlags &= static_cast<uint8_t>(~kOverrideMult);
    ApplyMultColour();
}

// Shared body of the hue, saturation and brightness overrides. The caller names the flag bit, the
// field that remembers the override, the base in stored units, and the setter and conversion that
// belong to that channel; these must all be for the same channel. An empty value drops the
// override and shows the base again.
void AnimStateComponent::OverrideChannel(std::optional<float> value, uint8_t bit, uint16_t& stored, uint16_t base,
                                         bool (ColourParams::*setter)(uint16_t), uint16_t (*convert)(float)) {
    if (value) {
        const uint16_t units = convert(*value);
        if ((mOverrideFlags & bit) && units == stored) return;
        stored = units;
        mOverrideFlags |= bit;
        (mNode->mColourParams.*setter)(units);
        return;
    }
    if (!(mOverrideFlags & bit)) return;
    mOverrideFlags &= static_cast<uint8_t>(~bit);
    (mNode->mColourParams.*setter)(base);
}

void AnimStateComponent::OverrideHue(std::optional<float> h) {
    OverrideChannel(h, kOverrideHue, mOverrideHue, mHue, &ColourParams::SetHue, &HueUnits);
}
void AnimStateComponent::OverrideSaturation(std::optional<float> v) {
    OverrideChannel(v, kOverrideSaturation, mOverrideSaturation, mSaturation, &ColourParams::SetSaturation,
                    &ChannelUnits);
}
void AnimStateComponent::OverrideBrightness(std::optional<float> v) {
    OverrideChannel(v, kOverrideBrightness, mOverrideBrightness, mBrightness, &ColourParams::SetBrightness,
                    &ChannelUnits);
}

void AnimStateComponent::OverrideShade(float v) {
    // A shade of 1 or more becomes 255, which ApplyMultColour takes as no shade. It has no flag
    // bit of its own, and 1 is how a caller removes it.
    mShade = ByteUnits(v);
    ApplyMultColour();
}

void AnimStateComponent::ApplyMultColour() {
    // The override replaces the base first and the shade is applied to the result, so an
    // overridden colour is darkened too.
    const PackedColour source = (mOverrideFlags & kOverrideMult) ? mOverrideMultColour : mMultColour;
    PackedColour shown = source;
    if (mShade != 255) {
        auto shade = [this](uint8_t channel) {
            // A channel of 200 under a shade of 128 gives 100.39, and with the half added is cut
            // to 100.
            return static_cast<uint8_t>(static_cast<float>(channel) * static_cast<float>(mShade) / 255.0f + 0.5f);
        };
        // Alpha is left as the source has it, so shading darkens without making the entity more
        // transparent.
        shown.r = shade(source.r);
        shown.g = shade(source.g);
        shown.b = shade(source.b);
    }
    mNode->mColourParams.SetMultColour(shown);
}

void AnimStateComponent::SetLightOverride(float v) {
    const uint8_t light = ByteUnits(v);
    // The node's own field is the only copy compared here; unlike the colours, light has no local
    // override to keep apart.
    if (light == mNode->mLightOverride) return;
    mNode->mLightOverride = light;
    mDirty |= kDirtyLightOverride;
}

// --- Effects ---

ResourceHandle AnimStateComponent::FindEffect(uint32_t nameHash) const {
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    // The cast gives null when the render service is not a GameRenderer, and each missing link in
    // this chain ends in the invalid handle.
    auto* renderer = sim ? dynamic_cast<GameRenderer*>(&sim->GetGame().GetRenderService()) : nullptr;
    EffectManager* effects = renderer ? renderer->GetEffectManager() : nullptr;
    return effects ? effects->FindHandle(nameHash) : INVALID_RESOURCE_HANDLE;
}

ResourceHandle AnimStateComponent::StandardEffect() const {
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    if (!sim) return INVALID_RESOURCE_HANDLE;
    // An entity with a transform uses the animation manager's effect; one without uses the
    // renderer's interface effect.
    if (mTransform) {
        auto* manager = dynamic_cast<AnimManager*>(&sim->GetGame().GetAnimationService());
        return manager ? manager->GetEffect(AnimManager::kAnimEffect) : INVALID_RESOURCE_HANDLE;
    }
    auto* game = dynamic_cast<GameRenderer*>(&sim->GetGame().GetRenderService());
    return game ? game->mUIAnimEffect : INVALID_RESOURCE_HANDLE;
}

namespace {

HashedString EffectName(const char* name) {
    HashedString effect;
    if (name && *name) effect.InitRegistered(name);
    return effect;
}

}  // namespace

void AnimStateComponent::ApplyDefaultEffect(uint32_t nameHash) {
    const ResourceHandle handle = nameHash != 0 ? FindEffect(nameHash) : INVALID_RESOURCE_HANDLE;
    // A name that cannot be found falls back to the standard effect, so this cannot fail as
    // ApplyBloomEffect can.
    mNode->SetEffect(handle != INVALID_RESOURCE_HANDLE ? handle : StandardEffect());
}

bool AnimStateComponent::ApplyBloomEffect(uint32_t nameHash) {
    ResourceHandle h = INVALID_RESOURCE_HANDLE;
    if (nameHash != 0) {
        h = FindEffect(nameHash);
        ORVU_ASSERT(h != INVALID_RESOURCE_HANDLE);
        // An unknown name leaves the node's bloom as it was. A hash of 0 skips the lookup and sets
        // the invalid handle, which counts as success.
        if (h == INVALID_RESOURCE_HANDLE) return false;
    }
    mNode->SetBloomEffect(h);
    return true;
}

void AnimStateComponent::SetDefaultEffectHandle(const char* name) {
    const HashedString effect = EffectName(name);
    if (effect == mDefaultEffect) return;
    ApplyDefaultEffect(effect.GetHash());
    // The name is stored even when the lookup fell back to the standard effect.
    mDefaultEffect = effect;
    mDirty |= kDirtyDefaultEffect;
}

void AnimStateComponent::SetBloomEffectHandle(const char* name) {
    const HashedString effect = EffectName(name);
    // A name that fails to apply is not stored, so the same name is looked up again on the next
    // call.
    if (effect == mBloomEffect || !ApplyBloomEffect(effect.GetHash())) return;
    mBloomEffect = effect;
    mDirty |= kDirtyBloomEffect;
}
