#pragma once
// The broadcast-streaming service behind the scripts' TwitchOptions: live streaming is not
// supported on this platform, so the game object's one instance answers every query with its idle
// state, remembers the visible-chat switch and otherwise does nothing. It sends no events: the
// chat, login and chat-status events (system events 3, 4 and 5) the Twitch component listens to
// come only from other senders.
#include <cstdint>
#include <string>

class cEventDispatcher;

class BroadcastStream {
public:
    enum State : int32_t {
        kUninitialized = 0,
        kLoggedOut = 1,
        kAuthenticating = 2,
        kAuthenticated = 3,
        kLoggingIn = 4,
        kLoggedIn = 5,
        kFindingIngestServer = 6,
        kFoundIngestServer = 7,
        kReadyToStream = 8,
        kStreaming = 9,
        kPaused = 10,
    };
    // The state's text; "Invalid State" outside 0..10.
    static const char* GetStateText(int32_t state);

    // The system events it would send on; it sends none. Published as the process's instance.
    explicit BroadcastStream(cEventDispatcher* systemEvents);
    ~BroadcastStream();
    BroadcastStream(const BroadcastStream&) = delete;
    BroadcastStream& operator=(const BroadcastStream&) = delete;

    // Last in every game update; nothing to do here.
    void Update() {}

    int32_t GetState() const { return mState; }
    // States 9 and 10.
    bool IsStreaming() const { return mState == kStreaming || mState == kPaused; }
    bool IsInitialized() const { return mState != kUninitialized; }
    bool IsPastInitializedState() const { return mState != kUninitialized && mState != kLoggedOut; }
    // Sets the broadcasting flag, only while uninitialised.
    void Login();
    // Back to "logged out".
    void Forget() { mState = kLoggedOut; }
    bool GetBroadcastingEnabled() const { return mBroadcasting; }
    const std::string& GetUserName() const { return mUserName; }
    // The override when set, else the state's text.
    std::string GetStreamingStateString() const;
    void SetStateOverride(const std::string& text) { mStateOverride = text; }
    bool GetVisibleChatEnabled() const { return mVisibleChat; }
    // Also written to [TWITCH] visible_chat of the client settings (saved with them); the
    // dedicated server has none and only keeps the flag.
    void SetVisibleChatEnabled(bool on);
    int64_t GetCreationStamp() const { return mCreated; }
    cEventDispatcher* GetSystemEvents() const { return mSystemEvents; }

private:
    cEventDispatcher* mSystemEvents;
    int32_t mState = kUninitialized;
    int64_t mCreated;
    bool mBroadcasting = false;
    std::string mUserName;
    bool mVisibleChat = true;
    std::string mStateOverride;
};

// The instance the game object made; null while there is none.
BroadcastStream* GetBroadcastStream();
