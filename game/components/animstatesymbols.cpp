// The AnimState's per-symbol looks: records that hide a symbol, make it bloom, light it, tint it
// or draw it from another build (one symbol, a whole override build or a skin), the two symbol
// exchanges, and the client-side build swaps that let this machine draw another build while a
// process-wide flag is on. A change the node reports sets the symbols' dirty bit.
#include <algorithm>
#include <unordered_map>

#include "animlib/animbuild.h"
#include "animlib/animmanager.h"
#include "game/components/animstatecomponent.h"
#include "simlib/inventoryservice.h"

// --- Symbols ---

void AnimStateComponent::HideSymbol(const HashedString& symbol) { MarkSymbols(mNode->HideSymbol(symbol.GetHash())); }

void AnimStateComponent::ShowSymbol(const HashedString& symbol) {
    // Only the hidden flag is cleared, so a tint, bloom or build override on the same symbol
    // survives.
    MarkSymbols(mNode->ClearSymbolFlags(symbol.GetHash(), SymbolOverride::kHidden));
}

void AnimStateComponent::SetSymbolExchange(const HashedString& a, const HashedString& b) {
    // The exchange calls are not used to tell whether anything changed, so the bit is set each
    // time. The exchanged names travel in the same network row as the symbol records, so this
    // sends the whole record list again.
    mNode->SetSymbolExchange(a, b);
    mDirty |= kDirtySymbols;
}

void AnimStateComponent::SetMultiSymbolExchange(const HashedString& a, const HashedString& b) {
    mNode->SetMultiSymbolExchange(a, b);
    mDirty |= kDirtySymbols;
}

void AnimStateComponent::ClearSymbolExchanges() {
    mNode->ClearSymbolExchanges();
    mDirty |= kDirtySymbols;
}

void AnimStateComponent::SetSymbolAddColour(const HashedString& symbol, PackedColour colour) {
    MarkSymbols(mNode->SetSymbolAddColour(symbol.GetHash(), colour));
}

void AnimStateComponent::SetSymbolMultColour(const HashedString& symbol, PackedColour colour) {
    MarkSymbols(mNode->SetSymbolMultColour(symbol.GetHash(), colour));
}

void AnimStateComponent::SetSymbolHue(const HashedString& symbol, float h) {
    // The value is stored in integer units; GetSymbolHSB converts it back by dividing by 64800.
    MarkSymbols(mNode->SetSymbolHue(symbol.GetHash(), HueUnits(h)));
}

void AnimStateComponent::SetSymbolSaturation(const HashedString& symbol, float v) {
    // Saturation and brightness use the same conversion, and GetSymbolHSB divides both by 255.
    MarkSymbols(mNode->SetSymbolSaturation(symbol.GetHash(), ChannelUnits(v)));
}

void AnimStateComponent::SetSymbolBrightness(const HashedString& symbol, float v) {
    MarkSymbols(mNode->SetSymbolBrightness(symbol.GetHash(), ChannelUnits(v)));
}

void AnimStateComponent::SetSymbolLightOverride(const HashedString& symbol, float v) {
    MarkSymbols(mNode->SetSymbolLightOverride(symbol.GetHash(), ByteUnits(v)));
}

void AnimStateComponent::SetSymbolBloom(const HashedString& symbol) {
    MarkSymbols(mNode->SetSymbolBloom(symbol.GetHash()));
}

void AnimStateComponent::ClearSymbolBloom(const HashedString& symbol) {
    MarkSymbols(mNode->ClearSymbolFlags(symbol.GetHash(), SymbolOverride::kBloom));
}

const SymbolOverride* AnimStateComponent::ColourRecord(const HashedString& symbol) const {
    // A record may exist only because the symbol is hidden or drawn from another build. Its
    // colours count only when the colour flag is set, so the getters treat other records as if
    // there were none.
    const SymbolOverride* record = mNode->GetSymbolOverrides().Find(symbol.GetHash());
    return record && (record->mFlags & SymbolOverride::kColour) ? record : nullptr;
}

PackedColour AnimStateComponent::GetSymbolAddColour(const HashedString& symbol) const {
    const SymbolOverride* record = ColourRecord(symbol);
    // Without a colour record the answer is that of a default ColourParams, so callers need no
    // separate check.
    return record ? record->mColourParams.GetAddColour() : ColourParams().GetAddColour();
}

PackedColour AnimStateComponent::GetSymbolMultColour(const HashedString& symbol) const {
    const SymbolOverride* record = ColourRecord(symbol);
    return record ? record->mColourParams.GetMultColour() : ColourParams().GetMultColour();
}

Vector3 AnimStateComponent::GetSymbolHSB(const HashedString& symbol) const {
    const SymbolOverride* record = ColourRecord(symbol);
    // These are the neutral values for a symbol without colours: no hue shift, full saturation and
    // brightness.
    if (!record) return Vector3(0.0f, 1.0f, 1.0f);
    const ColourParams& c = record->mColourParams;
    // Units become fractions: a hue of 32400 reads as 0.5 and a saturation of 51 as 0.2.
    return Vector3(static_cast<float>(c.GetHue()) / 64800.0f, static_cast<float>(c.GetSaturation()) / 255.0f,
                   static_cast<float>(c.GetBrightness()) / 255.0f);
}

// --- Drawn from other builds ---

const SymbolOverride* AnimStateComponent::BuildRecord(const HashedString& symbol) const {
    // As with colours, a record counts here only when its build flag is set; otherwise its build
    // and source names must not be read as an override.
    const SymbolOverride* record = mNode->GetSymbolOverrides().Find(symbol.GetHash());
    return record && (record->mFlags & SymbolOverride::kBuild) ? record : nullptr;
}

bool AnimStateComponent::OverrideSymbol(const HashedString& symbol, const HashedString& build,
                                        const HashedString& source) {
    // The build is not looked up here, so the result says nothing about whether it is loaded.
    MarkSymbols(mNode->OverrideSymbolBuild(symbol.GetHash(), build, source));
    return true;
}

void AnimStateComponent::ClearOverrideSymbol(const HashedString& symbol) {
    MarkSymbols(mNode->ClearSymbolFlags(symbol.GetHash(), SymbolOverride::kBuild));
}

void AnimStateComponent::ClearAllOverrideSymbols() { MarkSymbols(mNode->ClearAllBuildOverrides()); }

bool AnimStateComponent::AddOverrideBuild(const HashedString& build) {
    // An unknown build changes nothing and returns false. Otherwise each symbol of the build is
    // drawn from the same-named symbol there, also when the figure's own build lacks it. Large
    // builds add many records, and the network writer refuses a list longer than
    // kMaxSymbolRecords.
    AnimManager* manager = mNode->GetManager();
    const AnimBuild* found = manager ? manager->FindBuild(build) : nullptr;
    if (!found) return false;
    for (const BuildSymbol& symbol : found->symbols) OverrideSymbol(symbol.name, build, symbol.name);
    return true;
}

bool AnimStateComponent::ClearOverrideBuild(const HashedString& build) {
    AnimManager* manager = mNode->GetManager();
    const AnimBuild* found = manager ? manager->FindBuild(build) : nullptr;
    if (!found) return false;
    // Clearing goes by symbol name, not by the build a record points to: if a symbol of this build
    // was since overridden from another one, that override goes too.
    for (const BuildSymbol& symbol : found->symbols)
        MarkSymbols(mNode->ClearSymbolFlags(symbol.name.GetHash(), SymbolOverride::kBuild));
    return true;
}

std::optional<std::pair<HashedString, HashedString>> AnimStateComponent::GetSymbolOverride(
    const HashedString& symbol) const {
    const SymbolOverride* record = BuildRecord(symbol);
    if (!record) return std::nullopt;
    // The build comes first and the source symbol second, the reverse of their order on the
    // network.
    return std::make_pair(record->mOverrideBuildName, record->mOverrideSymbol);
}

bool AnimStateComponent::IsSymbolOverridden(const HashedString& symbol, const HashedString& source) const {
    const SymbolOverride* record = BuildRecord(symbol);
    // A source with hash 0 matches any override; otherwise the symbol must be drawn from exactly
    // that source symbol.
    return record && (source.GetHash() == 0 || source == record->mOverrideSymbol);
}

bool AnimStateComponent::CompareSymbolBuilds(const HashedString& a, const HashedString& b) {
    return mNode->GetSymbolBuild(a.GetHash()) == mNode->GetSymbolBuild(b.GetHash());
}

bool AnimStateComponent::BuildHasSymbol(const HashedString& symbol) const {
    // The search covers the build set on the component, mBuild, and not symbols added by overrides
    // or a client-side swap.
    const AnimManager* manager = mNode->GetManager();
    const AnimBuild* build = manager ? manager->FindBuild(mBuild) : nullptr;
    if (!build) return false;
    return std::any_of(build->symbols.begin(), build->symbols.end(),
                       [&symbol](const BuildSymbol& s) { return s.name == symbol; });
}

HashedString AnimStateComponent::GetSkinBuild() const {
    // The build counts as a skin only when the inventory service knows its key; otherwise the name
    // returned is empty.
    return GetInventoryService().HasHashedKey(mBuild) ? mBuild : HashedString();
}

// --- Client-side build swaps ---

namespace {

// Flag hash to whether it is on; a flag read before it was set is inserted as off.
std::unordered_map<uint32_t, bool>& ClientBuildFlags() {
    // Created on first use and shared by all AnimStates in the process, so one flag switches each
    // figure that registered a swap under it.
    static std::unordered_map<uint32_t, bool> flags;
    return flags;
}

}  // namespace

void AnimStateComponent::SetClientsideBuildOverride(const HashedString& flag, const HashedString& build,
                                                    const HashedString& overrideBuild) {
    // Most figures need no swaps, so the map is made on first use. It is keyed by the build to be
    // replaced: a second call for the same build replaces the earlier entry, even under another
    // flag.
    if (!mClientBuildOverrides) mClientBuildOverrides = std::make_unique<ClientBuildOverrides>();
    (*mClientBuildOverrides)[build.GetHash()] = {flag.GetHash(), overrideBuild.GetHash()};
}

void AnimStateComponent::SetClientSideBuildOverrideFlag(const HashedString& flag, bool on) {
    // Only the flag changes here; a figure takes it up when its ResolveClientBuild next runs.
    ClientBuildFlags()[flag.GetHash()] = on;
}

bool AnimStateComponent::ResolveClientBuild() {
    // True means mDrawnBuild has changed. mBuild itself is left alone, and since the network
    // writer sends mBuild, a swap never reaches other machines.
    if (!mClientBuildOverrides) return false;
    const auto entry = mClientBuildOverrides->find(mBuild.GetHash());
    if (entry == mClientBuildOverrides->end()) return false;
    const bool on = ClientBuildFlags()[entry->second.first];
    // With the flag off the real build is chosen again, which undoes an earlier swap. For build A
    // swapped to B, turning the flag on gives B and true, a second call gives false, and turning
    // it off gives A and true.
    const uint32_t drawn = on ? entry->second.second : mBuild.GetHash();
    if (drawn == mDrawnBuild.GetHash()) return false;
    mDrawnBuild = HashedString::FromHash(drawn);
    return true;
}
