// RurIze: the camera and conversions between world and screen, ambient light, renderer
// resources, debug text, fonts, atlases and texture diagnostics.
#include <cmath>

#include "animlib/animmanager.h"
#include "gamelib/game.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/windowmanager.h"
#include "simlib/camera.h"
#include "simlib/cameracontroller.h"
#include "simlib/component.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/rurize_methods.h"
#include "simlib/sceneroots.h"
#include "simlib/simulation.h"
#include "systemlib/appversion.h"
#include "systemlib/logger.h"
#include "util/hashedstring.h"

namespace {

using Method = SimLuaProxy::Method;

// The world root never gets smaller than this.
constexpr float kMinRenderExtent = 2048.0f;

cGame* Game(SimLuaProxy& self) { return self.GetSimulation()->GetGame(); }
GameRenderer* Renderer(SimLuaProxy& self) {
    cGame* game = Game(self);
    return game ? game->GetRenderer() : nullptr;
}

// The camera of the simulation's camera controller, which the setters move; null without one.
Camera* ControlledCamera(SimLuaProxy& self) {
    CameraController* controller = Sim(self).GetCameraController();
    return controller ? controller->GetCamera() : nullptr;
}

// A colour of three numbers 0..1 and alpha 1.
PackedColour CheckColour(lua_State* L) {
    const Vector3 rgb = CheckLuaVector3(L, 1);
    return PackedColour(rgb.x, rgb.y, rgb.z, 1.0f);
}

// A name argument as its hash: numbers are taken as the hash itself.
uint32_t CheckHash(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TNUMBER) {
        const lua_Number number = lua_tonumber(L, index);
        // Whole numbers within 64 bits keep their low 32 bits; anything else names hash 0.
        return std::fabs(number) < 9.0e18 ? ToBits32(number) : 0u;
    }
    return HashStringNoCase(luaL_checkstring(L, index));
}

int SetCameraPos(SimLuaProxy& self, lua_State* L) {
    const Vector3 position = CheckLuaVector3(L, 1);
    if (Camera* camera = ControlledCamera(self)) camera->SetPosition(position);
    return 0;
}

int SetCameraDir(SimLuaProxy& self, lua_State* L) {
    const Vector3 direction = CheckLuaVector3(L, 1);
    if (Camera* camera = ControlledCamera(self)) camera->SetDirection(direction);
    return 0;
}

int SetCameraUp(SimLuaProxy& self, lua_State* L) {
    const Vector3 up = CheckLuaVector3(L, 1);
    if (Camera* camera = ControlledCamera(self)) camera->SetUp(up);
    return 0;
}

int SetCameraFOV(SimLuaProxy& self, lua_State* L) {
    const float fov = static_cast<float>(luaL_checknumber(L, 1));
    if (Camera* camera = ControlledCamera(self)) camera->SetFOV(fov);
    return 0;
}

int GetScreenPos(SimLuaProxy& self, lua_State* L) {
    const Vector3 world = CheckLuaVector3(L, 1);
    cGame* game = Game(self);
    WindowManager* window = game ? game->GetWindowManager() : nullptr;
    const float width = window ? static_cast<float>(window->mClientWidth) : 0.0f;
    const float height = window ? static_cast<float>(window->mClientHeight) : 0.0f;
    Camera* camera = Sim(self).GetCamera();
    const Vector2 normalised = camera ? camera->WorldToScreen(world) : Vector2();
    // No flip of the vertical axis.
    lua_pushnumber(L, normalised.x * width * 0.5f + width * 0.5f);
    lua_pushnumber(L, normalised.y * height * 0.5f + height * 0.5f);
    return 2;
}

int ProjectScreenPos(SimLuaProxy& self, lua_State* L) {
    const Vector2 screen = CheckLuaVector2(L, 1);
    Vector3 world;
    if (!Sim(self).ScreenToGround(screen, world)) return 0;
    lua_pushnumber(L, world.x);
    lua_pushnumber(L, world.y);
    lua_pushnumber(L, world.z);
    return 3;
}

int GetGroundViewDirection(SimLuaProxy& self, lua_State* L) {
    Camera* camera = Sim(self).GetCamera();
    const Vector3 direction = camera ? camera->GetDirection() : Vector3();
    const float length = std::sqrt(direction.x * direction.x + direction.z * direction.z);
    // A camera looking straight down (or none) has no ground direction: (0, 0, 0), not NaN.
    const float scale = length > 0.0f ? 1.0f / length : 0.0f;
    lua_pushnumber(L, direction.x * scale);
    lua_pushnumber(L, 0);
    lua_pushnumber(L, direction.z * scale);
    return 3;
}

int SetDebugCameraTarget(SimLuaProxy& self, lua_State* L) {
    Sim(self).SetDebugCameraTarget(CheckLuaVector3(L, 1));
    return 0;
}

int SetDebugCameraRotation(SimLuaProxy& self, lua_State* L) {
    Sim(self).SetDebugCameraRotation(static_cast<float>(luaL_checknumber(L, 1)));
    return 0;
}

int ToggleDebugCamera(SimLuaProxy& self, lua_State* L) {
    if (cGame* game = Game(self)) game->ToggleDebugCamera();
    return 0;
}

int SetAmbientColour(SimLuaProxy& self, lua_State* L) {
    Sim(self).SetAmbientColour(CheckColour(L));
    return 0;
}

int GetAmbientColour(SimLuaProxy& self, lua_State* L) {
    const PackedColour colour = Sim(self).GetAmbientColour();
    lua_pushinteger(L, colour.r);
    lua_pushinteger(L, colour.g);
    lua_pushinteger(L, colour.b);
    return 3;
}

int SetVisualAmbientColour(SimLuaProxy& self, lua_State* L) {
    Sim(self).SetVisualAmbientColour(CheckColour(L));
    return 0;
}

int SetErosionTexture(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    cGame* game = Game(self);
    if (AnimManager* anims = game ? game->GetAnimManager() : nullptr) anims->SetErosionTexture(name);
    return 0;
}

int SetHoloTexture(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    cGame* game = Game(self);
    if (AnimManager* anims = game ? game->GetAnimManager() : nullptr) anims->SetHoloTexture(name);
    return 0;
}

int SetRenderPassDefaultEffect(SimLuaProxy& self, lua_State* L) {
    const lua_Number passNumber = luaL_checknumber(L, 1);
    const uint32_t effect = HashStringNoCase(luaL_checkstring(L, 2));
    GameRenderer* renderer = Renderer(self);
    if (!renderer) return 0;
    const int pass = std::isfinite(passNumber) && std::fabs(passNumber) < 1e9 ? static_cast<int>(passNumber) : -1;
    const int32_t handle = renderer->FindEffect(effect);
    SIM_ASSERT_TEXT(handle != GameRenderer::kInvalidEffect, "h != INVALID_RESOURCE_HANDLE");
    // A pass the renderer does not have is refused rather than written past its table.
    if (!renderer->SetDefaultEffect(pass, handle))
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_RENDER, "SetRenderPassDefaultEffect: no render pass %d", pass);
    return 0;
}

int UpdateRenderExtents(SimLuaProxy& self, lua_State* L) {
    const float size = static_cast<float>(luaL_checknumber(L, 1));
    if (SceneRoots* scene = Sim(self).GetScene())
        scene->SetRenderExtent(size > kMinRenderExtent ? size : kMinRenderExtent);
    return 0;
}

int DebugStringScreen(SimLuaProxy& self, lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    const float x = static_cast<float>(luaL_checknumber(L, 2));
    const float y = static_cast<float>(luaL_checknumber(L, 3));
    const float size = static_cast<float>(luaL_checknumber(L, 4));
    GameRenderer* renderer = Renderer(self);
    if (DebugRenderer* layer = renderer ? renderer->GetDebugRenderer(GameRenderer::kScreenDebugLayer) : nullptr)
        layer->AddText(text, x, y, 0.0f, size, 1, 1);
    return 0;
}

int GetDebugRenderEnabled(SimLuaProxy& self, lua_State* L) {
    cGame* game = Game(self);
    lua_pushboolean(L, game && game->IsDebugRenderEnabled());
    return 1;
}

int SetDebugRenderEnabled(SimLuaProxy& self, lua_State* L) {
    // Only the boolean true sets it.
    const bool on = lua_isboolean(L, 1) && lua_toboolean(L, 1);
    if (cGame* game = Game(self)) game->SetDebugRenderEnabled(on);
    return 0;
}

int GetDebugPhysicsRenderEnabled(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Sim(self).GetDebugPhysicsRenderEnabled());
    return 1;
}

int SetDebugPhysicsRenderEnabled(SimLuaProxy& self, lua_State* L) {
    Sim(self).SetDebugPhysicsRenderEnabled(lua_isboolean(L, 1) && lua_toboolean(L, 1));
    return 0;
}

int TogglePerfGraph(SimLuaProxy& self, lua_State* L) {
    cGame* game = Game(self);
    if (game && AppVersion::GetVersionNumber() == -1) game->SetPerfGraphEnabled(!game->IsPerfGraphEnabled());
    return 0;
}

int LoadFont(SimLuaProxy& self, lua_State* L) {
    const char* file = luaL_checkstring(L, 1);
    const char* name = luaL_checkstring(L, 2);
    const bool flag = luaL_optboolean(L, 3, 0);
    GameRenderer* renderer = Renderer(self);
    if (!renderer) return 0;
    FontManager& fonts = renderer->GetFontManager();
    if (Font* font = fonts.GetResource(fonts.RegisterFont(file, HashStringNoCase(name)))) {
        font->mOption = !flag;
    } else {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to load font: %s (%s)", file, name);
        SIM_ASSERT_TEXT(false, "false");
    }
    return 0;
}

int UnloadFont(SimLuaProxy& self, lua_State* L) {
    const uint32_t name = HashStringNoCase(luaL_checkstring(L, 1));
    if (GameRenderer* renderer = Renderer(self)) renderer->GetFontManager().UnloadFont(name);
    return 0;
}

int SetupFontFallbacks(SimLuaProxy& self, lua_State* L) {
    const uint32_t font = HashStringNoCase(luaL_checkstring(L, 1));
    GameRenderer* renderer = Renderer(self);
    if (!lua_istable(L, 2) || !renderer) return 0;
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
        if (lua_type(L, -1) == LUA_TSTRING)
            renderer->GetFontManager().AddFallback(font, HashStringNoCase(lua_tostring(L, -1)));
        lua_pop(L, 1);
    }
    return 0;
}

int AdjustFontAdvance(SimLuaProxy& self, lua_State* L) {
    const uint32_t font = HashStringNoCase(luaL_checkstring(L, 1));
    const float advance = static_cast<float>(luaL_checknumber(L, 2));
    if (GameRenderer* renderer = Renderer(self)) renderer->GetFontManager().AdjustAdvance(font, advance);
    return 0;
}

int AtlasContains(SimLuaProxy& self, lua_State* L) {
    const uint32_t atlas = CheckHash(L, 1);
    const uint32_t element = CheckHash(L, 2);
    GameRenderer* renderer = Renderer(self);
    lua_pushboolean(L, renderer && renderer->GetAtlasManager().Contains(atlas, element));
    return 1;
}

int PrintTextureInfo(SimLuaProxy& self, lua_State* L) {
    const char* file = luaL_optstring(L, 1, "");
    if (GameRenderer* renderer = Renderer(self)) renderer->GetTextureManager().PrintTextureInfo(file);
    return 0;
}

int PrintLoadedTextureInfo(SimLuaProxy& self, lua_State* L) {
    if (GameRenderer* renderer = Renderer(self)) renderer->GetTextureManager().PrintLoadedTextureInfo();
    return 0;
}

int AddTextureToStreamingGroup(SimLuaProxy& self, lua_State* L) {
    const int32_t group = CheckInt32(L, 1);
    const uint32_t texture = HashStringNoCase(luaL_checkstring(L, 2));
    if (GameRenderer* renderer = Renderer(self)) renderer->GetTextureManager().SetStreamingGroup(texture, group);
    return 0;
}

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

RurIzeMethods RurIzeRenderMethods() { return kMethods; }
