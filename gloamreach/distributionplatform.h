#pragma once
// What the application shell needs of the store it is distributed through, at start-up, in the
// frame and at shutdown. The base class is a complete store that does nothing; each program
// registers the one it runs with (gloamreach/programvariants.h).
#include <cstdint>
#include <memory>
#include <string>

class Application;
class LocalStoreUGC;
class StoreClient;
struct StoreDurationControl;

class ClientDistributionPlatform {
public:
    virtual ~ClientDistributionPlatform() = default;

    // 0 when the store runs; any other value ends start-up with that exit code.
    virtual int32_t Initialize(int argc, char** argv) { return 0; }
    virtual int32_t PostInitialize(int argc, char** argv) { return 0; }
    // Once per frame on the main thread.
    virtual void Update() {}
    virtual int32_t Shutdown() { return 0; }
    // Names the platform in log lines and in the scripts' DIST_PLATFORM.
    virtual std::string GetName() { return std::string(); }
    // -1: no build id.
    virtual int32_t GetAppBuildId() { return -1; }
    // Empty on no beta branch.
    virtual std::string GetBetaName() { return std::string(); }
    // A playtime notice for the scripts, returned once.
    virtual std::string TakePendingNotification() { return std::string(); }
    // The crash handler, given the joined command line (the password shown as asterisks).
    virtual void InitMinidumpHandler(Application* application, const char* commandLine) {}
    // Stays set once the store asked the program to end.
    virtual bool ShutdownRequested() { return false; }
    // Returned once per dismissal of the on-screen keyboard.
    virtual bool TakeFloatingKeyboardDismissed() { return false; }
};

// The client's platform: the store client (platform/store/storeclient.h, a local stand-in that
// runs without a store client unless its settings are named and unreadable), named "Steam" as the
// scripts expect. It turns the China launcher's playtime reports into the scripts' notices and a
// shutdown request. When the store's settings (GLR_STORE_SETTINGS) name a workshop library
// ([UGC] root), its workshop is the process's store workshop interface, pumped every frame. The
// user the settings sign in ([STORE] user) is the process's store user while the platform runs;
// that user's own callbacks (tickets, lobbies, friends, cloud changes) come with the network
// manager's update, on the thread that runs the scripts.
class ClientDistributionPlatformImp : public ClientDistributionPlatform {
public:
    // store: null for the process's store client.
    explicit ClientDistributionPlatformImp(StoreClient* store = nullptr);
    ~ClientDistributionPlatformImp() override;

    int32_t Initialize(int argc, char** argv) override;
    void Update() override;
    int32_t Shutdown() override;
    std::string GetName() override { return "Steam"; }
    int32_t GetAppBuildId() override;
    std::string GetBetaName() override;
    std::string TakePendingNotification() override;
    void InitMinidumpHandler(Application* application, const char* commandLine) override;
    bool ShutdownRequested() override { return mShutdownRequested; }
    bool TakeFloatingKeyboardDismissed() override;

    // The store's playtime report (main thread, inside Update).
    void OnDurationControl(const StoreDurationControl& report);

private:
    StoreClient& mStore;
    bool mStarted = false;
    std::unique_ptr<LocalStoreUGC> mWorkshop;
    std::string mPendingNotification;
    bool mShutdownRequested = false;
    bool mKeyboardDismissed = false;
};
