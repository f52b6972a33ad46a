#pragma once
// What the session methods of TheNet share: the user id a script chooses by its online flag, and
// the script callbacks of their loads and writes, which the storage layer completes before the
// method returns.
#include <string>

#include <lua.hpp>

class cNetworkManager;
class Simulation;

namespace SessionScript {

// The online user id (empty unless logged in) or the platform's offline one.
std::string ChosenUserID(const cNetworkManager& net, bool online);

// The client setting [ACCOUNT] "encoded_user_cache" is "true" (any case): the local user caches
// are kept only in encoded user folders.
bool IsEncodedUserCacheSet();
// Stores "true" there (unless it is exactly that already) and saves the settings documents.
void SetEncodedUserCache();

constexpr int kNoCallback = -1;

// A registry reference to the function at the index; kNoCallback for any other value.
int TakeCallback(lua_State* L, int index);
// Fetches and releases the callback and calls it with the one boolean; nothing for kNoCallback.
void CallCallback(Simulation* sim, int ref, bool success);

}  // namespace SessionScript
