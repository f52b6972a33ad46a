/*
 * Collects the skin rules and answers whether a per-user hash belongs to a name. Each input goes
 * both into a lookup table and, tagged, onto the digest text, so the order of the calls changes
 * what Sign hashes. Inputs come first, then Sign, then acceptance, after which the changing
 * methods return at once. The tables keep unmasked name sums, so a query adds a user id without
 * hashing the names again.
 */
#include "networklib/inventory/skinsdataset.h"

#include "networklib/inventory/skinhash.h"
#include "util/sha256.h"

void SkinsDataset::AddRestrictedBuild(const std::string& build, const std::string& item, bool handshakeExcluded) {
    if (mAccepted) return;
    mDigest.append("arbfl").append(build).append(item).append(handshakeExcluded ? "true" : "false");
    RestrictedItem entry{HashedString(), item, skinhash::Continue(skinhash::kSeed, item)};
    entry.name.InitRegistered(item.c_str());
    mRestrictedBuilds[HashStringNoCase(build)].push_back(entry);
    if (handshakeExcluded) mHandshakeExcluded.push_back(entry.name);
}

void SkinsDataset::AddSkinSet(const std::string& set, int32_t alternative, const std::string& item) {
    if (mAccepted) return;
    mDigest.append("assi").append(set).append(std::to_string(alternative)).append(item);
    SkinSet& entry = mSkinSets[HashStringNoCase(set)];
    // Its derived inventory entry carries the set's name.
    if (entry.name.GetHash() == 0) entry.name.InitRegistered(set.c_str());
    // Repeated calls build up one set: items A and B under alternative 1 and C under 2 give {1:
    // [A, B], 2: [C]}.
    entry.alternatives[alternative].push_back(HashStringNoCase(item));
}

void SkinsDataset::AddSkinLink(const std::string& item, const std::string& target) {
    if (mAccepted) return;
    mDigest.append("asli").append(item).append(target);
    const uint32_t key = HashStringNoCase(item);
    auto [link, added] = mLinks.try_emplace(key);
    // The item had a link already. Its pair under the former target must go, or IsSkinHashValid
    // would still accept the item's hash for that target. Several items can share a target, so the
    // pair is found by its value.
    if (!added) {
        auto [first, last] = mLinkedTo.equal_range(link->second.target.GetHash());
        for (auto at = first; at != last; ++at) {
            if (at->second == key) {
                mLinkedTo.erase(at);
                break;
            }
        }
    }
    link->second = Link{HashedString(target), skinhash::Continue(skinhash::kSeed, item),
                        skinhash::Continue(skinhash::kSeed, target)};
    mLinkedTo.emplace(link->second.target.GetHash(), key);
}

void SkinsDataset::AppendDigest(std::string_view text) {
    if (!mAccepted) mDigest.append(text);
}

void SkinsDataset::Sign(const std::string& signature) {
    if (mAccepted) return;
    // An input added after this would be appended to the hexadecimal hash instead of being hashed
    // with the rest.
    mDigest = SHA256().HashText(mDigest);
    mSignature = signature;
}

void SkinsDataset::Clear() {
    if (mAccepted) return;
    mDigest.clear();
    mSignature.clear();
    mRestrictedBuilds.clear();
    mHandshakeExcluded.clear();
    mSkinSets.clear();
    mLinks.clear();
    mLinkedTo.clear();
}

bool SkinsDataset::IsSkinHashValid(uint32_t hash, std::string_view name, std::string_view userId) const {
    // An empty id gives a scale of 1 and a tail of 0, so a plain name hash, which names no owner,
    // would pass.
    if (userId.empty()) return false;
    const UserSkinHasher hasher(userId);
    if (hasher.FromNameSum(skinhash::Continue(skinhash::kSeed, name)) == hash) return true;
    const uint32_t key = HashStringNoCase(name);
    auto link = mLinks.find(key);
    if (link != mLinks.end() && hasher.FromNameSum(link->second.targetSum) == hash) return true;
    auto [first, last] = mLinkedTo.equal_range(key);
    // Every pair in mLinkedTo has its entry in mLinks, since both are filled and cleared together,
    // so at() finds it.
    for (auto at = first; at != last; ++at)
        if (hasher.FromNameSum(mLinks.at(at->second).itemSum) == hash) return true;
    return false;
}

// The pointer leads into the build's vector: a later AddRestrictedBuild for that build or a Clear
// can invalidate it, until acceptance turns both into no-ops.
const SkinsDataset::RestrictedItem* SkinsDataset::FindRestrictedBuildItem(uint32_t hash, uint32_t build,
                                                                          std::string_view userId) const {
    auto items = mRestrictedBuilds.find(build);
    if (items == mRestrictedBuilds.end()) return nullptr;
    const UserSkinHasher hasher(userId);
    for (const RestrictedItem& item : items->second)
        if (hasher.FromNameSum(item.nameSum) == hash) return &item;
    return nullptr;
}
