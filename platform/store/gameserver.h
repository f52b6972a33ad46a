#pragma once
// The store's game-server side as a local stand-in: what the dedicated server's platform service
// calls. It starts only with a settings file, named by the environment variable
// GLR_STORE_GAMESERVER_SETTINGS, whose [GAMESERVER] registry names a folder: each running game
// server registers its query port there as a file "<port>.port", so two servers (or parallel
// tests sharing one registry) never get the same query port, and a test can take a port by
// creating its file. Without settings no game server starts, as when the store is unreachable.
//
// A started game server also authenticates joining users: a ticket handed to
// SendUserConnectAndAuthenticate is checked against the store world's secret, this server's id,
// the product, its age and the nonces already seen, and the answer (approved or denied) comes
// with a later RunCallbacks to the auth listener, as does a group status. What the server tells
// the store about itself (name, tags, key values, players) is recorded for anyone to read.
//
// Its workshop is an instance of its own (the store world's items), made when the workshop
// folder is set and pumped by RunCallbacks; items install into that folder.
//
// A query port file names the process that holds it; the file of a process that is gone (a
// crashed server) is taken over.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/store/localugc.h"
#include "platform/store/storep2p.h"
#include "systemlib/storeugc.h"

class StoreWorld;

class StoreGameServer : public StoreGameServerLink {
public:
    // The store's callbacks of the game server.
    static constexpr int32_t kCallbackServersConnected = 101;
    static constexpr int32_t kCallbackServerConnectFailure = 102;
    static constexpr int32_t kCallbackServersDisconnected = 103;
    using Callback = void (*)(void* context, int32_t callbackId);

    static constexpr const char* kSettingsVariable = "GLR_STORE_GAMESERVER_SETTINGS";
    // A game server's store id: this base and its query port.
    static constexpr uint64_t kGameServerIdBase = 90071992547409920ull;

    // Reasons of a denial.
    enum DenyReason : int32_t {
        kDenyInvalidTicket = 1,
        kDenyOtherServer = 2,
        kDenyExpiredTicket = 3,
        kDenyReplayedTicket = 4,
        kDenyOtherUser = 5,
    };
    // The store's answers about joining users, delivered by RunCallbacks.
    class AuthListener {
    public:
        virtual ~AuthListener() = default;
        virtual void OnClientApprove(uint64_t user, uint64_t owner) = 0;
        virtual void OnClientDeny(uint64_t user, int32_t reason, const std::string& text) = 0;
        virtual void OnClientGroupStatus(uint64_t user, uint64_t group, bool member, bool officer) = 0;
    };
    // What the server last told the store about itself.
    struct Details {
        bool advertising = false;
        int32_t maxPlayers = 0;
        bool passwordProtected = false;
        std::string name;
        std::string tags;
        std::map<std::string, std::string> keyValues;
        struct Player {
            std::string name;
            uint32_t score = 0;
        };
        std::map<uint64_t, Player> players;
        std::vector<uint64_t> disconnected;
    };

    StoreGameServer() = default;
    ~StoreGameServer() override;
    StoreGameServer(const StoreGameServer&) = delete;
    StoreGameServer& operator=(const StoreGameServer&) = delete;

    // False without settings, or when the query port is registered by another game server.
    bool Init(uint32_t ip, uint16_t storePort, uint16_t gamePort, uint16_t queryPort, int32_t serverMode,
              const char* version);
    bool IsStarted() const override { return mStarted; }
    void SetProduct(const char* text) { mProduct = text; }
    void SetModDir(const char* text) { mModDir = text; }
    void SetGameDescription(const char* text) { mDescription = text; }
    void SetDedicatedServer(bool dedicated) { mDedicated = dedicated; }
    // Logs on at the next RunCallbacks, which reports callback 101.
    void LogOnAnonymous();
    bool BLoggedOn() const override { return mLoggedOn; }
    // Stays set once callback 101, 102 or 103 was delivered.
    bool HasLogOnAnswer() const override { return mLogOnAnswered; }
    // Reports callback 103 at the next RunCallbacks.
    void LogOff();
    // Items of the game server's workshop install into the folder from now on.
    bool BInitWorkshopForGameServer(uint32_t appId, const std::string& folder);
    const std::string& GetWorkshopFolder() const { return mWorkshopFolder; }
    // Null until BInitWorkshopForGameServer.
    LocalStoreUGC* GetUGC() override { return mUGC.get(); }
    const LocalStoreUGC* GetUGC() const { return mUGC.get(); }
    uint16_t GetQueryPort() const { return mQueryPort; }
    uint16_t GetGamePort() const { return mGamePort; }

    // The store id while started, else 0.
    uint64_t GetSteamID() const { return mStarted ? mSteamId : 0; }
    // The store may hand a game server that logged on again another id.
    void SetSteamID(uint64_t id) { mSteamId = id; }
    // Host byte order.
    uint32_t GetPublicIP() const { return mPublicIp; }
    void SetPublicIP(uint32_t ip) { mPublicIp = ip; }
    // The world whose secret checks tickets; the process's unless set.
    void SetWorld(const StoreWorld* world) { mWorld = world; }

    // True when the ticket was taken for checking (the answer follows); false for an empty or
    // malformed ticket or a server that is not logged on. *storeId is the id the user claims.
    bool SendUserConnectAndAuthenticate(uint32_t ip, const void* ticket, uint32_t length, uint64_t* storeId);
    void SendUserDisconnect(uint64_t storeId);
    bool RequestUserGroupStatus(uint64_t user, uint64_t group);
    void SetAuthListener(AuthListener* listener) { mListener = listener; }
    // A test's store that never answers: tickets and group requests are taken, nothing comes back.
    void SetAnswering(bool answering) { mAnswering = answering; }
    uint32_t GetLastAuthenticatedIP() const { return mLastIp; }

    void SetAdvertiseServerActive(bool active) { mDetails.advertising = active; }
    void SetMaxPlayerCount(int32_t count) { mDetails.maxPlayers = count; }
    void SetPasswordProtected(bool on) { mDetails.passwordProtected = on; }
    void SetServerName(const std::string& name) { mDetails.name = name; }
    void SetGameTags(const std::string& tags) { mDetails.tags = tags; }
    void SetKeyValue(const std::string& key, const std::string& value) { mDetails.keyValues[key] = value; }
    bool BUpdateUserData(uint64_t user, const std::string& name, uint32_t score);
    const Details& GetDetails() const { return mDetails; }
    // The game server's own peer-to-peer endpoint, open while it is logged on (with a registry).
    StoreP2PEndpoint& GetNetworking() { return mNetworking; }

    void RegisterCallback(int32_t callbackId, Callback callback, void* context);
    void UnregisterCallbacks(void* context);
    // Delivers the queued callbacks on the calling thread, the workshop's too.
    void RunCallbacks() override;
    // Unregisters the query port; the game server stops.
    void Shutdown();

    // The game server of the process (the platform service's), or null.
    static StoreGameServer* Process();
    static void SetProcess(StoreGameServer* server);

private:
    struct Registration {
        int32_t id;
        Callback callback;
        void* context;
    };

    bool mStarted = false;
    bool mLoggedOn = false;
    bool mLogOnAnswered = false;
    bool mDedicated = false;
    uint16_t mGamePort = 0;
    uint16_t mQueryPort = 0;
    std::string mPortFile;
    std::string mProduct;
    std::string mModDir;
    std::string mDescription;
    std::string mWorkshopFolder;
    struct Answer {
        int32_t id;
        uint64_t user;
        uint64_t other;  // owner or group
        int32_t reason;
        bool member;
        bool officer;
    };
    const StoreWorld* World() const;

    std::vector<int32_t> mPending;
    std::vector<Registration> mCallbacks;
    uint64_t mSteamId = 0;
    uint32_t mPublicIp = 0x7F000001u;
    uint32_t mLastIp = 0;
    const StoreWorld* mWorld = nullptr;
    AuthListener* mListener = nullptr;
    bool mAnswering = true;
    std::vector<Answer> mAnswers;
    // Nonces of tickets taken, with their issue time, kept while such a ticket could still pass.
    std::map<std::string, int64_t> mSeenNonces;
    Details mDetails;
    StoreP2PEndpoint mNetworking;
    std::unique_ptr<LocalStoreUGC> mUGC;
};
