/*
 * Keeps the process's manager pointer and the manager's basic lists: the local player's entries
 * and, on a server, one record per client. Local entries arrive through AddItem and leave through
 * RemoveItem, and both mark the index of owned types as stale; OwnedLocalTypes rebuilds it when
 * next asked. Whether an entry is opened decides its path: opened ones count as owned, the others
 * are listed as unopened or, for the host's own user online, handed to the item drops as gifts.
 * Pointers returned from these lists hold only until the list or record changes.
 */
#include "networklib/inventory/inventorymanager.h"

#include <algorithm>
#include <atomic>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/web/onlinenetwork.h"

namespace {
std::atomic<cInventoryManager*> gInventoryManager{nullptr};
}  // namespace

cInventoryManager* GetInventoryManager() { return gInventoryManager.load(std::memory_order_acquire); }

// The pointer and the download callback hold the manager without owning it, so null has to be
// installed before the manager is destroyed. The release store pairs with the acquire load above:
// a reader that gets the new pointer also sees the finished object.
void InstallInventoryManager(cInventoryManager* manager) {
    gInventoryManager.store(manager, std::memory_order_release);
    InstallInventoryService(manager);
    if (manager)
        GetAccountClient().SetItemListDownload([manager] { manager->StartGetAllItems(); });
    else
        GetAccountClient().SetItemListDownload(nullptr);
}

cInventoryManager::cInventoryManager() {
    // Registered, so that the scripts get their names back.
    for (const char* theme : {"war", "doll", "festive", "nature", "robot", "formal", "ice", "victorian", "beast"}) {
        // Nine themes with five parts each give the 45 free items, from bellox_horn_war to
        // bellox_tail_beast.
        for (const char* part : {"horn", "head", "feet", "body", "tail"}) {
            HashedString name;
            name.InitRegistered((std::string("bellox_") + part + "_" + theme).c_str());
            mFreeItems.push_back(name);
        }
    }
    mItemService = std::make_unique<ItemService>(1);
    mRetryingItemService = std::make_unique<ItemService>(2);
}

cInventoryManager::~cInventoryManager() {
    // The endpoints first: nothing they still carry may complete into a half-destroyed manager.
    for (KeyValueStoreState& store : mStores) store.writer.reset();
    mRetryingItemService.reset();
    mItemService.reset();
}

// --- Clients of a server -----------------------------------------------------------------------

cInventoryManager::ClientRecord* cInventoryManager::FindClient(const std::string& userId) {
    auto found = mClients.find(userId);
    return found == mClients.end() ? nullptr : &found->second;
}

const cInventoryManager::ClientRecord* cInventoryManager::FindClient(const std::string& userId) const {
    auto found = mClients.find(userId);
    return found == mClients.end() ? nullptr : &found->second;
}

void cInventoryManager::CreateClientRecords(const std::string& userId, bool fromLocal) {
    // A second local call keeps the existing record, while a call with fromLocal false empties it
    // and stops after that.
    if (userId.empty() || (fromLocal && mClients.count(userId))) return;
    ClientRecord& record = mClients[userId];
    record.items.Clear();
    record.vanity.clear();
    if (!fromLocal) return;
    const bool online = GetOnlineNetwork().IsOnlineMode();
    ItemDropManager* drops = ItemDropManager::Get();
    std::vector<uint32_t> opened;
    for (const InventoryItem& item : mItems) {
        if (item.IsOpened())
            opened.push_back(item.itemType.GetHash());
        else if (online && drops)
            drops->AddGiftItem(userId, item.itemId, item.itemType);
    }
    record.items.InsertAll(opened);
    record.vanity = mVanityItems;
}

void cInventoryManager::RemoveClient(const std::string& userId) { mClients.erase(userId); }

const TypeList* cInventoryManager::GetClientItems(const std::string& userId) const {
    const ClientRecord* record = FindClient(userId);
    return record ? &record->items : nullptr;
}

const std::vector<HashedString>* cInventoryManager::GetClientVanityItems(const std::string& userId) const {
    const ClientRecord* record = FindClient(userId);
    return record ? &record->vanity : nullptr;
}

void cInventoryManager::AddClientItem(const std::string& userId, HashedString itemType) {
    if (ClientRecord* record = FindClient(userId)) record->items.Insert(itemType.GetHash());
}

void cInventoryManager::SetClientVanityItems(const std::string& userId, std::vector<HashedString> vanity) {
    if (ClientRecord* record = FindClient(userId)) record->vanity = std::move(vanity);
}

void cInventoryManager::CopyClientVanityItems(const std::string& userId, std::vector<HashedString>& vanity) const {
    if (const ClientRecord* record = FindClient(userId)) vanity = record->vanity;
}

// --- Local item list -----------------------------------------------------------------------------

void cInventoryManager::AddItem(const InventoryItem& item) {
    // Id 0 is shared by the entries the manager makes itself, so it is exempt from the duplicate
    // test; otherwise just one of them could be held.
    if (item.itemId != 0 && std::any_of(mItems.begin(), mItems.end(),
                                        [&](const InventoryItem& held) { return held.itemId == item.itemId; }))
        return;
    mItems.push_back(item);
    LocalItemsChanged();
}

void cInventoryManager::RemoveItem(uint64_t itemId) {
    auto found = std::find_if(mItems.begin(), mItems.end(),
                              [itemId](const InventoryItem& held) { return held.itemId == itemId; });
    if (found == mItems.end()) return;
    mItems.erase(found);
    LocalItemsChanged();
}

const InventoryItem* cInventoryManager::GetAutoBoxItem() const {
    for (const InventoryItem& item : mItems)
        if (item.context == InventoryItem::kAutoBox) return &item;
    return nullptr;
}

void cInventoryManager::GetOwnedItems(std::vector<InventoryItem>& out) const {
    out.clear();
    for (const InventoryItem& item : mItems)
        if (item.IsOpened()) out.push_back(item);
}

void cInventoryManager::GetUnopenedItems(std::vector<InventoryItem>& out) const {
    out.clear();
    // AddItem appends, so walking backwards puts the latest entry first. Entitlements and auto
    // boxes count as unopened and appear here too.
    for (auto item = mItems.rbegin(); item != mItems.rend(); ++item)
        if (!item->IsOpened()) out.push_back(*item);
}

void cInventoryManager::GetUnopenedEntitlementItems(std::vector<InventoryItem>& out) const {
    out.clear();
    for (auto item = mItems.rbegin(); item != mItems.rend(); ++item)
        if (item->context == InventoryItem::kEntitlement) out.push_back(*item);
}

// Builds the index on demand, which is why it is mutable in a const method. Code that changes
// mItems or an entry's context must call LocalItemsChanged, or this keeps answering from the old
// list.
const TypeList& cInventoryManager::OwnedLocalTypes() const {
    if (!mOwnedIndexValid) {
        std::vector<uint32_t> opened;
        for (const InventoryItem& item : mItems)
            if (item.IsOpened()) opened.push_back(item.itemType.GetHash());
        mOwnedIndex.Clear();
        mOwnedIndex.InsertAll(opened);
        mOwnedIndexValid = true;
    }
    return mOwnedIndex;
}

void cInventoryManager::ResetItemDropsIfIdle() {
    if (GetOnlineNetwork().IsInNetworkGame()) return;
    if (ItemDropManager* drops = ItemDropManager::Get()) {
        drops->ClearPending();
        drops->ResetHeartbeat();
    }
}
