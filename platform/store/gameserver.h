#pragma once
// The store's game-server side as a local stand-in: what the dedicated server's platform service
// calls. It starts only with a settings file, named by the environment variable
// GLR_STORE_GAMESERVER_SETTINGS, whose [GAMESERVER] registry names a folder: each running game
// server registers its query port there as a file "<port>.port", so two servers (or parallel
// tests sharing one registry) never get the same query port, and a test can take a port by
// creating its file. Without settings no game server starts, as when the store is unreachable.
#include <cstdint>
#include <string>
#include <vector>

class StoreGameServer {
public:
    // The store's callbacks of the game server.
    static constexpr int32_t kCallbackServersConnected = 101;
    static constexpr int32_t kCallbackServerConnectFailure = 102;
    static constexpr int32_t kCallbackServersDisconnected = 103;
    using Callback = void (*)(void* context, int32_t callbackId);

    static constexpr const char* kSettingsVariable = "GLR_STORE_GAMESERVER_SETTINGS";

    StoreGameServer() = default;
    ~StoreGameServer();
    StoreGameServer(const StoreGameServer&) = delete;
    StoreGameServer& operator=(const StoreGameServer&) = delete;

    // False without settings, or when the query port is registered by another game server.
    bool Init(uint32_t ip, uint16_t storePort, uint16_t gamePort, uint16_t queryPort, int32_t serverMode,
              const char* version);
    bool IsStarted() const { return mStarted; }
    void SetProduct(const char* text) { mProduct = text; }
    void SetModDir(const char* text) { mModDir = text; }
    void SetGameDescription(const char* text) { mDescription = text; }
    void SetDedicatedServer(bool dedicated) { mDedicated = dedicated; }
    // Logs on at the next RunCallbacks, which reports callback 101.
    void LogOnAnonymous();
    bool BLoggedOn() const { return mLoggedOn; }
    // Reports callback 103 at the next RunCallbacks.
    void LogOff();
    bool BInitWorkshopForGameServer(uint32_t appId, const std::string& folder);
    const std::string& GetWorkshopFolder() const { return mWorkshopFolder; }
    uint16_t GetQueryPort() const { return mQueryPort; }
    uint16_t GetGamePort() const { return mGamePort; }

    void RegisterCallback(int32_t callbackId, Callback callback, void* context);
    void UnregisterCallbacks(void* context);
    // Delivers the queued callbacks on the calling thread.
    void RunCallbacks();
    // Unregisters the query port; the game server stops.
    void Shutdown();

private:
    struct Registration {
        int32_t id;
        Callback callback;
        void* context;
    };

    bool mStarted = false;
    bool mLoggedOn = false;
    bool mDedicated = false;
    uint16_t mGamePort = 0;
    uint16_t mQueryPort = 0;
    std::string mPortFile;
    std::string mProduct;
    std::string mModDir;
    std::string mDescription;
    std::string mWorkshopFolder;
    std::vector<int32_t> mPending;
    std::vector<Registration> mCallbacks;
};
