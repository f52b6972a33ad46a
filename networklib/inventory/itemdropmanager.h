#pragma once
// The item drops and gifts of the item service. The game object makes one after the inventory
// manager, and its update runs second in every game update. On a host it keeps each connected
// user's gifts: the unopened items of the user's checked inventory, in order of arrival, at most
// one per item id. The heartbeat, the receipts and opening a gift come with the item drops;
// until then there is nothing to update.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "transport/raknettypes.h"
#include "util/hashedstring.h"
#include "util/publishedinstance.h"

namespace RakNet {
class BitStream;
}

// Published while it lives (Get is null without one).
class ItemDropManager : public PublishedInstance<ItemDropManager> {
public:
    struct Gift {
        HashedString itemType;
        uint64_t itemId = 0;
    };

    ItemDropManager() = default;
    ItemDropManager(const ItemDropManager&) = delete;
    ItemDropManager& operator=(const ItemDropManager&) = delete;

    void Update(float dt) {}

    // Makes the user's gift list, or empties the one there; with local set an existing list is
    // kept as it is. Nothing for an empty user id.
    void AddClient(const std::string& userId, bool local);
    void RemoveClient(const std::string& userId);
    // Appends to the user's list unless it holds that item id; nothing for a user without one.
    void AddGiftItem(const std::string& userId, uint64_t itemId, HashedString itemType);
    void ClearGifts(const std::string& userId);
    // The message-channel handlers of the gift receipts a client sends its host and the host's
    // inventory notifications to one client; they read their messages with the item drops, until
    // then nothing is read.
    void OnGiftReceiptRequest(RakNet::BitStream& stream, const RakNet::RakNetGUID& sender) {}
    void OnInventoryNotification(RakNet::BitStream& stream) {}
    // 0 without a list.
    size_t GetGiftCount(const std::string& userId) const;
    // Null without a list.
    const std::vector<Gift>* GetGifts(const std::string& userId) const;

private:
    std::map<std::string, std::vector<Gift>> mGifts;
};
