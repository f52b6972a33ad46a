/*
 * Keeps sorted tables that lead from bank, animation name and facing to an animation, and from a
 * build name to a build. AddFile points the tables at records inside an archive, replacing what an
 * earlier archive put there. RemoveFile undoes this and searches the remaining archives, newest
 * first, for replacements. The tables own none of these records, so an archive must be removed
 * before it is destroyed. Look-ups rely on each table staying in hash order.
 */
#include "animlib/animcatalogue.h"

#include <algorithm>

#include "systemlib/logger.h"

namespace {

// Works for banks, entries and builds alike, since each has a name with a hash. The result is also
// the place where a missing item must be inserted to keep the order.
template <typename Vector>
auto LowerBound(Vector& items, uint32_t hash) {
    return std::lower_bound(items.begin(), items.end(), hash,
                            [](const auto& item, uint32_t h) { return item.name.GetHash() < h; });
}

// The pointer leads into the vector itself, so an insertion or erasure there can invalidate it.
template <typename Vector>
auto Find(Vector& items, uint32_t hash) {
    auto at = LowerBound(items, hash);
    return at != items.end() && at->name.GetHash() == hash ? &*at : nullptr;
}

// Bit n of the mask stands for facing n: a mask of 0x05 serves facings 0 and 2. The facing must
// lie in 0-7 to be a meaningful shift of the 8-bit mask.
bool Serves(const Animation& animation, int facing) { return (animation.facingMask >> facing) & 1; }

}  // namespace

const Animation* AnimEntry::GetFacing(int facing) const {
    if (facing >= 0 && facing < kFacingCount) return facings[facing];
    return facing == kFacingNone ? facings[0] : nullptr;
}

bool AnimEntry::IsEmpty() const {
    return std::all_of(facings.begin(), facings.end(), [](const Animation* a) { return a == nullptr; });
}

// The reference holds only until the next bank is added, as an insertion may move the banks.
AnimBank& AnimCatalogue::FindOrAddBank(uint32_t hash) {
    auto at = LowerBound(mBanks, hash);
    if (at != mBanks.end() && at->name.GetHash() == hash) return *at;
    return *mBanks.insert(at, AnimBank{HashedString::FromHash(hash), {}});
}

AnimBank* AnimCatalogue::FindBank(uint32_t hash) { return Find(mBanks, hash); }
const AnimBank* AnimCatalogue::FindBank(uint32_t hash) const { return Find(mBanks, hash); }

void AnimCatalogue::AddFile(const AnimationFile& file) {
    // Appending keeps the load order, which the newest-first searches walk backwards.
    mFiles.push_back(&file);
    for (const Animation& animation : file.GetAnimations()) {
        AnimBank& bank = FindOrAddBank(animation.bank.GetHash());
        HashedString name;
        // RemoveFile finds the entry again through HashStringNoCase of the same text, so both ways
        // of hashing must agree.
        name.InitRegistered(animation.name.c_str());
        // Animations of one name share an entry, even across archives; each fills the facings in
        // its mask and leaves the others as they were.
        auto at = LowerBound(bank.entries, name.GetHash());
        if (at == bank.entries.end() || at->name != name)
            at = bank.entries.insert(at, AnimEntry{name, animation.name, {}});
        for (int facing = 0; facing < kFacingCount; ++facing)
            if (Serves(animation, facing)) at->facings[facing] = &animation;
    }
    if (AnimBuild* build = file.GetBuild()) {
        HashedString name;
        name.InitRegistered(build->name.c_str());
        // A taken name is only reported here; SetBuild still puts the new build in place of the
        // old one.
        if (Find(mBuilds, name.GetHash()))
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "Tried to add build [%s] from file [%s] but we've already added a build with that name!",
                build->name.c_str(), file.GetPath().c_str());
        SetBuild(name, build);
    }
}

void AnimCatalogue::SetBuild(HashedString name, AnimBuild* build) {
    auto at = LowerBound(mBuilds, name.GetHash());
    if (at != mBuilds.end() && at->name == name)
        at->build = build;
    else
        mBuilds.insert(at, BuildEntry{name, build});
}

// Walks the archives from newest to oldest. The name is compared last because that hashes the text
// anew, while the bank and mask tests are cheap.
const Animation* AnimCatalogue::NewestServing(uint32_t bank, uint32_t name, int facing) const {
    for (auto file = mFiles.rbegin(); file != mFiles.rend(); ++file)
        for (const Animation& animation : (*file)->GetAnimations())
            if (animation.bank.GetHash() == bank && Serves(animation, facing) &&
                HashStringNoCase(animation.name.c_str()) == name)
                return &animation;
    return nullptr;
}

AnimBuild* AnimCatalogue::NewestBuild(uint32_t name) const {
    for (auto file = mFiles.rbegin(); file != mFiles.rend(); ++file)
        if (AnimBuild* build = (*file)->GetBuild(); build && HashStringNoCase(build->name.c_str()) == name)
            return build;
    return nullptr;
}

void AnimCatalogue::RemoveFile(const AnimationFile& file) {
    auto listed = std::find(mFiles.begin(), mFiles.end(), &file);
    // An archive that was not added, or was removed already, changes nothing.
    if (listed == mFiles.end()) return;
    // Has to come before the refilling below, or the searches could find the departing archive and
    // hand back its own records.
    mFiles.erase(listed);

    // If archive A serves facings 0-7 and a newer B serves 0 and 2, removing B points 0 and 2 back
    // at A and leaves the other six alone. Removing A instead changes only the six that still
    // point into it, which become null if B is the one archive left.
    for (const Animation& animation : file.GetAnimations()) {
        AnimBank* bank = FindBank(animation.bank.GetHash());
        const uint32_t nameHash = HashStringNoCase(animation.name.c_str());
        AnimEntry* entry = bank ? Find(bank->entries, nameHash) : nullptr;
        if (!entry) continue;
        // Only facings that point into this file: another archive may have taken the others.
        for (int facing = 0; facing < kFacingCount; ++facing)
            if (entry->facings[facing] == &animation)
                entry->facings[facing] = NewestServing(bank->name.GetHash(), nameHash, facing);
        // Banks stay, even empty ones.
        if (entry->IsEmpty()) bank->entries.erase(bank->entries.begin() + (entry - bank->entries.data()));
    }

    if (AnimBuild* build = file.GetBuild()) {
        auto at = LowerBound(mBuilds, HashStringNoCase(build->name.c_str()));
        // A later archive may have taken the name over, in which case its build must stay.
        if (at != mBuilds.end() && at->build == build) {
            // The name is erased only when no remaining archive has such a build; otherwise the
            // entry keeps its place and only the pointer changes.
            if (AnimBuild* other = NewestBuild(at->name.GetHash()))
                at->build = other;
            else
                mBuilds.erase(at);
        }
    }
}

const Animation* AnimCatalogue::FindAnimation(HashedString bankName, HashedString animation, int facing) const {
    const AnimBank* bank = FindBank(bankName.GetHash());
    if (!bank) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_ANIM, "Could not find anim bank [%s]", bankName.GetString());
        return nullptr;
    }
    const AnimEntry* entry = Find(bank->entries, animation.GetHash());
    if (!entry) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_ANIM, "Could not find anim [%s] in bank [%s]", animation.GetString(),
            bankName.GetString());
        return nullptr;
    }
    // A null from here means the animation exists but not for this facing, which is the one miss
    // that is not logged.
    return entry->GetFacing(facing);
}

// Suits callers for whom a missing build is normal, as FindBuild would log a warning.
bool AnimCatalogue::HasBuild(uint32_t hash) const { return Find(mBuilds, hash) != nullptr; }

AnimBuild* AnimCatalogue::FindBuild(HashedString build) const {
    const BuildEntry* entry = Find(mBuilds, build.GetHash());
    if (!entry) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_ANIM, "Could not find anim build %s", build.GetString());
        return nullptr;
    }
    return entry->build;
}
