#pragma once
// The item drops and gifts of the item service. The game object makes one after the inventory
// manager, and its update runs second in every game update.
//
// A client in a game sends the item service a heartbeat every 360 s of play; an answer may carry
// the receipt key of a dropped item, which goes to the host. The host has the service verify the
// keys, records each item as a gift of its player and tells the player's client, which lists it
// unopened. Opening it grants the type on the host. On a host the manager keeps each connected
// user's gifts: the unopened items of the user's checked inventory and the verified drops, in
// order of arrival, at most one per item id.
//
// Everything runs on the game update's thread; the two queues still take their locks, as the
// service completions that fill them may one day arrive elsewhere.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "networklib/inventory/clientrequestcaps.h"
#include "transport/raknettypes.h"
#include "util/hashedstring.h"
#include "util/publishedinstance.h"

namespace RakNet {
class BitStream;
}
class ItemService;
struct WebAnswer;

// Published while it lives (Get is null without one).
class ItemDropManager : public PublishedInstance<ItemDropManager> {
public:
    struct Gift {
        HashedString itemType;
        uint64_t itemId = 0;
    };

    static constexpr uint8_t kMaxSerializedGifts = 100;
    static constexpr float kHeartbeatSeconds = 360.0f;
    // The most receipt keys one message of a client may carry: as many items as an inventory
    // holds. A message with more is refused whole.
    static constexpr size_t kMaxReceiptKeys = 3000;
    // Receipt checks for clients in flight at once, at most.
    static constexpr size_t kClientChecksInAll = 16;
    // A check not answered in this time no longer holds back the user's next receipts (a
    // heartbeat may bring one each 360 s); a late answer still records its gifts.
    static constexpr float kClientCheckSeconds = 120.0f;

    ItemDropManager();
    ~ItemDropManager();
    ItemDropManager(const ItemDropManager&) = delete;
    ItemDropManager& operator=(const ItemDropManager&) = delete;

    // The frame's work: the heartbeat and the receipt keys to the host, while IsActive.
    void Update(float dt);
    // Logged in, in a network game, with a local player that takes part in drops.
    bool IsActive() const;
    void SendItemDropHeartbeat(float dt);
    // A receipt key to hand to the host, unless it waits already.
    void QueueGiftKey(uint64_t key);

    // Makes the user's gift list, or empties the one there; with local set an existing list is
    // kept as it is. Nothing for an empty user id.
    void AddClient(const std::string& userId, bool local);
    void RemoveClient(const std::string& userId);
    // Appends to the user's list unless it holds that item id; nothing for a user without one.
    void AddGiftItem(const std::string& userId, uint64_t itemId, HashedString itemType);
    void ClearGifts(const std::string& userId);
    // The host: a joined client's receipt keys (message-channel slot 31), verified at once unless
    // the client's last check is not answered yet (within kClientCheckSeconds) or too many checks
    // are in flight.
    void OnGiftReceiptRequest(RakNet::BitStream& stream, const RakNet::RakNetGUID& sender);
    // The host: the waiting receipts to the item service.
    void SendGiftReceipts();
    size_t GetClientChecksInFlight() const { return mClientChecks.InFlight(); }
    // A client: a gift the host recorded (slot 32) joins the local inventory unopened.
    void OnInventoryNotification(RakNet::BitStream& stream);
    // The host: the user opened the gift. Takes it from the list and hands back its type; true
    // when the type was granted.
    bool OpenGift(const std::string& userId, uint64_t itemId, HashedString& itemType);
    // The gift section of the world-to-world inventory. end gets the write position after the
    // gifts when some were written (the form is cut back to its last non-empty section).
    void SerializeGifts(const std::string& userId, RakNet::BitStream& out, size_t& end) const;
    // False for a user without a list, or a bad section (the list is then empty).
    bool DeserializeGifts(const std::string& userId, RakNet::BitStream& in);
    // Forgets the keys and receipts not sent yet.
    void ClearPending();
    void ResetHeartbeat() { mHeartbeatTimer = 0.0f; }
    // Requests to the item service not answered yet.
    size_t GetPendingRequests() const;

        // 0 without a list.
    size_t GetGiftCount(const std::string& userId) const;
    // Null without a list.
    const std::vector<Gift>* GetGifts(const std::string& userId) const;

private:
    struct Receipt {
        std::string userId;
        uint64_t key = 0;
        bool operator==(const Receipt&) const = default;
    };
    void OnHeartbeatAnswered(const WebAnswer& answer);
    void OnVerifyGiftingReceiptComplete(const WebAnswer& answer);

    float mHeartbeatTimer = 0.0f;
    std::mutex mKeysMutex;
    std::vector<uint64_t> mReceiptKeys;
    std::mutex mReceiptsMutex;
    std::vector<Receipt> mReceipts;
    std::map<std::string, std::vector<Gift>> mGifts;
    ClientRequestCaps mClientChecks{kClientChecksInAll, kClientCheckSeconds};
    // Declared last: destroyed first, cancelling what is in flight.
    std::unique_ptr<ItemService> mItemService;
};
