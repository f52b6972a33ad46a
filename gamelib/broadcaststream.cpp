/*
 * One object publishes itself through an atomic pointer and holds a state, a few flags and an
 * override text. The state starts as uninitialised, and only Forget changes it, to logged out.
 * After that Login no longer has an effect.
 */
#include "gamelib/broadcaststream.h"

#include <atomic>

#include "systemlib/inifile.h"
#include "systemlib/processflavour.h"
#include "systemlib/timer.h"

namespace {
std::atomic<BroadcastStream*> gInstance{nullptr};
}  // namespace

const char* BroadcastStream::GetStateText(int32_t state) {
    // Indexed by State, so the order must follow the enum.
    static constexpr const char* kTexts[] = {
        "Uninitialized", "Stream Logged Out",     "Authenticating",      "Streaming Authenticated", "Logging In",
        "Logged In",     "Finding Ingest Server", "Found Ingest Server", "Ready To Stream",         "Streaming",
        "Paused",
    };
    return state >= 0 && state <= kPaused ? kTexts[state] : "Invalid State";
}

BroadcastStream::BroadcastStream(cEventDispatcher* systemEvents)
    : mSystemEvents(systemEvents), mCreated(GetTimeStamp()) {
    gInstance.store(this);
}

// Clears the pointer only if it still names this object, so a later instance stays published.
BroadcastStream::~BroadcastStream() {
    BroadcastStream* self = this;
    gInstance.compare_exchange_strong(self, nullptr);
}

void BroadcastStream::Login() {
    if (mState == kUninitialized) mBroadcasting = true;
}

std::string BroadcastStream::GetStreamingStateString() const {
    return mStateOverride.empty() ? GetStateText(mState) : mStateOverride;
}

// The flag is set first and holds even when there are no client settings to write to.
void BroadcastStream::SetVisibleChatEnabled(bool on) {
    mVisibleChat = on;
    if (IsDedicatedServer()) return;
    IniFileSet* settings = GetIniFileSet();
    if (IniFile* client = settings ? settings->GetClientIni() : nullptr)
        client->SetValue("TWITCH", "visible_chat", on ? "true" : "false");
}

BroadcastStream* GetBroadcastStream() { return gInstance.load(); }
