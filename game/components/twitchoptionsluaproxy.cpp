/*
 * Binds the script methods of TwitchOptions to free functions that forward to the global streaming
 * service. The proxy argument goes unused, so handles on different entities act on the same
 * service. The functions look the service up on each call and fall back to a neutral answer when
 * it is missing. Some methods have fixed answers or do nothing, so scripts can call them
 * regardless.
 */
#include "game/components/twitchoptionsluaproxy.h"

#include <lua.hpp>

#include "gamelib/broadcaststream.h"
#include "simlib/luaargs.h"
#include "systemlib/inifile.h"

namespace {

using TwitchProxy = TwitchOptionsLuaProxy;

// The game's streaming service; every method answers as an idle one when there is none.
BroadcastStream* Stream() { return GetBroadcastStream(); }

// The returned 1 tells Lua how many results were pushed; functions without a result return 0.
int PushFlag(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}

// ToggleStreaming(), Stop(): nothing to do on this platform.
int Ignore(TwitchProxy&, lua_State*) { return 0; }

// Start() -> false; SupportedByPlatform() -> false
int AnswerFalse(TwitchProxy&, lua_State* L) { return PushFlag(L, false); }

template <bool (BroadcastStream::*Query)() const>
int AskStream(TwitchProxy&, lua_State* L) {
    // The query is a template argument, so one body serves the yes/no methods in the table. A
    // missing service short-circuits to false before the member pointer is used.
    return PushFlag(L, Stream() && (Stream()->*Query)());
}

// Login()
int Login(TwitchProxy&, lua_State*) {
    if (Stream()) Stream()->Login();
    return 0;
}

// Forget()
int Forget(TwitchProxy&, lua_State*) {
    if (Stream()) Stream()->Forget();
    return 0;
}

// SaveSettings()
int SaveSettings(TwitchProxy&, lua_State*) {
    // Works without the streaming service: it saves the whole set of ini files, not just streaming
    // settings.
    if (IniFileSet* settings = GetIniFileSet()) settings->SaveAll();
    return 0;
}

// GetUserName() -> text
int GetUserName(TwitchProxy&, lua_State* L) { return PushText(L, Stream() ? Stream()->GetUserName() : ""); }

// GetStreamingStateString() -> text
int GetStreamingStateString(TwitchProxy&, lua_State* L) {
    return PushText(L, Stream() ? Stream()->GetStreamingStateString() : BroadcastStream::GetStateText(0));
}

// GetStreamingState() -> number
int GetStreamingState(TwitchProxy&, lua_State* L) {
    // The number that goes with GetStreamingStateString; scripts get a valid state even without a
    // service.
    lua_pushinteger(L, Stream() ? Stream()->GetState() : BroadcastStream::kUninitialized);
    return 1;
}

// GetChannelURL(), GetChannelName() -> ""
int EmptyText(TwitchProxy&, lua_State* L) { return PushText(L, ""); }

// SetBroadcastingEnabled(on): read and ignored.
int SetBroadcastingEnabled(TwitchProxy&, lua_State* L) {
    (void)lua_toboolean(L, 1);
    // Nothing is stored, so GetBroadcastingEnabled goes on reporting the service's own value.
    return 0;
}

// SetVisibleChatEnabled(on)
int SetVisibleChatEnabled(TwitchProxy&, lua_State* L) {
    // Lua truth applies: nil, false or a missing argument switch the chat off, while 0 and ""
    // switch it on.
    if (Stream()) Stream()->SetVisibleChatEnabled(lua_toboolean(L, 1) != 0);
    return 0;
}

}  // namespace

std::span<const LuaBinderMethod<TwitchOptionsLuaProxy>> TwitchOptionsLuaProxy::Methods() {
    using S = BroadcastStream;
    // Static, because the returned span points into the table and must outlive the call.
    static const LuaBinderMethod<TwitchProxy> methods[] = {
        {"IsStreaming", &AskStream<&S::IsStreaming>},
        {"ToggleStreaming", &Ignore},
        {"Stop", &Ignore},
        {"Start", &AnswerFalse},
        {"Login", &Login},
        {"Forget", &Forget},
        {"SaveSettings", &SaveSettings},
        {"SupportedByPlatform", &AnswerFalse},
        {"IsPastInitializedState", &AskStream<&S::IsPastInitializedState>},
        {"IsInitialized", &AskStream<&S::IsInitialized>},
        {"GetUserName", &GetUserName},
        {"GetBroadcastingEnabled", &AskStream<&S::GetBroadcastingEnabled>},
        {"GetStreamingStateString", &GetStreamingStateString},
        {"GetStreamingState", &GetStreamingState},
        {"GetVisibleChatEnabled", &AskStream<&S::GetVisibleChatEnabled>},
        {"GetChannelURL", &EmptyText},
        {"GetChannelName", &EmptyText},
        {"SetBroadcastingEnabled", &SetBroadcastingEnabled},
        {"SetVisibleChatEnabled", &SetVisibleChatEnabled},
    };
    return methods;
}
