#include "platform/store/storeutils.h"

#include "platform/store/storeworld.h"

bool StoreRunsOnSteamDeck() {
    const StoreWorld* world = StoreWorld::Process();
    return world && world->IsSteamDeck();
}

bool StoreShowFloatingKeyboard(StoreKeyboardMode, int32_t, int32_t, int32_t, int32_t) { return false; }

bool StoreDismissFloatingKeyboard() { return false; }
