/*
 * Brings gifts from the item service into players' inventories. A playing client sends heartbeats;
 * a gift key in the answer is queued, passed to the host, and checked by the service. The host
 * then lists the gift for its user and notifies the client, which holds it unopened until OpenGift
 * moves it from the list into the client's recorded items. Queued keys and receipts each have
 * their own mutex and are emptied when sent, while the gift lists are used without a lock.
 * AddClient must come first, as gifts for a user without a list are not kept.
 */
#include "networklib/inventory/itemdropmanager.h"

#include <strings.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorylog.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itemservice.h"
#include "networklib/web/onlinenetwork.h"
#include "systemlib/logtext.h"
#include "systemlib/processflavour.h"
#include "transport/bitstream.h"

namespace {

constexpr const char* kGiftEvent = "ms_updategiftitems";

// A type the host or client can name: a hash 0 or one the name lookup does not know is nobody's.
bool IsNamedType(HashedString type) {
    return type.GetHash() != 0 && std::string_view(type.GetString()) != kHashTextUnknown;
}

bool HasGift(const std::vector<ItemDropManager::Gift>& list, uint64_t itemId) {
    return std::any_of(list.begin(), list.end(), [itemId](const ItemDropManager::Gift& gift) { return gift.itemId == itemId; });
}

// The gift notice's effect on the receiving client: the item joins the local inventory unopened.
void ListNotifiedGift(uint32_t hash, uint64_t itemId) {
    // Shared by the notice read from the network and by the host's own gifts, which need no
    // message. Without an inventory manager the gift is not added.
    const HashedString type = HashedString::FromHash(hash);
    if (!IsNamedType(type)) {
        INV_LOG("Error receiving inventory notification for unknown item type: %u", hash);
        return;
    }
    cInventoryManager* inventory = GetInventoryManager();
    if (!inventory) return;
    InventoryItem item;
    item.itemId = itemId;
    item.itemType = type;
    item.context = InventoryItem::kUnopened;
    inventory->AddItem(item);
}

}  // namespace

ItemDropManager::ItemDropManager() : mItemService(std::make_unique<ItemService>(3)) {}

// The answer callbacks hold a plain pointer to this object, so the service goes before the members
// they use.
ItemDropManager::~ItemDropManager() { mItemService.reset(); }

size_t ItemDropManager::GetPendingRequests() const { return mItemService->GetPendingCount(); }

// --- The client's heartbeat ------------------------------------------------------------------------

bool ItemDropManager::IsActive() const {
    const OnlineNetwork& network = GetOnlineNetwork();
    return GetAccountClient().IsLoggedIn() && network.IsInNetworkGame() && network.HasLocalPlayerForDrops();
}

// While the manager is inactive the heartbeat timer stands still and queued keys wait for the next
// active update.
void ItemDropManager::Update(float dt) {
    // The dedicated server plays no drops of its own; it checks its clients' keys as they come.
    if (IsDedicatedServer() || !IsActive()) return;
    SendItemDropHeartbeat(dt);
    std::vector<uint64_t> keys;
    {
        std::lock_guard lock(mKeysMutex);
        // Swapped out so that the lock is not held while sending. Keys queued meanwhile land in
        // the emptied list and go out with the next update.
        keys.swap(mReceiptKeys);
    }
    if (keys.empty()) return;
    OnlineNetwork& network = GetOnlineNetwork();
    if (network.IsServer()) {
        // A host's own keys: sent "to the host" they would reach every client instead.
        const std::string own = network.GetLocalUserID();
        {
            // This lock has its own block because SendGiftReceipts takes the same mutex.
            std::lock_guard lock(mReceiptsMutex);
            for (uint64_t key : keys) {
                const Receipt receipt{own, key};
                if (std::find(mReceipts.begin(), mReceipts.end(), receipt) == mReceipts.end())
                    mReceipts.push_back(receipt);
            }
        }
        SendGiftReceipts();
        return;
    }
    RakNet::BitStream stream;
    // No count is written: the host works it out from the message length, 64 bits a key, so
    // nothing else may be added to this stream.
    for (uint64_t key : keys) stream.Write(key);
    network.SendGiftReceipt(stream);
}

void ItemDropManager::SendItemDropHeartbeat(float dt) {
    mHeartbeatTimer += dt;
    if (mHeartbeatTimer < kHeartbeatSeconds) return;
    // The interval is subtracted rather than the timer zeroed, so time beyond it counts towards
    // the next beat: with an interval of 60, a timer at 60.5 goes on from 0.5. One call sends at
    // most one beat, however large dt is.
    mHeartbeatTimer -= kHeartbeatSeconds;
    // No drops while an item waits to be opened.
    if (const cInventoryManager* inventory = GetInventoryManager()) {
        std::vector<InventoryItem> unopened;
        inventory->GetUnopenedItems(unopened);
        // The timer is already reduced, so a beat held back here is lost, not sent as soon as the
        // item is opened.
        if (!unopened.empty()) return;
    }
    json_t* body = json_object();
    json_object_set_new(body, "Token", JsonString(GetAccountClient().GetClientToken()));
    mItemService->Post("clientitems/GLR/Tick", body, [this](const WebAnswer& answer) { OnHeartbeatAnswered(answer); });
}

void ItemDropManager::OnHeartbeatAnswered(const WebAnswer& answer) {
    if (!answer.Arrived()) {
        INV_LOG("[FAILED to send item tick heart beat %s:%i] %s", answer.succeeded ? "Success" : "Failure",
                answer.status, answer.body.c_str());
        return;
    }
    JsonDocument json(answer.body);
    if (!json.Parsed()) {
        INV_LOG("Error parsing JSON in SendItemDropHeartbeat_Complete");
        return;
    }
    const char* name;
    json_t* value;
    json_object_foreach(json.Root(), name, value) {
        // The members are walked because this name is matched without regard to case, which a
        // jansson lookup does not do. The first match settles the answer, whatever its value.
        if (strcasecmp(name, "GiftReceived") != 0) continue;
        const json_t* key = json.Get("Key");
        if (json_is_true(value) && json_is_integer(key))
            QueueGiftKey(static_cast<uint64_t>(json_integer_value(key)));
        return;
    }
}

// A key that is still waiting is not queued twice. Once Update has taken it, the same key can be
// queued again.
void ItemDropManager::QueueGiftKey(uint64_t key) {
    std::lock_guard lock(mKeysMutex);
    if (std::find(mReceiptKeys.begin(), mReceiptKeys.end(), key) == mReceiptKeys.end()) mReceiptKeys.push_back(key);
}

// --- The host's receipts -----------------------------------------------------------------------------

void ItemDropManager::OnGiftReceiptRequest(RakNet::BitStream& stream, const RakNet::RakNetGUID& sender) {
    OnlineNetwork& network = GetOnlineNetwork();
    if (!network.IsOnlineMode()) return;
    std::string userId;
    // The user is found from the connection the message came on, not from its content, so receipts
    // are filed only under the sender's own id.
    if (!network.FindReadyClient(sender, userId)) {
        INV_WARN("Error decoding gift receipt sender");
        return;
    }
    // Counted before anything is read: a message of more keys than an inventory holds is none a
    // client sends.
    const uint64_t keys = stream.GetNumberOfUnreadBits() / 64;
    if (keys > kMaxReceiptKeys) {
        INV_WARN("[Warning] Refused a gift receipt request of %llu keys from %s (at most %zu)",
                 static_cast<unsigned long long>(keys), LogText(userId).c_str(), kMaxReceiptKeys);
        return;
    }
    // Holds the user's place until the service answers. Ticket 0 means that no place was given,
    // and the message is dropped unread.
    const uint64_t ticket = mClientChecks.TryBegin(userId);
    if (ticket == 0) {
        INV_WARN("[Warning] Dropped a gift receipt request from %s: %s", LogText(userId).c_str(),
                 mClientChecks.IsInFlight(userId) ? "the user's last check is not answered yet"
                                                  : "too many checks are in flight");
        return;
    }
    size_t added = 0;
    {
        std::lock_guard lock(mReceiptsMutex);
        // Starts with the user's keys that already wait, so one insert catches repeats of those
        // and repeats within the message. With 7 waiting, a message of 7, 9, 9 adds only 9.
        std::unordered_set<uint64_t> waiting;
        for (const Receipt& receipt : mReceipts)
            if (receipt.userId == userId) waiting.insert(receipt.key);
        while (stream.GetNumberOfUnreadBits() != 0) {
            uint64_t key = 0;
            if (!stream.Read(key)) {
                INV_LOG("Error deserializing unverified gift receipt request");
                break;
            }
            if (waiting.insert(key).second) {
                mReceipts.push_back(Receipt{userId, key});
                ++added;
            }
        }
    }
    // Nothing to check: no request goes out for the user, whose place is free again.
    if (added == 0) mClientChecks.End(userId, ticket);
    // Called after the block above has released the mutex, which this call takes itself.
    SendGiftReceipts();
}

// Sends all waiting receipts, of whichever users, in one request.
void ItemDropManager::SendGiftReceipts() {
    std::lock_guard lock(mReceiptsMutex);
    if (mReceipts.empty()) return;
    // Sorting puts a user's receipts side by side, so comparing with the last entry of users is
    // enough to list each user once. B:1, A:2, B:3 becomes A:2, B:1, B:3 and gives A and B. The
    // stable sort keeps each user's keys in the order they came.
    std::stable_sort(mReceipts.begin(), mReceipts.end(),
                     [](const Receipt& a, const Receipt& b) { return a.userId < b.userId; });
    json_t* receipts = json_array();
    // Each user's place with the ticket it has now: the answer frees that one, not a newer one.
    std::vector<std::pair<std::string, uint64_t>> users;
    for (const Receipt& receipt : mReceipts) {
        json_t* entry = json_object();
        json_object_set_new(entry, "UserID", JsonString(receipt.userId));
        json_object_set_new(entry, "Key", json_integer(static_cast<json_int_t>(receipt.key)));
        json_array_append_new(receipts, entry);
        if (users.empty() || users.back().first != receipt.userId)
            users.emplace_back(receipt.userId, mClientChecks.Ticket(receipt.userId));
    }
    json_t* body = json_object();
    json_object_set_new(body, "Receipts", receipts);
    // A receipt whose check fails is not tried again.
    mReceipts.clear();
    mItemService->Post("clientitems/GLR/VerifyGiftingReceipt", body,
                       [this, users = std::move(users)](const WebAnswer& answer) {
                           // The users whose keys went out may ask again, whatever the answer.
                           for (const auto& [user, ticket] : users) mClientChecks.End(user, ticket);
                           OnVerifyGiftingReceiptComplete(answer);
                       });
}

// An answer that fails as a whole changes nothing, while a bad entry in a good one is skipped and
// the rest still count.
void ItemDropManager::OnVerifyGiftingReceiptComplete(const WebAnswer& answer) {
    JsonDocument json(answer.body);
    const json_t* items = json.Get("Items");
    if (!answer.Arrived() || !json.Parsed() || !json_is_true(json.Get("Success")) || !json_is_array(items)) return;
    OnlineNetwork& network = GetOnlineNetwork();
    // Left empty when this is not the server, which keeps the local branch below from being taken.
    const std::string own = network.IsServer() ? network.GetLocalUserID() : std::string();
    size_t index;
    const json_t* entry;
    json_array_foreach(items, index, entry) {
        const json_t* type = json_object_get(entry, "ItemType");
        const json_t* user = json_object_get(entry, "UserID");
        const json_t* id = json_object_get(entry, "ItemID");
        if (!json_is_true(json_object_get(entry, "Valid")) || !json_is_string(type) || !json_is_string(user) ||
            !json_is_integer(id))
            continue;
        const std::string userId = json_string_value(user);
        const uint64_t itemId = static_cast<uint64_t>(json_integer_value(id));
        const HashedString itemType(json_string_value(type));
        // Listed before the notice and the event go out, so the gift can be opened by the time the
        // client reacts. A user without a list gets no entry here.
        AddGiftItem(userId, itemId, itemType);
        if (!network.IsClientConnected(userId)) continue;
        // The notice goes out even for a gift listed already: the client may have missed it.
        if (!own.empty() && userId == own) {
            ListNotifiedGift(itemType.GetHash(), itemId);
        } else {
            RakNet::BitStream notice;
            // Hash first, then id: OnInventoryNotification reads them in this order, so the two
            // must change together.
            notice.Write(itemType.GetHash());
            notice.Write(itemId);
            network.SendInventoryNotification(userId, notice);
        }
        network.PushClientPlayerEvent(userId, kGiftEvent);
    }
}

// --- The client's gift notices ---------------------------------------------------------------------

void ItemDropManager::OnInventoryNotification(RakNet::BitStream& stream) {
    uint32_t hash = 0;
    uint64_t itemId = 0;
    // Both values must be read in full; a cut-off notice adds nothing.
    if (!stream.Read(hash) || !stream.Read(itemId)) {
        INV_LOG("Error deserializing inventory notification packet");
        return;
    }
    ListNotifiedGift(hash, itemId);
}

// --- Gift lists ------------------------------------------------------------------------------------

void ItemDropManager::AddClient(const std::string& userId, bool local) {
    if (userId.empty()) return;
    auto [gifts, added] = mGifts.try_emplace(userId);
    // A remote user who is added again starts with no gifts, while the local user keeps those
    // already listed.
    if (!added && !local) gifts->second.clear();
}

// A gift verified after this is not listed until AddClient is called for the user again.
void ItemDropManager::RemoveClient(const std::string& userId) { mGifts.erase(userId); }

void ItemDropManager::AddGiftItem(const std::string& userId, uint64_t itemId, HashedString itemType) {
    auto gifts = mGifts.find(userId);
    if (gifts == mGifts.end()) return;
    if (!HasGift(gifts->second, itemId)) gifts->second.push_back(Gift{itemType, itemId});
}

void ItemDropManager::ClearGifts(const std::string& userId) {
    auto gifts = mGifts.find(userId);
    if (gifts != mGifts.end()) gifts->second.clear();
}

// Takes the gift off the list and adds its type to the client's recorded items. Without a list or
// a matching gift it returns false and leaves itemType alone. A gift of an unnamed type is also
// removed and gives false, but itemType is then set.
bool ItemDropManager::OpenGift(const std::string& userId, uint64_t itemId, HashedString& itemType) {
    auto gifts = mGifts.find(userId);
    if (gifts == mGifts.end()) return false;
    std::vector<Gift>& list = gifts->second;
    auto gift = std::find_if(list.begin(), list.end(), [itemId](const Gift& held) { return held.itemId == itemId; });
    if (gift == list.end()) return false;
    // Copied before the erase, which destroys the gift.
    itemType = gift->itemType;
    list.erase(gift);
    bool granted = false;
    if (IsNamedType(itemType)) {
        if (cInventoryManager* inventory = GetInventoryManager()) {
            inventory->AddClientItem(userId, itemType);
            // The new type may complete a skin set, so the derived types are worked out again.
            inventory->RebuildClientDerivedItems(userId);
        }
        granted = true;
    }
    GetOnlineNetwork().PushClientPlayerEvent(userId, kGiftEvent);
    return granted;
}

size_t ItemDropManager::GetGiftCount(const std::string& userId) const {
    auto gifts = mGifts.find(userId);
    return gifts == mGifts.end() ? 0 : gifts->second.size();
}

// Null means the user has no list, which is not the same as an empty one. The pointer is into the
// stored list, so it must not be kept past RemoveClient.
const std::vector<ItemDropManager::Gift>* ItemDropManager::GetGifts(const std::string& userId) const {
    auto gifts = mGifts.find(userId);
    return gifts == mGifts.end() ? nullptr : &gifts->second;
}

// Writes the count, then an id and a type hash for each gift. With no gifts only the zero count is
// written and end keeps the caller's value.
void ItemDropManager::SerializeGifts(const std::string& userId, RakNet::BitStream& out, size_t& end) const {
    const std::vector<Gift>* list = GetGifts(userId);
    size_t count = list ? list->size() : 0;
    if (count > kMaxSerializedGifts) {
        INV_LOG("Exceeded maximum serializable gift items; truncating %llu to %u.",
                static_cast<unsigned long long>(count), unsigned{kMaxSerializedGifts});
        // Cut before the cast to eight bits, which would turn 258 into 2. The gifts listed first
        // are the ones kept.
        count = kMaxSerializedGifts;
    }
    out.WriteBitsFromIntegerRange<uint8_t>(static_cast<uint8_t>(count), 0, kMaxSerializedGifts);
    if (count == 0) return;
    out.AlignWriteToByteBoundary();
    for (size_t i = 0; i < count; ++i) {
        out.Write((*list)[i].itemId);
        out.Write((*list)[i].itemType.GetHash());
    }
    end = out.GetWriteOffset();
}

// Replaces the user's list with the one in the stream. An empty stream is valid and means no
// gifts. False means an unknown user, a cut-off stream or too large a count; for a known user the
// list is then left empty.
bool ItemDropManager::DeserializeGifts(const std::string& userId, RakNet::BitStream& in) {
    auto gifts = mGifts.find(userId);
    if (gifts == mGifts.end()) return false;
    std::vector<Gift>& list = gifts->second;
    list.clear();
    uint8_t count = 0;
    if (in.GetNumberOfUnreadBits() != 0) {
        // The field's full width, so that an oversized count is told from a cut-off stream.
        if (!in.ReadBitsFromIntegerRange<uint8_t>(count, 0, 127)) return false;
        if (count > kMaxSerializedGifts) {
            INV_LOG("Exceeded maximum deserializable gift items; %u > %u.", unsigned{count},
                    unsigned{kMaxSerializedGifts});
            return false;
        }
        // Aligned only when gifts follow, as the writer does.
        if (count != 0) in.AlignReadToByteBoundary();
    }
    for (uint8_t i = 0; i < count; ++i) {
        uint64_t itemId = 0;
        uint32_t hash = 0;
        if (!in.Read(itemId) || !in.Read(hash)) {
            // Drops the gifts read so far, so that a broken stream never leaves half a list.
            list.clear();
            return false;
        }
        // A repeated id keeps its first entry, the same rule as in AddGiftItem.
        if (!HasGift(list, itemId)) list.push_back(Gift{HashedString::FromHash(hash), itemId});
    }
    return true;
}

// Forgets the keys and receipts not yet sent. Requests already posted and the gift lists are
// untouched. The first lock is released before the second is taken, so the two are never held
// together here.
void ItemDropManager::ClearPending() {
    {
        std::lock_guard lock(mKeysMutex);
        mReceiptKeys.clear();
    }
    std::lock_guard lock(mReceiptsMutex);
    mReceipts.clear();
}
