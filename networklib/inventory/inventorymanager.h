#pragma once
// The player's cosmetic inventory: the items the item service says the local user holds, the
// three currency balances, the skins dataset the scripts feed in at start-up (restricted builds,
// skin sets, skin links, emoji), the event status of the seasonal events and, on a server, the
// owned types and vanity items of every connected client. It talks to the item service over two
// endpoints (kind 1 parallel, kind 2 retrying) and keeps an offline copy of the item list and of
// the prices in the client-save folder.
//
// The game object makes the process's one manager and installs it. Everything runs on the thread
// of the game update, which also receives the web and storage completions: there is no lock.
// The network manager is reached through the online services' OnlineNetwork, the account through
// GetAccountClient, the gifts and prices through ItemDropManager and ItemPurchaseManager.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "networklib/inventory/clientrequestcaps.h"
#include "networklib/inventory/emojitable.h"
#include "networklib/inventory/inventoryitem.h"
#include "networklib/inventory/itemservice.h"
#include "networklib/inventory/skinsdataset.h"
#include "networklib/inventory/typelist.h"
#include "simlib/inventoryservice.h"

namespace RakNet {
class BitStream;
}

class cInventoryManager : public InventoryService {
public:
    // Progress of the item-list download (0 idle).
    enum Progress : int32_t {
        kIdle = 0,
        kSkinsAndPrices = 1,
        kEventStatus = 2,
        kDailyGift = 4,
        kPendingKeyValues = 5,
        kKeyValueStores = 6,
        kItemList = 7
    };
    // (user value, success): the answer to GetEventStatus.
    using EventStatusCallback = void (*)(void* user, bool success);
    // (the ValidateItems answer, the user id it was asked for).
    using ValidateItemsCompletion = std::function<void(const WebAnswer& answer, const std::string& userId)>;

    static constexpr const char* kItemCacheFile = "inventory_cache_prod";
    static constexpr const char* kItemCacheCheckFile = "inventory_cache_prod_sig";
    static constexpr const char* kPricingCacheFile = "pricing_cache";
    // The 45 free items: every player owns them, as derived entries of every list.
    const std::vector<HashedString>& GetFreeItems() const { return mFreeItems; }

    cInventoryManager();
    ~cInventoryManager() override;
    cInventoryManager(const cInventoryManager&) = delete;
    cInventoryManager& operator=(const cInventoryManager&) = delete;

    // --- Clients of a server (inventorymanager.cpp) -------------------------------------------
    // Makes (or empties) the user's item and vanity lists; with fromLocal set, when the user has
    // none yet, fills them from the local inventory (the host's own user). Nothing for an empty id.
    void CreateClientRecords(const std::string& userId, bool fromLocal);
    void RemoveClient(const std::string& userId);
    // Null without records. Owned types ascending.
    const TypeList* GetClientItems(const std::string& userId) const;
    const std::vector<HashedString>* GetClientVanityItems(const std::string& userId) const;
    // Nothing for a user without records.
    void AddClientItem(const std::string& userId, HashedString itemType);
    // The vanity items the client's inventory named; nothing for a user without records.
    void SetClientVanityItems(const std::string& userId, std::vector<HashedString> vanity);
    // Replaces the list with the user's vanity items when the user has records.
    void CopyClientVanityItems(const std::string& userId, std::vector<HashedString>& vanity) const;

    // --- Local item list (inventorymanager.cpp) -----------------------------------------------
    // Appends a copy when its id is 0 or no entry has that id.
    void AddItem(const InventoryItem& item);
    // Erases the first entry with that id.
    void RemoveItem(uint64_t itemId);
    // The first entry of context 6; null when none (valid until the list changes).
    const InventoryItem* GetAutoBoxItem() const;
    const std::vector<InventoryItem>& GetItems() const { return mItems; }
    // Filled copies: opened entries in list order; unopened ones, and unopened entitlements,
    // last first.
    void GetOwnedItems(std::vector<InventoryItem>& out) const;
    void GetUnopenedItems(std::vector<InventoryItem>& out) const;
    void GetUnopenedEntitlementItems(std::vector<InventoryItem>& out) const;

    int32_t GetCurrencyAmount() const { return mSkeins; }
    int32_t GetVirtualIAPCurrencyAmount() const { return mRivets; }
    int32_t GetOrvuPointsAmount() const { return mPoints; }
    void SetCurrencyAmount(int32_t amount) { mSkeins = amount; }
    void SetVirtualIAPCurrencyAmount(int32_t amount) { mRivets = amount; }
    void SetOrvuPointsAmount(int32_t amount) { mPoints = amount; }

    // The session id of a saved player the server is re-creating, until its spawn ends.
    void SetSpawnSessionId(const std::string& sessionId) { mSpawnSessionId = sessionId; }
    void ClearSpawnSessionId() { mSpawnSessionId.clear(); }
    const std::string& GetSpawnSessionId() const { return mSpawnSessionId; }

    // --- Item-list download (inventorymanager_download.cpp) -----------------------------------
    // The flow: skins signature, prices, event status, daily gift, item list.
    void StartGetAllItems();
    // Ends the flow: its late answers change nothing.
    void CancelGetAllItems();
    // Processes the cached item list as it is (no check hash, list not emptied first).
    void ForceLoadOfflineCache();
    bool IsDownloadingAllItems() const { return mDownloading; }
    int32_t GetProgress() const { return mProgress; }
    bool HasDownloaded() const { return mDownloaded; }
    // An item-list answer into the local inventory (userId null) or a client's records
    // (inventorymanager_itemlist.cpp); true when the items were taken.
    bool ProcessItemList(const std::string& text, bool succeeded, int32_t status, const std::string* userId,
                         bool appending);
    // The cached answer: the offline user id inserted as the last member, when the text has a
    // closing brace.
    static std::string WithOfflineUserId(const std::string& answer, const std::string& offlineUserId);

    // --- Skins dataset, ownership and skins (inventorymanager_ownership.cpp) --------------------
    void AddRestrictedBuildFromLua(const std::string& build, const std::string& item, bool handshakeExcluded);
    void AddSkinSetInput(const std::string& set, int32_t alternative, const std::string& item);
    void AddSkinLinkInput(const std::string& item, const std::string& target);
    // The emoji's digest part and its table entry.
    void AddEmoji(const std::string& item, const std::string& name, const std::string& text);
    void ValidateWithSignature(const std::string& signature);
    // Empties the dataset and the emoji table unless the dataset was accepted.
    void ClearSkinsDataset();
    const SkinsDataset& GetSkinsDataset() const { return mSkins; }

    // The local player: an opened entry of the type, or of a type it links to.
    bool OwnsItem(HashedString item) const;
    // A client on a server: false without records; true for the empty name.
    bool CheckOwnership(const std::string& userId, HashedString item) const;
    // OwnsItem with the greatest modified time of the opened entries found (0 when not owned).
    bool CheckOwnershipGetLatest(HashedString item, float& modified) const;
    bool HasHashedKey(HashedString build) const override { return mSkins.HasRestrictedBuild(build.GetHash()); }
    // Whether the user may play the name (a character): true unless it is linked to an item the
    // user does not own. Answered by the installed manager; without one nothing is linked.
    static bool CheckOwnershipViaLink(const std::string& userId, uint32_t nameHash);

    static uint32_t HashItemForUser(const std::string& name, const std::string& userId);
    uint32_t HashItemForLocalUser(const char* itemName) override;
    bool IsSkinHashValid(int64_t skinId, const char* name, const std::string& userId) override;
    bool IsSkinHashValidForLocalUser(int64_t skinId, const char* name);
    HashedString FindRestrictedBuildItem(int64_t skinId, HashedString build, const std::string* userId) override;

    // The derived entries again: completed skin sets and the free items.
    void RebuildDerivedItems();
    // The same for a client's types (the user's own list when none is given).
    void RebuildClientDerivedItems(const std::string& userId, TypeList* list = nullptr);
    void SetLocalVanityItems(const std::vector<HashedString>& items) { mVanityItems = items; }
    const std::vector<HashedString>& GetLocalVanityItems() const { return mVanityItems; }

    // --- Checks of items and of the dataset (inventorymanager_validation.cpp) -------------------
    // Asks the item service which of the ids belong to the user.
    void ValidateItems(const std::string& userId, const std::vector<uint64_t>& itemIds,
                       ValidateItemsCompletion completion);
    // The same for a client's claims, within the caps of what clients may have asked at once
    // (admission: the claims of the user's join, which the cap on all requests does not hold
    // back); false, with the request not made, when a cap is reached.
    bool ValidateClientItems(const std::string& userId, const std::vector<uint64_t>& itemIds,
                             ValidateItemsCompletion completion, bool admission);
    // Validations of clients' items in flight at once, at most.
    static constexpr size_t kClientValidationsInAll = 16;
    size_t GetClientValidationsInFlight() const { return mClientValidations.InFlight(); }
    // The admission of a joining client, as a ValidateItems completion: its records from the
    // answer, vanity items it does not own dropped, then its event level; the connection is
    // completed once whatever the answers.
    void AdmitValidatedClient(const WebAnswer& answer, const std::string& userId);
    // The offline admission: the known types are taken as they are.
    void ValidateItemsOffline(const std::string& userId, const std::vector<HashedString>& itemTypes);
    void ReportUnknownItemType(const std::string& typeName);
    // The first step of the download: the dataset's signature to the item service.
    void ValidateSkinsSignature();

    // --- Prices and currencies (inventorymanager_pricing.cpp) ---------------------------------
    // The pricing answer into the purchase manager; hash (when given) gets its "PricingHash".
    bool ParsePricingInfo(const std::string& text, int64_t* hash);
    // The three balances from an answer's "CurrencyMap"; false when one is malformed.
    bool ParseCurrencyMap(const json_t* answer);

    // --- Opened items, daily gift, emoji (inventorymanager_opened.cpp) ------------------------
    void SetItemOpened(uint64_t itemId, bool notify);
    void RequestDailyGift();
    const EmojiTable& GetEmojiTable() const { return mEmoji; }
    // Shows or hides the line's emoji by whether the sender owns them.
    void FilterChatEmoji(const std::string& senderUserId, std::string& line) const;

    // --- Game events (inventorymanager_events.cpp) --------------------------------------------
    // Answers at once when the event's status is known, else asks the item service.
    void GetEventStatus(const std::string& eventName, EventStatusCallback callback, void* user);
    // Sends GetStatus for the local account ("none" is recorded at once without a name).
    void RequestEventStatus(const std::string& eventName);
    void StoreEventStatus(bool success, HashedString event, int32_t level, int32_t experience);
    void ClearEventStatusCallback() { mEventStatusCallback = {}; }
    // Outside a network game the item drops start afresh: keys and receipts not sent are
    // forgotten and the heartbeat counts from 0 (nothing while a game holds them).
    void ResetItemDropsIfIdle();
    int32_t GetWXP(HashedString event) const;
    int32_t GetEventLevel(HashedString event) const;
    bool IsAchievementUnlocked(HashedString event, HashedString achievement) const;
    void SetAchievementTempUnlocked(HashedString event, HashedString achievement);
    void GetAllUnlockedAchievements(HashedString event, std::vector<HashedString>& out) const;
    // The host's check of a joining client's event level; completes its connection.
    void ValidateClientEventLevel(const std::string& userId);

    // --- Inventory between machines (inventorymanager_handshake.cpp) ---------------------------
    // The limits of every form: items of a list, vanity items.
    static constexpr uint16_t kMaxSerializedItems = 3000;
    static constexpr uint8_t kMaxSerializedVanity = 2;
    // (success): how a client's appended items ended; TheItems listens while it exists.
    using AppendedListener = std::function<void(bool success)>;

    // The client's answer to the host's inventory request: the online bit, then the item ids
    // (online) or the opened types (offline), then the vanity items.
    void SerializeHandshakeInventory(RakNet::BitStream& out) const;
    // The host's reading of it. True when the client's checks have started: the client is admitted
    // when they complete. False refuses the client.
    bool DeserializeInventory(const std::string& userId, RakNet::BitStream& in);
    // What a handshake inventory claims (after its first bit, which must say online as this host).
    struct HandshakeClaims {
        std::vector<uint64_t> itemIds;        // online
        std::vector<HashedString> itemTypes;  // offline
        std::vector<HashedString> vanity;
    };
    // False for a stream that must be refused.
    static bool ReadHandshakeClaims(RakNet::BitStream& in, bool online, HandshakeClaims& claims);

    // A client: items gained during play go to the host for checking (the host playing adds its
    // own at once).
    void SendAppendedInventory(const std::vector<InventoryItem>& appended);
    // False when nothing was written (offline, or nothing left after filtering).
    bool SerializeAppendItems(const std::vector<InventoryItem>& appended, RakNet::BitStream& out) const;
    // The host: items a client appended to its inventory (ID_GLR_APPEND_CLIENT_INVENTORY's payload).
    void DeserializeAppendItems(const std::string& userId, RakNet::BitStream& in);
    // The host's answer to those items.
    void NotifyInventoryAppended(const std::string& userId, bool success);
    // A client: the host's answer to its appended items.
    void OnInventoryAppendedNotified(bool success);
    void SetAppendedListener(AppendedListener listener) { mAppendedListener = std::move(listener); }
    // The answer's form (ID_GLR_NOTIFY_INVENTORY_APPENDED's payload): success unless one more bit
    // follows and it is 1.
    static bool ReadInventoryAppendedResult(RakNet::BitStream& in);

    // The checked inventory of a player leaving for another world of the cluster, and its reading
    // by the world it arrives in (false leaves the user's lists empty).
    void SerializeInventory(const std::string& userId, RakNet::BitStream& out) const;
    bool DeserializeShardInventory(const std::string& userId, RakNet::BitStream& in);

    // --- Key-value stores of the item service (inventorymanager_keyvalues.cpp) ------------------
    enum KeyValueStore : int32_t { kCookBook = 0, kPlantRegistry, kGenericKV, kSkillTree, kKeyValueStoreCount };
    static constexpr size_t kMaxKeyValueLength = 2048;
    static constexpr const char* kPendingKeyValuesFile = "pending_keyvalues_prod";
    static constexpr const char* kPendingKeyValuesSignatureFile = "pending_keyvalues_prod_sig";
    // Event name to key to value: writes made without a session, uploaded at the next download.
    using PendingKeyValues = std::map<std::string, std::map<std::string, std::string>>;
    // The store's name at the item service and its cache file.
    static const char* KeyValueStoreName(KeyValueStore store);
    static const char* KeyValueCacheFile(KeyValueStore store);

    // Registers a key every store accepts; part of the skins dataset, so frozen once accepted.
    void MarkKeyUnlocked(const std::string& key);
    void SetCookBookValue(const std::string& key, const std::string& value) { SetStorageValue(key, value, kCookBook); }
    void SetPlantRegistryValue(const std::string& key, const std::string& value) {
        SetStorageValue(key, value, kPlantRegistry);
    }
    void SetGenericKVValue(const std::string& key, const std::string& value) { SetStorageValue(key, value, kGenericKV); }
    void SetSkillTreeValue(const std::string& key, const std::string& value) { SetStorageValue(key, value, kSkillTree); }
    // Sends the value (one write per store on the wire, the rest queued), or keeps it pending
    // while there is no session.
    void SetStorageValue(const std::string& key, const std::string& value, KeyValueStore store);
    const std::map<std::string, std::string>& GetStoreValues(KeyValueStore store) const { return mStores[store].values; }
    int32_t GetStoreRevision(KeyValueStore store) const { return mStores[store].revision; }
    const PendingKeyValues& GetPendingKeyValues() const { return mPendingKeyValues; }
    // Merges the store's part of a KeyValuesGetMulti answer; true when the store was brought up to
    // date from the text (its cache is then rewritten).
    bool ProcessStorageData(const std::string& text, KeyValueStore store);
    // The pending file's signature: 0 to 0x7FFFFFFF.
    static int32_t PendingKeyValuesSignature(const std::string& text, const std::string& offlineUserId);

private:
    struct KeyValueStoreState {
        std::map<std::string, std::string> values;
        int32_t revision = 0;
        bool inFlight = false;
        std::deque<std::pair<std::string, std::string>> queue;
        // Retrying, one request at a time: each store has at most one write on the wire.
        std::unique_ptr<ItemService> writer;
    };
    // Null when no entry passes the key and length checks.
    json_t* BuildKeyValueEvents(const PendingKeyValues& pending) const;
    // False when nothing was sent (no session, or no entry passed the checks).
    bool SendKeyValuesSetMulti(const PendingKeyValues& pending);
    void OnKeyValuesSetMulti(const WebAnswer& answer);
    void SavePendingKeyValues();
    void LoadPendingKeyValues();
    void RefreshKeyValues();
    void SendKeyValuesGetMulti();
    void OnKeyValuesGetMulti(const WebAnswer& answer);
    bool EraseClientFile(const char* name) const;

    struct ClientRecord {
        TypeList items;
        std::vector<HashedString> vanity;
    };

    ClientRecord* FindClient(const std::string& userId);
    const ClientRecord* FindClient(const std::string& userId) const;
    // The local list changed: the owned-type index is made again when next asked.
    void LocalItemsChanged() { mOwnedIndexValid = false; }
    const TypeList& OwnedLocalTypes() const;
    // Ownership as a client's list answers it: the empty name is owned, links are followed.
    bool ListOwns(const TypeList& owned, uint32_t item) const;
    // Sends on the parallel endpoint a request whose answer belongs to the running download:
    // the answer is dropped once that download was cancelled or another began.
    void PostForFlow(ItemService& service, const std::string& path, json_t* body,
                     void (cInventoryManager::*handler)(const WebAnswer&));
    bool IsCurrentFlow(uint32_t flow) const { return flow == mFlow && !mCancelled; }
    void EndFlow();

    // The download's steps.
    void StartPricing();
    void OnSkinsSignatureChecked(const WebAnswer& answer);
    void OnPricingInfoReceived(const WebAnswer& answer);
    void OnDailyGiftReceived(const WebAnswer& answer);
    void StartItemList();
    void OnAllItemsReceived(const WebAnswer& answer);
    void StoreItemCache(const std::string& answer);
    bool ReadClientFile(const char* name, std::string& text) const;
    bool WriteClientFile(const char* name, const std::string& text) const;

    void SendEventStatusRequest(const std::string& token, const std::string& eventName, bool flowOwned);
    void OnEventStatusReceived(const WebAnswer& answer, HashedString event, bool flowOwned);
    void RecordEventStatus(bool flowOwned, bool success, HashedString event, int32_t level, int32_t experience);
    void OnClientEventStatusReceived(const WebAnswer& answer, const std::string& userId);
    bool TakeItemListEntries(const JsonDocument& answer, const std::string* userId, bool appending);

    // The download flow.
    bool mCancelled = false;
    bool mDownloading = false;
    int32_t mProgress = kIdle;
    bool mDownloaded = false;
    // Counts the downloads started: answers carry the count of theirs.
    uint32_t mFlow = 0;

    std::vector<InventoryItem> mItems;
    std::vector<HashedString> mVanityItems;
    int32_t mSkeins = 0;
    int32_t mRivets = 0;
    int32_t mPoints = 0;
    mutable TypeList mOwnedIndex;
    mutable bool mOwnedIndexValid = false;

    // Game events.
    std::map<HashedString, int32_t> mEventLevels;
    std::map<HashedString, int32_t> mEventExperience;
    std::map<uint32_t, std::vector<HashedString>> mAchievements;
    struct {
        EventStatusCallback callback = nullptr;
        void* user = nullptr;
    } mEventStatusCallback;
    // The event status asked now is the download's.
    bool mFlowOwnsEventStatus = false;

    SkinsDataset mSkins;
    std::vector<HashedString> mFreeItems;
    std::unordered_map<std::string, ClientRecord> mClients;
    std::string mSpawnSessionId;
    EmojiTable mEmoji;
    AppendedListener mAppendedListener;

    // Key-value stores.
    std::array<KeyValueStoreState, kKeyValueStoreCount> mStores;
    std::map<HashedString, bool> mSupportedKeys;
    PendingKeyValues mPendingKeyValues;
    int32_t mCacheLoadIndex = -1;

    ClientRequestCaps mClientValidations{kClientValidationsInAll};

    // Declared last: destroyed first, cancelling what is in flight.
    std::unique_ptr<ItemService> mItemService;
    std::unique_ptr<ItemService> mRetryingItemService;
};

// Null until the game object installs its manager.
cInventoryManager* GetInventoryManager();
// Also installs it as the simulation's inventory service and as the account's item-list
// download; null takes them away.
void InstallInventoryManager(cInventoryManager* manager);
