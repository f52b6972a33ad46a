#pragma once
// What the store sells and the purchases in progress. The application makes the one instance at
// start-up and deletes it at shutdown; pricing and purchases come with the item service.
class ItemPurchaseManager {
public:
    // Publishes the instance.
    ItemPurchaseManager();
    ~ItemPurchaseManager();
    ItemPurchaseManager(const ItemPurchaseManager&) = delete;
    ItemPurchaseManager& operator=(const ItemPurchaseManager&) = delete;

    // Null when the application has not made it.
    static ItemPurchaseManager* Get();
};
