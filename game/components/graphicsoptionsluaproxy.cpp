/*
 * Lets scripts query the displays and change graphics settings. Calls that need the game walk from
 * the handle over its entity and simulation, and the display queries go on to the window manager;
 * nothing found on the way is cached. A query pushes its answer at once, or a fixed fallback when
 * a link is null. Window changes leave as requests or render commands, while the small-textures
 * calls work without a game, on the client ini file and a static switch.
 */
#include "game/components/graphicsoptionsluaproxy.h"

#include <lua.hpp>

#include <cstring>
#include <strings.h>

#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "renderlib/hwtexture.h"
#include "renderlib/windowmanager.h"
#include "simlib/luaargs.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "util/event.h"

namespace {

using Proxy = GraphicsOptionsLuaProxy;
constexpr const char* kSmallTexturesKey = "use_small_textures";

// Methods run only on a live component (the binder checks the handle first).
cGame* GameOf(Proxy& self) {
    // Each link may be null, and the cast also gives null when the simulation's game is not a
    // cGame, so callers have to test the result.
    cComponent* component = self.GetComponent();
    Entity* entity = component ? component->GetEntity() : nullptr;
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    return sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr;
}

WindowManager* WindowOf(Proxy& self) {
    cGame* game = GameOf(self);
    return game ? game->GetWindowManager() : nullptr;
}

// Returns 1, the number of results Lua takes from the stack, so a method can return this call
// directly.
int PushInt(lua_State* L, int32_t value) {
    lua_pushinteger(L, value);
    return 1;
}

int PushFlag(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}

// System event 0, on the render thread: the window manager applies the saved size of the mode.
void RaiseFullScreen(Proxy& self, bool fullscreen) {
    if (cGame* game = GameOf(self)) game->RequestWindowMode(fullscreen);
}

// ToggleFullScreen()
int ToggleFullScreen(Proxy& self, lua_State*) {
    WindowManager* window = WindowOf(self);
    // Without a window manager the state counts as windowed, so the toggle then asks for
    // fullscreen.
    RaiseFullScreen(self, !(window && window->IsFullscreen()));
    return 0;
}

// SetFullScreen(flag)
int SetFullScreen(Proxy& self, lua_State* L) {
    // Lua counts everything but nil and false as true: the number 0 asks for fullscreen, a missing
    // argument for windowed.
    RaiseFullScreen(self, lua_toboolean(L, 1) != 0);
    return 0;
}

// SetDisplayMode(display, mode, fullscreen): on the render thread, waited for.
int SetDisplayMode(Proxy& self, lua_State* L) {
    const uint32_t display = CheckUInt32(L, 1);
    const uint32_t mode = CheckUInt32(L, 2);
    const bool fullscreen = lua_toboolean(L, 3) != 0;
    RenderThreadArgs args;
    args.command = kRenderCommandDisplayMode;
    args.windowManager = WindowOf(self);
    args.display = display;
    args.mode = mode;
    args.fullscreen = fullscreen;
    // Without a window manager no command is posted, and the script gets no result either way.
    if (args.windowManager) PostRenderCommand(args);
    return 0;
}

// EnableStencil(), DisableStencil()
template <bool On>
int SetStencil(Proxy& self, lua_State*) {
    // One body serves both script names; the method table fixes On at compile time.
    if (cGame* game = GameOf(self)) game->SetDepthPrepassStencil(On);
    return 0;
}

// EnableLightMapComponent(), DisableLightMapComponent()
template <bool On>
int SetLightMapComponent(Proxy& self, lua_State*) {
    cGame* game = GameOf(self);
    // The pass is tested apart from the game, since a game may have no light buffer pass.
    if (LightBufferPass* lights = game ? game->GetLightBufferPass() : nullptr) lights->SetUseMapComponent(On);
    return 0;
}

// IsSmallTexturesMode() -> bool
int IsSmallTexturesMode(Proxy&, lua_State* L) { return PushFlag(L, HWTexture::UseSmallTextures()); }

// GetSmallTexturesModeSettingValue() -> bool: [GRAPHICS] use_small_textures is "true" (any case).
int GetSmallTexturesModeSettingValue(Proxy&, lua_State* L) {
    IniFileSet* settings = GetIniFileSet();
    IniFile* client = settings ? settings->GetClientIni() : nullptr;
    // This is the saved setting, not the live switch that IsSmallTexturesMode reads, so the two
    // can differ. Without a client ini file the answer is false.
    const char* value = client ? client->GetValue("GRAPHICS", kSmallTexturesKey, "false") : "false";
    return PushFlag(L, value && strcasecmp(value, "true") == 0);
}

// SetSmallTexturesMode(flag)
int SetSmallTexturesMode(Proxy&, lua_State* L) {
    const bool on = lua_toboolean(L, 1) != 0;
    IniFileSet* settings = GetIniFileSet();
    // Without a client ini file nothing is saved, but the live switch below is still set. settings
    // needs no test of its own inside, as a non-null client can only have come from it.
    if (IniFile* client = settings ? settings->GetClientIni() : nullptr) {
        client->SetValue("GRAPHICS", kSmallTexturesKey, on ? "true" : "false");
        settings->SaveAll();
    }
    HWTexture::SetUseSmallTextures(on);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Small Textures: %s", on ? "ENABLED" : "DISABLED");
    return 0;
}

// IsFullScreen() -> bool
int IsFullScreen(Proxy& self, lua_State* L) {
    WindowManager* window = WindowOf(self);
    return PushFlag(L, window && window->IsFullscreen());
}

// IsFullScreenEnabled() -> true: every system this runs on has a fullscreen mode.
int IsFullScreenEnabled(Proxy&, lua_State* L) { return PushFlag(L, true); }

// GetNumDisplays() -> int
int GetNumDisplays(Proxy& self, lua_State* L) {
    WindowManager* window = WindowOf(self);
    // The fallback is -1, so a script loop from 0 to count - 1 runs no turn.
    return PushInt(L, window ? window->GetNumDisplays() : -1);
}

// GetDisplayName(display) -> text
int GetDisplayName(Proxy& self, lua_State* L) {
    const int32_t display = CheckInt32(L, 1);
    WindowManager* window = WindowOf(self);
    return PushText(L, window ? window->GetDisplayName(display) : std::string());
}

// GetNumRefreshRates(display, width, height) -> int
int GetNumRefreshRates(Proxy& self, lua_State* L) {
    const int32_t display = CheckInt32(L, 1), width = CheckInt32(L, 2), height = CheckInt32(L, 3);
    WindowManager* window = WindowOf(self);
    // The fallback is 1 rate, and GetRefreshRate then answers 0, so a script that lists the rates
    // gets a single entry of 0.
    return PushInt(L, window ? window->GetNumRefreshRates(display, width, height) : 1);
}

// GetRefreshRate(display, width, height, index) -> int
int GetRefreshRate(Proxy& self, lua_State* L) {
    const int32_t display = CheckInt32(L, 1), width = CheckInt32(L, 2), height = CheckInt32(L, 3);
    const int32_t index = CheckInt32(L, 4);
    WindowManager* window = WindowOf(self);
    return PushInt(L, window ? window->GetRefreshRate(display, width, height, index) : 0);
}

// GetNumDisplayModes(display) -> int
int GetNumDisplayModes(Proxy& self, lua_State* L) {
    const int32_t display = CheckInt32(L, 1);
    WindowManager* window = WindowOf(self);
    return PushInt(L, window ? window->GetNumDisplayModes(display) : -1);
}

// GetDisplayMode(display, mode) -> width, height, refresh (-1 each for no such mode)
int GetDisplayMode(Proxy& self, lua_State* L) {
    const int32_t display = CheckInt32(L, 1), index = CheckInt32(L, 2);
    // The values start at -1 and are handed over to be filled in, so they stay -1 when there is no
    // window manager.
    int32_t width = -1, height = -1, refresh = -1;
    if (WindowManager* window = WindowOf(self)) window->GetDisplayMode(display, index, width, height, refresh);
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    lua_pushinteger(L, refresh);
    return 3;
}

// GetFullscreenDisplayID() -> int
int GetFullscreenDisplayID(Proxy& self, lua_State* L) {
    WindowManager* window = WindowOf(self);
    return PushInt(L, window ? window->GetFullscreenDisplayID() : 0);
}

// GetFullscreenDisplayRefreshRate() -> int
int GetFullscreenDisplayRefreshRate(Proxy& self, lua_State* L) {
    WindowManager* window = WindowOf(self);
    // The fallback is 60, where GetRefreshRate falls back to 0.
    return PushInt(L, window ? window->GetFullscreenDisplayRefreshRate() : 60);
}

// GetCurrentDisplayModeID(display) -> int
int GetCurrentDisplayModeID(Proxy& self, lua_State* L) {
    const int32_t display = CheckInt32(L, 1);
    WindowManager* window = WindowOf(self);
    // Without a window manager this gives mode 0 although GetNumDisplayModes gives -1, so the
    // count is what tells a script that there are no modes.
    return PushInt(L, window ? window->GetCurrentDisplayModeID(display) : 0);
}

}  // namespace

std::span<const LuaBinderMethod<GraphicsOptionsLuaProxy>> GraphicsOptionsLuaProxy::Methods() {
    // The table is static because the returned span does not own its elements and must stay valid
    // after the call.
    static const LuaBinderMethod<Proxy> methods[] = {
        {"ToggleFullScreen", &ToggleFullScreen},
        {"SetFullScreen", &SetFullScreen},
        {"SetDisplayMode", &SetDisplayMode},
        {"EnableStencil", &SetStencil<true>},
        {"DisableStencil", &SetStencil<false>},
        {"EnableLightMapComponent", &SetLightMapComponent<true>},
        {"DisableLightMapComponent", &SetLightMapComponent<false>},
        {"IsSmallTexturesMode", &IsSmallTexturesMode},
        {"GetSmallTexturesModeSettingValue", &GetSmallTexturesModeSettingValue},
        {"SetSmallTexturesMode", &SetSmallTexturesMode},
        {"IsFullScreen", &IsFullScreen},
        {"IsFullScreenEnabled", &IsFullScreenEnabled},
        {"GetNumDisplays", &GetNumDisplays},
        {"GetDisplayName", &GetDisplayName},
        {"GetNumRefreshRates", &GetNumRefreshRates},
        {"GetRefreshRate", &GetRefreshRate},
        {"GetNumDisplayModes", &GetNumDisplayModes},
        {"GetDisplayMode", &GetDisplayMode},
        {"GetFullscreenDisplayID", &GetFullscreenDisplayID},
        {"GetFullscreenDisplayRefreshRate", &GetFullscreenDisplayRefreshRate},
        {"GetCurrentDisplayModeID", &GetCurrentDisplayModeID},
    };
    return methods;
}
