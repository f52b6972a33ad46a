#pragma once
// What the simulation asks of the store platform's utilities: whether the program runs on a Steam
// Deck (the scripts' IS_STEAM_DECK, in the game's state and in the world generator's). The
// default is a process without a store: not on a Steam Deck.
class StoreUtilsService {
public:
    virtual ~StoreUtilsService() = default;
    virtual bool RunsOnSteamDeck() const { return false; }
};

// Never null: the default until the game object installs the store's answers. Any thread.
StoreUtilsService& GetStoreUtilsService();
// Null brings the default back.
void InstallStoreUtilsService(StoreUtilsService* service);
