// RurIze: the camera and conversions between world and screen, ambient light, renderer
// resources, debug text, fonts, atlases and texture diagnostics.
#include <cmath>

#include "simlib/animationservice.h"
#include "simlib/camera.h"
#include "simlib/cameracontroller.h"
#include "simlib/component.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/renderservice.h"
#include "simlib/rurize_methods.h"
#include "simlib/sceneroots.h"
#include "simlib/simulation.h"
#include "simlib/windowservice.h"
#include "systemlib/appversion.h"
#include "util/hashedstring.h"

namespace {

using Method = SimLuaProxy::Method;

// The world root never gets smaller than this.
constexpr float kMinRenderExtent = 2048.0f;

// Both helpers hand out references reached through Sim, which dereferences the simulation pointer
// without a test, so they may only be used while the proxy has its simulation.
GameShell& Game(SimLuaProxy& self) { return Sim(self).GetGame(); }
RenderService& Renderer(SimLuaProxy& self) { return Game(self).GetRenderService(); }

// The camera of the simulation's camera controller, which the setters move; null without one.
Camera* ControlledCamera(SimLuaProxy& self) {
    // Looked up again on each call rather than kept, so a setter acts on whichever camera the
    // controller has at that moment. The controller may also have no camera, so callers test the
    // result.
    CameraController* controller = Sim(self).GetCameraController();
    return controller ? controller->GetCamera() : nullptr;
}

// A colour of three numbers 0..1 and alpha 1.
PackedColour CheckColour(lua_State* L) {
    // The colour is read from arguments 1 to 3, so this suits only methods whose colour comes
    // first. The 0 to 1 range is not checked here; a non-number raises the Lua argument error.
    const Vector3 rgb = CheckLuaVector3(L, 1);
    return PackedColour(rgb.x, rgb.y, rgb.z, 1.0f);
}

// SetCameraPos(x, y, z)
int SetCameraPos(SimLuaProxy& self, lua_State* L) {
    // The arguments are read before the camera is looked up, in this and the other camera setters,
    // so a bad argument raises a Lua error even when there is no camera to move. With good
    // arguments and no camera the call does nothing.
    const Vector3 position = CheckLuaVector3(L, 1);
    if (Camera* camera = ControlledCamera(self)) camera->SetPosition(position);
    return 0;
}

// SetCameraDir(x, y, z)
int SetCameraDir(SimLuaProxy& self, lua_State* L) {
    // Handed on as given: the vector is not brought to unit length here.
    const Vector3 direction = CheckLuaVector3(L, 1);
    if (Camera* camera = ControlledCamera(self)) camera->SetDirection(direction);
    return 0;
}

// SetCameraUp(x, y, z)
int SetCameraUp(SimLuaProxy& self, lua_State* L) {
    const Vector3 up = CheckLuaVector3(L, 1);
    if (Camera* camera = ControlledCamera(self)) camera->SetUp(up);
    return 0;
}

// SetCameraFOV(degrees)
int SetCameraFOV(SimLuaProxy& self, lua_State* L) {
    const float fov = static_cast<float>(luaL_checknumber(L, 1));
    if (Camera* camera = ControlledCamera(self)) camera->SetFOV(fov);
    return 0;
}

// GetScreenPos(x, y, z) -> screenX, screenY
int GetScreenPos(SimLuaProxy& self, lua_State* L) {
    const Vector3 world = CheckLuaVector3(L, 1);
    const WindowService& window = Game(self).GetWindowService();
    const auto width = static_cast<float>(window.GetClientWidth());
    const auto height = static_cast<float>(window.GetClientHeight());
    // Asks the simulation itself for its camera, whereas the setters go through the camera
    // controller.
    Camera* camera = Sim(self).GetCamera();
    const Vector2 normalised = camera ? camera->WorldToScreen(world) : Vector2();
    // No flip of the vertical axis.
    lua_pushnumber(L, normalised.x * width * 0.5f + width * 0.5f);
    // Maps -1..1 onto 0..height, as the line above does for the width. With a height of 1080, -1
    // gives 0, 0 gives 540 and 0.5 gives 270 + 540 = 810. Nothing is clamped, so a point outside
    // -1..1 gives a position outside the window.
    lua_pushnumber(L, normalised.y * height * 0.5f + height * 0.5f);
    return 2;
}

// ProjectScreenPos(screenX, screenY) -> x, y, z | nothing
int ProjectScreenPos(SimLuaProxy& self, lua_State* L) {
    const Vector2 screen = CheckLuaVector2(L, 1);
    Vector3 world;
    // On failure no value is pushed and a script assigning the results gets nil, so it must test
    // for that before using them. The world vector is read only after success.
    if (!Sim(self).ScreenToGround(screen, world)) return 0;
    lua_pushnumber(L, world.x);
    lua_pushnumber(L, world.y);
    lua_pushnumber(L, world.z);
    return 3;
}

// GetGroundViewDirection() -> x, 0, z
int GetGroundViewDirection(SimLuaProxy& self, lua_State* L) {
    Camera* camera = Sim(self).GetCamera();
    const Vector3 direction = camera ? camera->GetDirection() : Vector3();
    // Length within the ground plane only; the vertical part is left out, so the tilt of the
    // camera does not shorten the result. A direction of (3, -5, 4) has length 5 here and gives
    // (0.6, 0, 0.8).
    const float length = std::sqrt(direction.x * direction.x + direction.z * direction.z);
    // A camera looking straight down (or none) has no ground direction: (0, 0, 0), not NaN.
    const float scale = length > 0.0f ? 1.0f / length : 0.0f;
    lua_pushnumber(L, direction.x * scale);
    lua_pushnumber(L, 0);
    lua_pushnumber(L, direction.z * scale);
    return 3;
}

// SetDebugCameraTarget(x, y, z)
int SetDebugCameraTarget(SimLuaProxy& self, lua_State* L) {
    // Target and rotation are set on the simulation, while ToggleDebugCamera goes to the game
    // shell.
    Sim(self).SetDebugCameraTarget(CheckLuaVector3(L, 1));
    return 0;
}

// SetDebugCameraRotation(angle)
int SetDebugCameraRotation(SimLuaProxy& self, lua_State* L) {
    Sim(self).SetDebugCameraRotation(static_cast<float>(luaL_checknumber(L, 1)));
    return 0;
}

// ToggleDebugCamera()
int ToggleDebugCamera(SimLuaProxy& self, lua_State* L) {
    Game(self).ToggleDebugCamera();
    return 0;
}

// SetAmbientColour(r, g, b)
int SetAmbientColour(SimLuaProxy& self, lua_State* L) {
    Sim(self).SetAmbientColour(CheckColour(L));
    return 0;
}

// GetAmbientColour() -> r, g, b
int GetAmbientColour(SimLuaProxy& self, lua_State* L) {
    const PackedColour colour = Sim(self).GetAmbientColour();
    // The components go out as integers, while SetAmbientColour takes fractions from 0 to 1, so
    // the two do not use the same terms. Alpha is not returned.
    lua_pushinteger(L, colour.r);
    lua_pushinteger(L, colour.g);
    lua_pushinteger(L, colour.b);
    return 3;
}

// SetVisualAmbientColour(r, g, b)
int SetVisualAmbientColour(SimLuaProxy& self, lua_State* L) {
    Sim(self).SetVisualAmbientColour(CheckColour(L));
    return 0;
}

// SetErosionTexture(name)
int SetErosionTexture(SimLuaProxy& self, lua_State* L) {
    // The text belongs to Lua and is sure to stay valid only while the argument is on the stack,
    // which covers this call.
    const char* name = luaL_checkstring(L, 1);
    Game(self).GetAnimationService().SetErosionTexture(name);
    return 0;
}

// SetHoloTexture(name)
int SetHoloTexture(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    Game(self).GetAnimationService().SetHoloTexture(name);
    return 0;
}

// SetRenderPassDefaultEffect(pass, effect)
int SetRenderPassDefaultEffect(SimLuaProxy& self, lua_State* L) {
    const lua_Number passNumber = luaL_checknumber(L, 1);
    const uint32_t effect = HashStringNoCase(luaL_checkstring(L, 2));
    // Converting a double that does not fit an int is undefined in C++, so the range is tested
    // first. 3.7 becomes 3, while NaN, infinity and 2e9 become -1, which is still passed to the
    // renderer.
    const int pass = std::isfinite(passNumber) && std::fabs(passNumber) < 1e9 ? static_cast<int>(passNumber) : -1;
    Renderer(self).SetRenderPassDefaultEffect(pass, effect);
    return 0;
}

// UpdateRenderExtents(size)
int UpdateRenderExtents(SimLuaProxy& self, lua_State* L) {
    const float size = static_cast<float>(luaL_checknumber(L, 1));
    // Without a scene the size is dropped. Otherwise 1000 becomes 2048 and 5000 stays 5000; NaN
    // also becomes 2048, because its comparison is false.
    if (SceneRoots* scene = Sim(self).GetScene())
        scene->SetRenderExtent(size > kMinRenderExtent ? size : kMinRenderExtent);
    return 0;
}

// DebugStringScreen(text, x, y, size)
int DebugStringScreen(SimLuaProxy& self, lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    const float x = static_cast<float>(luaL_checknumber(L, 2));
    const float y = static_cast<float>(luaL_checknumber(L, 3));
    const float size = static_cast<float>(luaL_checknumber(L, 4));
    Renderer(self).AddDebugText(RenderService::kScreenDebugLayer, text, x, y, 0.0f, size, 1, 1);
    return 0;
}

// GetDebugRenderEnabled() -> bool
int GetDebugRenderEnabled(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Game(self).IsDebugRenderEnabled());
    return 1;
}

// SetDebugRenderEnabled(on)
int SetDebugRenderEnabled(SimLuaProxy& self, lua_State* L) {
    // Only the boolean true sets it.
    const bool on = lua_isboolean(L, 1) && lua_toboolean(L, 1);
    // The number 1, a string or a missing argument therefore switches it off instead of raising an
    // error.
    Game(self).SetDebugRenderEnabled(on);
    return 0;
}

// GetDebugPhysicsRenderEnabled() -> bool
int GetDebugPhysicsRenderEnabled(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Sim(self).GetDebugPhysicsRenderEnabled());
    return 1;
}

// SetDebugPhysicsRenderEnabled(on)
int SetDebugPhysicsRenderEnabled(SimLuaProxy& self, lua_State* L) {
    // The same strict test as in SetDebugRenderEnabled, but this setting goes to the simulation,
    // not to the game shell.
    Sim(self).SetDebugPhysicsRenderEnabled(lua_isboolean(L, 1) && lua_toboolean(L, 1));
    return 0;
}

// TogglePerfGraph()
int TogglePerfGraph(SimLuaProxy& self, lua_State* L) {
    GameShell& game = Game(self);
    // With any other version number the call does nothing and tells the script nothing.
    if (AppVersion::GetVersionNumber() == -1) game.SetPerfGraphEnabled(!game.IsPerfGraphEnabled());
    return 0;
}

// LoadFont(file, name, flag?)
int LoadFont(SimLuaProxy& self, lua_State* L) {
    const char* file = luaL_checkstring(L, 1);
    const char* name = luaL_checkstring(L, 2);
    const bool flag = luaL_optboolean(L, 3, 0);
    // The script's flag is inverted on the way: left out, it counts as false and the renderer gets
    // true.
    Renderer(self).LoadFont(file, name, !flag);
    return 0;
}

// UnloadFont(name)
int UnloadFont(SimLuaProxy& self, lua_State* L) {
    // Here and in the two font methods below the renderer is given a hash of the font's name,
    // while LoadFont passes the name as text.
    const uint32_t name = HashStringNoCase(luaL_checkstring(L, 1));
    Renderer(self).UnloadFont(name);
    return 0;
}

// SetupFontFallbacks(font, {fallback names})
int SetupFontFallbacks(SimLuaProxy& self, lua_State* L) {
    const uint32_t font = HashStringNoCase(luaL_checkstring(L, 1));
    // A missing or wrong second argument is ignored without an error, unlike a bad font name,
    // which raises one.
    if (!lua_istable(L, 2)) return 0;
    RenderService& renderer = Renderer(self);
    // The nil key starts the walk; each lua_next then replaces the key with the next key and its
    // value.
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
        // Testing the exact type leaves out numbers, which lua_isstring would accept: {"a", 7,
        // "b"} adds two fallbacks.
        if (lua_type(L, -1) == LUA_TSTRING) renderer.AddFontFallback(font, HashStringNoCase(lua_tostring(L, -1)));
        // Only the value is popped. The key has to stay on top, since lua_next continues from it.
        lua_pop(L, 1);
    }
    return 0;
}

// AdjustFontAdvance(font, advance)
int AdjustFontAdvance(SimLuaProxy& self, lua_State* L) {
    const uint32_t font = HashStringNoCase(luaL_checkstring(L, 1));
    const float advance = static_cast<float>(luaL_checknumber(L, 2));
    Renderer(self).AdjustFontAdvance(font, advance);
    return 0;
}

// AtlasContains(atlas, element) -> bool
int AtlasContains(SimLuaProxy& self, lua_State* L) {
    const uint32_t atlas = CheckHash(L, 1);
    const uint32_t element = CheckHash(L, 2);
    lua_pushboolean(L, Renderer(self).AtlasContains(atlas, element));
    return 1;
}

// PrintTextureInfo(file?)
int PrintTextureInfo(SimLuaProxy& self, lua_State* L) {
    // A missing or nil argument becomes empty text, so the renderer does not get a null pointer.
    const char* file = luaL_optstring(L, 1, "");
    Renderer(self).PrintTextureInfo(file);
    return 0;
}

// PrintLoadedTextureInfo()
int PrintLoadedTextureInfo(SimLuaProxy& self, lua_State* L) {
    Renderer(self).PrintLoadedTextureInfo();
    return 0;
}

// AddTextureToStreamingGroup(group, texture)
int AddTextureToStreamingGroup(SimLuaProxy& self, lua_State* L) {
    const int32_t group = CheckInt32(L, 1);
    const uint32_t texture = HashStringNoCase(luaL_checkstring(L, 2));
    // The script gives the group first, the renderer takes the texture first.
    Renderer(self).SetTextureStreamingGroup(texture, group);
    return 0;
}

// Pairs the name of each method with its function. The unnamed namespace keeps this array apart
// from the kMethods of the other families, and a function left out of it is not handed out by
// RurIzeRenderMethods.
const Method kMethods[] = {
    {"SetCameraPos", &SetCameraPos},
    {"SetCameraDir", &SetCameraDir},
    {"SetCameraUp", &SetCameraUp},
    {"SetCameraFOV", &SetCameraFOV},
    {"GetScreenPos", &GetScreenPos},
    {"ProjectScreenPos", &ProjectScreenPos},
    {"GetGroundViewDirection", &GetGroundViewDirection},
    {"SetDebugCameraTarget", &SetDebugCameraTarget},
    {"SetDebugCameraRotation", &SetDebugCameraRotation},
    {"ToggleDebugCamera", &ToggleDebugCamera},
    {"SetAmbientColour", &SetAmbientColour},
    {"GetAmbientColour", &GetAmbientColour},
    {"SetVisualAmbientColour", &SetVisualAmbientColour},
    {"SetErosionTexture", &SetErosionTexture},
    {"SetHoloTexture", &SetHoloTexture},
    {"SetRenderPassDefaultEffect", &SetRenderPassDefaultEffect},
    {"UpdateRenderExtents", &UpdateRenderExtents},
    {"DebugStringScreen", &DebugStringScreen},
    {"GetDebugRenderEnabled", &GetDebugRenderEnabled},
    {"SetDebugRenderEnabled", &SetDebugRenderEnabled},
    {"GetDebugPhysicsRenderEnabled", &GetDebugPhysicsRenderEnabled},
    {"SetDebugPhysicsRenderEnabled", &SetDebugPhysicsRenderEnabled},
    {"LoadFont", &LoadFont},
    {"UnloadFont", &UnloadFont},
    {"SetupFontFallbacks", &SetupFontFallbacks},
    {"AdjustFontAdvance", &AdjustFontAdvance},
    {"AtlasContains", &AtlasContains},
    {"PrintTextureInfo", &PrintTextureInfo},
    {"PrintLoadedTextureInfo", &PrintLoadedTextureInfo},
    {"AddTextureToStreamingGroup", &AddTextureToStreamingGroup},
    {"TogglePerfGraph", &TogglePerfGraph},
};

}  // namespace

// The span points into kMethods and copies nothing, so the array has to keep static lifetime; as a
// local it would leave callers with a dangling span.
RurIzeMethods RurIzeRenderMethods() { return kMethods; }
