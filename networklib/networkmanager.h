#pragma once
// The network manager as the simulation sees it. Without a network game the process is neither
// server nor client, nothing holds the simulation and no session asks for an automatic pause.
#include <string>

class cNetworkManager {
public:
    static constexpr float kAutoPauseListingDelay = 15.0f;

    cNetworkManager() = default;
    virtual ~cNetworkManager() = default;
    cNetworkManager(const cNetworkManager&) = delete;
    cNetworkManager& operator=(const cNetworkManager&) = delete;

    // The automatic-pause decision of this frame.
    bool UpdateAutoPause(float dt, bool enabled, bool current);
    // The scripts report world saves; the end of one makes the next frame take a single tick.
    void SetIsWorldSaving(bool saving);
    // True once after a world save has ended.
    bool TakeWorldSaveEnded();
    // The simulation's pause flags changed; the server tells its listing and its clients.
    void OnPauseStateChanged(bool serverPause, bool autoPause, bool networkHold);
    bool ShouldHoldSimulation() const { return false; }
    // Connection statistics for the developer overlay.
    std::string GetDebugString() const { return std::string(); }

    bool IsServer() const { return mIsServer; }
    bool IsClient() const { return mIsClient; }
    bool IsOnline() const { return mOnline; }
    bool CurrentServerRunsMods() const { return mServerRunsMods; }
    bool IsListingPaused() const { return mListingPaused; }

private:
    bool mIsServer = false;
    bool mIsClient = false;
    bool mOnline = false;
    bool mServerRunsMods = false;
    bool mWorldSaving = false;
    bool mWorldSaveEnded = false;
    bool mListingPaused = false;
    float mAutoPauseTimer = 0.0f;
};
