#pragma once
// Keeps a hosted game's listing in the lobby while it may be seen on the internet: registers it
// ("/lobby/write"), sends what changed ("/lobby/update"), keeps the row alive every 300 seconds
// ("/lobby/keepAlive") and removes it ("/lobby/delete") when broadcasting stops. Requests go one
// at a time, at least 5 seconds apart. The row id the lobby assigns goes into the LAN ping
// response and, with the lobby's region, to the registration listener (the shard manager).
// A banned name or description or a wrong interface version stops the registration until it is
// started again.
#include <jansson.h>

#include <cstdint>
#include <memory>
#include <string>

#include "networklib/web/httpinterface.h"
#include "systemlib/mutex.h"

class cServerListing;
class cServerListingBrowser;
class LobbyRegistrationListener;

class MasterServerBroadcast {
public:
    static constexpr float kMinSecondsBetweenSends = 5.0f;
    static constexpr float kKeepAliveSeconds = 300.0f;

    explicit MasterServerBroadcast(cServerListingBrowser& owner);
    ~MasterServerBroadcast();
    MasterServerBroadcast(const MasterServerBroadcast&) = delete;
    MasterServerBroadcast& operator=(const MasterServerBroadcast&) = delete;

    void Start();
    // Disables the registration and removes a registered row.
    void Stop();
    // The per-frame step.
    void Update();

    bool IsEnabled() const { return mEnabled; }
    bool IsFatal() const { return mFatal; }
    bool IsInFlight() const { return mInFlight; }
    bool IsRegistered() const { return mRegistered; }
    const std::string& GetRowId() const { return mRowId; }
    // Null: nobody hears of the answers.
    void SetRegistrationListener(LobbyRegistrationListener* listener) { mListener = listener; }

private:
    enum class Result { kSuccess, kFailure };

    void Send(const std::string& path, json_t* body, int32_t profile, HttpCallback callback);
    void RemoveFromLobby();
    void ForgetLastListing();
    json_t* MakeRemoveBody() const;
    Result ParseResponse(const std::string& body, bool succeeded, std::string& rowId, std::string& region);
    void HandleError(json_t* error, const std::string& body);
    static void OnResponse(const std::string& body, bool succeeded, int32_t status, void* self);
    static void OnRemoved(const std::string& body, bool succeeded, int32_t status, void* self);

    std::string mRowId;
    bool mInFlight = false;
    bool mFatal = false;
    bool mRegistered = false;
    bool mEnabled = false;
    bool mSentOnce = false;
    // The network manager's listing refill last looked at.
    uint32_t mListingMark = 0;
    cServerListingBrowser& mOwner;
    int64_t mSendClock = 0;
    Mutex mBroadcastLock;
    std::unique_ptr<cServerListing> mLastSent;
    std::unique_ptr<HttpInterface> mInterface;
    LobbyRegistrationListener* mListener = nullptr;
};
