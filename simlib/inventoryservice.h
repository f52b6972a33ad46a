#pragma once
// What the scripts' skin code asks of the player's item inventory: the skin id of a named item
// for the local user, whether a skin id is a user's for a name, and which item of a restricted
// build a skin id stands for. Skin ids name an item and the user who owns it; until the item
// service is connected every user shares one id per name, the name's case-insensitive hash
// without its top bit, and the default answers that way. Skin ids from scripts are numbers: -1
// means none.
#include <cstdint>
#include <string>

#include "util/hashedstring.h"

class InventoryService {
public:
    virtual ~InventoryService() = default;
    // A 31-bit id.
    virtual uint32_t HashItemForLocalUser(const char* itemName);
    // Whether the skin id belongs to the user for the name (or an item linked to it either way).
    // False without a user id.
    virtual bool IsSkinHashValid(int64_t skinId, const char* name, const std::string& userId);
    // The item of the restricted build whose skin id for the user (the local user when userId is
    // null) is the skin id; the empty name when there is none.
    virtual HashedString FindRestrictedBuildItem(int64_t skinId, HashedString build, const std::string* userId) {
        return HashedString();
    }
    // Whether the name's hash is a key of the user's item-key table: a build the user owns as an
    // item. No key until the inventory answers.
    virtual bool HasHashedKey(HashedString name) const { return false; }
    // Whether the skin id is not -1 and stands for an item of the restricted build for the local
    // user.
    bool IsRestrictedBuildItem(int64_t skinId, HashedString build) {
        return skinId != -1 && FindRestrictedBuildItem(skinId, build, nullptr).GetHash() != 0;
    }
};

// Never null: the default until the program installs its inventory manager.
InventoryService& GetInventoryService();
// Installed by the game object (or the program) at start-up; null brings the default back.
void InstallInventoryService(InventoryService* inventory);
