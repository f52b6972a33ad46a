#pragma once
// The platform game service: the platform's signed-in local players and its achievements. One
// global instance lives behind the free functions below; a platform without such a service gets
// DefaultGameService (gameservicelib/default/), which keeps one local player and answers every
// achievement request with "not supported". Requests complete through their callback, at once on
// this platform. Everything runs on the thread of the scripts and the game update.
#include <cstdint>
#include <memory>

#include "gameservicelib/playerid.h"

enum GameServiceStatus : int32_t {
    kGameServiceOk = 0,
    kGameServiceMissing = 4,      // no game service exists
    kGameServicePlayerLimit = 7,  // every player slot is taken
    kGameServiceNotSupported = 8,
};

struct GameServiceResult {
    void* context = nullptr;
    uint64_t userValue = 0;
    int32_t status = kGameServiceOk;
    // AddPlayer's new player; null otherwise and on failure.
    const PlayerRecord* player = nullptr;
};

using GameServiceCallback = void (*)(const GameServiceResult& result);

struct GameServiceRequest {
    static constexpr int32_t kAwardAchievement = 2;

    GameServiceCallback callback = nullptr;  // may be null: nobody hears the result
    void* context = nullptr;
    uint64_t userValue = 0;
    int32_t kind = 0;
    // The player signing in (AddPlayer) or awarding.
    PlayerId player;
    // An award's achievement and progress.
    PlayerId achievement;
    float progress = 0.0f;

    // Calls the callback, when there is one, with the request's context and user value.
    void Complete(int32_t status, const PlayerRecord* record = nullptr) const;
};

class GameService {
public:
    virtual ~GameService() = default;

    // Signs a local player in.
    virtual void AddPlayer(const GameServiceRequest& request) = 0;
    // Performs an achievement request.
    virtual void Submit(const GameServiceRequest& request) = 0;
    virtual bool IsInitialized() const = 0;
    virtual bool IsPlayerSignedIn(const PlayerId& player) const = 0;
    virtual bool IsPlayerSignedInAt(uint32_t index) const = 0;
    // The identity of the slot (a free slot gives the "none" identity); null for a slot that does
    // not exist, which is reported.
    virtual const PlayerId* GetPlayer(uint32_t index) const = 0;
    virtual void Update() = 0;
};

// Creates the default service for that many players; false, keeping the first, when one exists.
bool CreateGameService(uint32_t numSimultaneousPlayers);
// A platform's own service in place of the default; false, keeping the first, when one exists.
bool InstallGameService(std::unique_ptr<GameService> service);
// False when there was none.
bool DestroyGameService();
// Null while none exists.
GameService* GetGameService();
void UpdateGameService();
// Null while no service exists.
const PlayerId* GetGameServicePlayer(uint32_t index);
// Without a service the request completes at once with kGameServiceMissing.
void SubmitGameServiceRequest(const GameServiceRequest& request);
