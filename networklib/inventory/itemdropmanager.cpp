#include "networklib/inventory/itemdropmanager.h"

#include <algorithm>

void ItemDropManager::AddClient(const std::string& userId, bool local) {
    if (userId.empty()) return;
    auto [gifts, added] = mGifts.try_emplace(userId);
    if (!added && !local) gifts->second.clear();
}

void ItemDropManager::RemoveClient(const std::string& userId) { mGifts.erase(userId); }

void ItemDropManager::AddGiftItem(const std::string& userId, uint64_t itemId, HashedString itemType) {
    auto gifts = mGifts.find(userId);
    if (gifts == mGifts.end()) return;
    std::vector<Gift>& list = gifts->second;
    if (std::none_of(list.begin(), list.end(), [itemId](const Gift& gift) { return gift.itemId == itemId; }))
        list.push_back(Gift{itemType, itemId});
}

void ItemDropManager::ClearGifts(const std::string& userId) {
    auto gifts = mGifts.find(userId);
    if (gifts != mGifts.end()) gifts->second.clear();
}

size_t ItemDropManager::GetGiftCount(const std::string& userId) const {
    auto gifts = mGifts.find(userId);
    return gifts == mGifts.end() ? 0 : gifts->second.size();
}

const std::vector<ItemDropManager::Gift>* ItemDropManager::GetGifts(const std::string& userId) const {
    auto gifts = mGifts.find(userId);
    return gifts == mGifts.end() ? nullptr : &gifts->second;
}
