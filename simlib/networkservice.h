#pragma once
// What the simulation asks of the network manager: the process's role, the automatic pause and
// world-save reports, the connected users with their player entities, the local player, and the
// sleep decision of the current role. The default is a game without network: neither server nor
// client, nothing holds or pauses the simulation, no user is connected and sleep is decided as
// in a game without network.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mathlib/vector.h"

class cSleepPredicate;
class Entity;
class EntitySpatialGrid;

class NetworkService {
public:
    // A connected user: its slot bit and its player entity, when it has one.
    struct User {
        uint64_t mUserBit = 0;
        Entity* mPlayerEntity = nullptr;
        uint64_t mGUID = UINT64_MAX;  // the user's network identity; all ones when unknown
        bool mReady = false;          // the user's client reported it is ready for entities
    };

    virtual ~NetworkService() = default;

    virtual bool IsServer() const { return false; }
    virtual bool IsClient() const { return false; }
    // The session allows data collection for players other than the local one.
    virtual bool IsOnline() const { return false; }
    virtual bool CurrentServerRunsMods() const { return false; }

    // The automatic-pause decision of this step, given whether one is wanted and in force.
    virtual bool UpdateAutopause(float dt, bool wanted, bool currentlyPaused) { return currentlyPaused; }
    // True once after a world save has ended.
    virtual bool TakeSaveCompleted() { return false; }
    // The simulation's pause flags changed; the server tells its listing and its clients.
    virtual void OnServerPauseDirty(bool paused, bool autoPaused, bool thirdSource) {}
    // The world's pause and its automatic-pause switch as messages: a server applies them and
    // tells its clients and the other worlds; a client asks its server.
    virtual void SendServerPaused(bool paused, const std::string& source) {}
    virtual void SendAutopaused(bool requested) {}
    // A new session identifier: the one given on the command line, else 16 upper-case hex
    // digits of a fresh random number (two draws from the calling thread's generator). Without a
    // network manager, the empty text. Any thread.
    virtual std::string MakeSessionIdentifier() const { return std::string(); }
    // The identifier of the session being played; empty without a network manager.
    virtual const std::string& GetSessionIdentifier() const;
    // A client has applied the host's map tiles and its explored map; nothing without a network.
    virtual void SendDisableLoadingProtection() {}
    // Connection statistics for the developer overlay.
    virtual std::string GetDebugString() const { return std::string(); }
    // Stops the master and caves server processes this client started; false when none ran.
    virtual bool StopDedicatedServers(bool wait) { return false; }
    // Sends the signal of the process's signal prefix and the suffix to the client that started
    // this server; nothing without a prefix.
    virtual void SignalSupervisor(const char* suffix) {}
    // Tells the players that a mod they run is out of date (network event 18), by its fancy name.
    virtual void SendModOutOfDateEvent(const std::string& fancyName) {}
    // Output of a remote command for the hosting backend that sent it; nowhere without one.
    virtual void PrintRemote(std::string_view text) {}

    virtual Entity* GetLocalPlayerEntity() const { return nullptr; }
    // The entity the scripts see as ThePlayer; the caller sets the global.
    virtual void SetLocalPlayerEntity(Entity* entity) {}
    virtual const std::vector<User>& GetUsers() const;
    // The connected user with that identity, or null; valid until the next call.
    virtual const User* FindUser(uint64_t guid) const { return nullptr; }
    // The connected user with that identity was active: its client record's idle time restarts.
    virtual void ResetUserIdleTimer(uint64_t guid) {}
    // Binds the player entity (or none) to the connected user with that identity.
    virtual void SetUserPlayerEntity(uint64_t guid, Entity* entity) {}
    // This machine's identity on the network; all ones while it has none.
    virtual uint64_t GetMyGUID() const { return UINT64_MAX; }
    // The replica manager's count of completed network updates: what a component records for
    // its clients between two counts goes out in the next update.
    virtual uint32_t GetNetworkUpdateCount() const { return 0; }

    // The clock of replicated movement: the frame's time in milliseconds, the network tick rate
    // (10 to 60 per second) and the game's update period in milliseconds.
    virtual uint32_t GetNetworkTime() const { return 0; }
    virtual uint32_t GetTickRate() const { return 15; }
    virtual uint32_t GetUpdatePeriodMs() const { return 33; }
    // A server's new networked entity joins replication.
    virtual void ReferenceReplica(Entity* entity) {}
    // A predicting client lost track of the server and asks it for its position again.
    virtual void SendResyncRequest() {}

    // The server's predicate while hosting, else the client's as a client, else the local one.
    virtual cSleepPredicate& GetCurrentSleepPredicate();
    // Server sleep pass: for each user's player entity, applies the server predicate within the
    // radius of the player, again around its stored position when it moved more than 2 units,
    // and stores the new position in the map (player GUID -> ground x, z).
    virtual void ApplySleepPred(EntitySpatialGrid& grid, float radius, std::map<uint32_t, Vector2>& positions) {}
};
