// The skins dataset's inputs, the ownership questions, the per-user skin hashes and the entries
// the manager derives for completed skin sets and the free items.
#include <algorithm>
#include <optional>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/skinhash.h"

// --- Dataset inputs ------------------------------------------------------------------------------

void cInventoryManager::AddRestrictedBuildFromLua(const std::string& build, const std::string& item,
                                                  bool handshakeExcluded) {
    mSkins.AddRestrictedBuild(build, item, handshakeExcluded);
}

void cInventoryManager::AddSkinSetInput(const std::string& set, int32_t alternative, const std::string& item) {
    mSkins.AddSkinSet(set, alternative, item);
}

void cInventoryManager::AddSkinLinkInput(const std::string& item, const std::string& target) {
    mSkins.AddSkinLink(item, target);
}

// Emoji count towards the digest that ValidateSkinsSignature sends, so the signature covers them
// as well. Once the dataset is accepted a call changes neither digest nor table.
void cInventoryManager::AddEmoji(const std::string& item, const std::string& name, const std::string& text) {
    if (mSkins.IsAccepted()) return;
    mSkins.AppendDigest("ae" + item + name + text);
    mEmoji.Set(name, text, HashedString(item));
}

void cInventoryManager::ValidateWithSignature(const std::string& signature) { mSkins.Sign(signature); }

// Does nothing once the dataset is accepted. Before that, the emoji and the supported keys go
// together with the skins, so that nothing of an unaccepted dataset stays behind.
void cInventoryManager::ClearSkinsDataset() {
    if (mSkins.IsAccepted()) return;
    mSkins.Clear();
    mEmoji.Clear();
    mSupportedKeys.clear();
}

// --- Ownership ---------------------------------------------------------------------------------

bool cInventoryManager::OwnsItem(HashedString item) const {
    const TypeList& owned = OwnedLocalTypes();
    return mSkins.FollowLinks(item.GetHash(), [&owned](uint32_t type) { return owned.Contains(type); });
}

bool cInventoryManager::ListOwns(const TypeList& owned, uint32_t item) const {
    // Type 0 counts as owned here, while OwnsItem asks the local set alone.
    return mSkins.FollowLinks(item, [&owned](uint32_t type) { return type == 0 || owned.Contains(type); });
}

// A user without a record owns nothing.
bool cInventoryManager::CheckOwnership(const std::string& userId, HashedString item) const {
    const ClientRecord* record = FindClient(userId);
    return record && ListOwns(record->items, item.GetHash());
}

// Gives the largest modified time among the opened entries of the type that matches: opened
// entries at 3.0 and 7.0 give 7.0. Unopened entries do not count, and when nothing matches
// modified is left at 0.
bool cInventoryManager::CheckOwnershipGetLatest(HashedString item, float& modified) const {
    modified = 0.0f;
    return mSkins.FollowLinks(item.GetHash(), [&](uint32_t type) {
        bool found = false;
        for (const InventoryItem& held : mItems) {
            if (!held.IsOpened() || held.itemType.GetHash() != type) continue;
            found = true;
            modified = std::max(modified, held.modified);
        }
        return found;
    });
}

// Restricts only names that have a link target: without a manager, or without a link, the answer
// is true.
bool cInventoryManager::CheckOwnershipViaLink(const std::string& userId, uint32_t nameHash) {
    const cInventoryManager* inventory = GetInventoryManager();
    if (!inventory) return true;
    const uint32_t linked = inventory->mSkins.GetLinkTarget(nameHash);
    return linked == 0 || inventory->CheckOwnership(userId, HashedString::FromHash(linked));
}

// --- Skin hashes -----------------------------------------------------------------------------------

uint32_t cInventoryManager::HashItemForUser(const std::string& name, const std::string& userId) {
    return ::HashItemForUser(name, userId);
}

uint32_t cInventoryManager::HashItemForLocalUser(const char* itemName) {
    return ::HashItemForUser(itemName ? itemName : "", GetAccountClient().GetUserID());
}

bool cInventoryManager::IsSkinHashValid(int64_t skinId, const char* name, const std::string& userId) {
    // Checked before the cast to 32 bits, which would drop the high bits: 4294967301 would
    // otherwise pass as skin 5.
    if (skinId < 0 || skinId > 0x7FFFFFFF) return false;
    return mSkins.IsSkinHashValid(static_cast<uint32_t>(skinId), name ? name : "", userId);
}

bool cInventoryManager::IsSkinHashValidForLocalUser(int64_t skinId, const char* name) {
    return IsSkinHashValid(skinId, name, GetAccountClient().GetUserID());
}

// A null userId means the local user. An id out of range and a skin that matches no restricted
// item both give an empty HashedString.
HashedString cInventoryManager::FindRestrictedBuildItem(int64_t skinId, HashedString build, const std::string* userId) {
    if (skinId < 0 || skinId > 0x7FFFFFFF) return HashedString();
    const std::string user = userId ? *userId : GetAccountClient().GetUserID();
    const SkinsDataset::RestrictedItem* item =
        mSkins.FindRestrictedBuildItem(static_cast<uint32_t>(skinId), build.GetHash(), user);
    return item ? item->name : HashedString();
}

// --- Derived entries ---------------------------------------------------------------------------

void cInventoryManager::RebuildDerivedItems() {
    // The old derived entries must go first. Left in, they would pile up with each call, and a
    // set's own entry would make the set look owned after one of its parts is gone.
    std::erase_if(mItems, [](const InventoryItem& item) { return item.derived && item.itemId == 0; });
    auto derived = [](HashedString type, float modified) {
        InventoryItem item;
        item.itemId = 0;
        item.itemType = type;
        item.modified = modified;
        item.context = InventoryItem::kOpened;
        item.derived = true;
        return item;
    };
    // The latest modified time of an opened entry of the type; none when there is no such entry.
    auto latestOpened = [this](uint32_t type) {
        // An optional keeps "no opened entry" apart from an opened entry whose time is 0.
        std::optional<float> latest;
        for (const InventoryItem& item : mItems)
            if (item.IsOpened() && item.itemType.GetHash() == type)
                latest = std::max(latest.value_or(item.modified), item.modified);
        return latest;
    };
    for (const auto& [setHash, set] : mSkins.GetSkinSets()) {
        // A set whose own item is held opened needs no derived entry. The lookup reads mItems as
        // it grows, so an entry derived for an earlier set can serve as a part of a later one.
        if (latestOpened(setHash)) continue;
        for (const auto& [number, parts] : set.alternatives) {
            std::optional<float> modified;
            bool complete = true;
            for (uint32_t part : parts) {
                const std::optional<float> latest = latestOpened(part);
                complete = latest.has_value();
                if (!complete) break;
                // The set takes the time of its newest part: with part A opened at 10 and 40 and
                // part B at 25, A gives 40 and B leaves it there.
                modified = std::max(modified.value_or(*latest), *latest);
            }
            if (!complete) continue;
            // An alternative without parts counts as complete and gets time 0.
            mItems.push_back(derived(set.name, modified.value_or(0.0f)));
            // The first complete alternative is enough; going on could add a second entry for the
            // same set.
            break;
        }
    }
    // Added after the sets are judged, so a derived free entry does not help to complete a set in
    // this pass.
    for (const HashedString& free : GetFreeItems()) mItems.push_back(derived(free, 0.0f));
    LocalItemsChanged();
}

// The counterpart for a client's type list, with no times kept. It works on the given list, or on
// the user's record when list is null, and does nothing for an unknown user. It only inserts, so a
// caller that replaces a client's items must clear the list first.
void cInventoryManager::RebuildClientDerivedItems(const std::string& userId, TypeList* list) {
    if (!list) {
        ClientRecord* record = FindClient(userId);
        if (!record) return;
        list = &record->items;
    }
    auto owns = [this, list](uint32_t item) { return ListOwns(*list, item); };
    for (const auto& [setHash, set] : mSkins.GetSkinSets()) {
        if (owns(setHash)) continue;
        for (const auto& [number, parts] : set.alternatives) {
            if (std::all_of(parts.begin(), parts.end(), owns)) {
                // Inserted into the list that owns reads, so a set completed here can count as a
                // part of a set visited later.
                list->Insert(setHash);
                break;
            }
        }
    }
    for (const HashedString& free : GetFreeItems()) list->Insert(free.GetHash());
}
