#pragma once
// The skins dataset the scripts build from the game data at start-up: which builds only the
// owners of certain items may use, which items form a set that is owned when all parts of one
// alternative are, and which item counts as another for ownership. Every input is also written
// into the digest text whose signature the item service checks; once it has accepted the
// signature the dataset is frozen for the rest of the run.
//
// Skin links may form cycles in bad game data: a chain that comes back to an item it visited
// ends there, as not owned.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/hashedstring.h"

class SkinsDataset {
public:
    struct RestrictedItem {
        HashedString name;  // registered, so that scripts get its text back
        std::string text;
        uint32_t nameSum;  // skinhash::Continue(kSeed, text)
    };
    struct SkinSet {
        HashedString name;
        // Alternative number to the item hashes of that alternative, ascending numbers.
        std::map<int32_t, std::vector<uint32_t>> alternatives;
    };

    // --- Inputs: each does nothing once the dataset is accepted -------------------------------
    void AddRestrictedBuild(const std::string& build, const std::string& item, bool handshakeExcluded);
    void AddSkinSet(const std::string& set, int32_t alternative, const std::string& item);
    void AddSkinLink(const std::string& item, const std::string& target);
    // The digest part of inputs kept elsewhere (emoji, storage keys).
    void AppendDigest(std::string_view text);
    // Replaces the digest by its SHA-256 in lower-case hexadecimal and keeps the signature.
    void Sign(const std::string& signature);
    // Empties everything, digest and signature included.
    void Clear();

    void Accept() { mAccepted = true; }
    bool IsAccepted() const { return mAccepted; }
    const std::string& GetDigest() const { return mDigest; }
    const std::string& GetSignature() const { return mSignature; }

    // --- Queries ----------------------------------------------------------------------------
    // Calls stop(item), then stop(target) along the item's chain of links, until it answers true
    // (then true) or the chain ends or comes back to a visited item (then false).
    template <class Stop>
    bool FollowLinks(uint32_t item, Stop stop) const {
        // Each step passes one link: more steps than links means an item came round again.
        for (size_t step = 0; step <= mLinks.size(); ++step) {
            if (stop(item)) return true;
            auto link = mLinks.find(item);
            if (link == mLinks.end()) return false;
            item = link->second.target.GetHash();
        }
        return false;
    }
    // The hash of the item the given one links to; 0 when it has no link.
    uint32_t GetLinkTarget(uint32_t item) const {
        auto link = mLinks.find(item);
        return link == mLinks.end() ? 0 : link->second.target.GetHash();
    }
    // Whether the hash is the user's per-user hash of the name, of the name's link target, or of
    // any item linked to the name. False without a user id.
    bool IsSkinHashValid(uint32_t hash, std::string_view name, std::string_view userId) const;
    // The first item listed for the build whose per-user hash for the user is the hash; null
    // when none is.
    const RestrictedItem* FindRestrictedBuildItem(uint32_t hash, uint32_t build, std::string_view userId) const;
    bool HasRestrictedBuild(uint32_t build) const { return mRestrictedBuilds.count(build) != 0; }
    const std::vector<HashedString>& GetHandshakeExcluded() const { return mHandshakeExcluded; }
    // Ascending set hashes.
    const std::map<uint32_t, SkinSet>& GetSkinSets() const { return mSkinSets; }
    size_t GetLinkCount() const { return mLinks.size(); }

private:
    struct Link {
        HashedString target;
        uint32_t itemSum;  // skinhash sums of the two texts
        uint32_t targetSum;
    };

    bool mAccepted = false;
    std::string mDigest;
    std::string mSignature;
    std::unordered_map<uint32_t, std::vector<RestrictedItem>> mRestrictedBuilds;
    std::vector<HashedString> mHandshakeExcluded;
    std::map<uint32_t, SkinSet> mSkinSets;
    std::unordered_map<uint32_t, Link> mLinks;
    // Target hash to the items linked to it.
    std::unordered_multimap<uint32_t, uint32_t> mLinkedTo;
};
