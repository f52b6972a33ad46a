#pragma once
// What the session methods of TheNet share: the user id a script chooses by its online flag, and
// the script callbacks of their loads and writes, which the storage layer completes before the
// method returns.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <lua.hpp>

class cNetworkManager;
class Simulation;
struct WaitingWriteFate;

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

// Callbacks of saves that wait in a zipped shard's archive (for the end of their world save, or
// for another holder such as a file being sent): each is called, once, with whether its save
// landed, once the archive's write has decided it: at the next world-save method, or at the end
// of the next outermost script call (within a frame), whichever comes first.
class WaitingCallbacks {
public:
    WaitingCallbacks() = default;
    ~WaitingCallbacks();
    WaitingCallbacks(const WaitingCallbacks&) = delete;
    WaitingCallbacks& operator=(const WaitingCallbacks&) = delete;

    // sim: the simulation whose script state holds the reference.
    void Add(Simulation* sim, int ref, std::shared_ptr<const WaitingWriteFate> fate);
    // Calls the decided ones in the order they were added (a callback may add more meanwhile).
    void CallDecided();

private:
    static void OnDecided(void* self);
    void Listen(bool on);

    Simulation* mSim = nullptr;
    bool mListening = false;
    std::vector<std::pair<int, std::shared_ptr<const WaitingWriteFate>>> mWaiting;
};

}  // namespace SessionScript
