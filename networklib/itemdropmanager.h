#pragma once
// The item drops and gifts of the item service: the game object makes one, and its update runs
// second in every game update. Drops come with the item service; until then there is nothing to
// update.
class ItemDropManager {
public:
    ItemDropManager() = default;
    ItemDropManager(const ItemDropManager&) = delete;
    ItemDropManager& operator=(const ItemDropManager&) = delete;

    void Update(float dt) {}
};
