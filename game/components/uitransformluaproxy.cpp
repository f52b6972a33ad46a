/*
 * Gives Lua scripts access to the UITransform component. The bound functions read their arguments
 * from the Lua stack, call the matching component method and return the number of results they
 * pushed, 0 for setters. A setter takes effect at once, since the component re-places the entity
 * and its subtree inside the call. The table at the end pairs the functions with their script
 * names.
 */
#include "game/components/uitransformluaproxy.h"

#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

using Method = LuaBinderMethod<UITransformLuaProxy>;

UITransformComponent& U(UITransformLuaProxy& self) { return *ComponentOf(self); }

// Three numbers, read in argument order.
Vector3 Triple(lua_State* L) {
    const float x = CheckFloat(L, 1);
    const float y = CheckFloat(L, 2);
    const float z = CheckFloat(L, 3);
    return {x, y, z};
}

// UITransform:SetPosition(x, y, z)
int SetPosition(UITransformLuaProxy& self, lua_State* L) {
    U(self).SetPosition(Triple(L));
    return 0;
}

// UITransform:GetWorldPosition() -> x, y, z, placed afresh first
int GetWorldPosition(UITransformLuaProxy& self, lua_State* L) {
    // Refreshes the subtree but not the ancestors, whose world matrices are taken as they stand. A
    // screen-placed entity reports the position it was set to, without the anchor offset.
    U(self).UpdateTransform();
    return PushVector3(L, U(self).GetWorldPosition());
}

// UITransform:GetLocalPosition() -> x, y, z
int GetLocalPosition(UITransformLuaProxy& self, lua_State* L) { return PushVector3(L, U(self).GetLocalPosition()); }

// UITransform:GetRotation() -> degrees
int GetRotation(UITransformLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, U(self).GetRotationDegrees());
    return 1;
}

// UITransform:SetRotation(degrees)
int SetRotation(UITransformLuaProxy& self, lua_State* L) {
    U(self).SetRotation(CheckFloat(L, 1));
    return 0;
}

// UITransform:GetScale() -> x, y, z
int GetScale(UITransformLuaProxy& self, lua_State* L) { return PushVector3(L, U(self).GetScale()); }

// UITransform:SetScale(x, y, z)
int SetScale(UITransformLuaProxy& self, lua_State* L) {
    U(self).SetScale(Triple(L));
    return 0;
}

// UITransform:SetFacing(facing)
int SetFacing(UITransformLuaProxy& self, lua_State* L) {
    U(self).SetFacing(CheckInt32(L, 1));
    return 0;
}

// UITransform:SetHAnchor(0..3) and SetVAnchor(0..3); other values are ignored
template <void (UITransformComponent::*Set)(int32_t)>
int SetAnchor(UITransformLuaProxy& self, lua_State* L) {
    const int32_t anchor = CheckInt32(L, 1);
    // The component stores whatever it is given, and a value such as 7 would count as anchored
    // there, cutting the entity off from its parent with an offset of 0.
    if (anchor >= 0 && anchor <= UITransformComponent::kNoAnchor) (U(self).*Set)(anchor);
    return 0;
}

// UITransform:SetScaleMode(mode)
int SetScaleMode(UITransformLuaProxy& self, lua_State* L) {
    // Going back to mode 0 keeps the last computed scale: after mode 2 in a 1920 x 1080 window
    // with the default limit, it stays 1.5 until SetScale.
    U(self).SetScaleMode(CheckInt32(L, 1));
    return 0;
}

// UITransform:SetMaxPropUpscale(limit)
int SetMaxPropUpscale(UITransformLuaProxy& self, lua_State* L) {
    U(self).SetMaxPropUpscale(CheckFloat(L, 1));
    return 0;
}

// UITransform:UpdateTransform()
int UpdateTransform(UITransformLuaProxy& self, lua_State*) {
    U(self).UpdateTransform();
    return 0;
}

// UITransform:SetScissor(x, y, width, height)
int SetScissor(UITransformLuaProxy& self, lua_State* L) {
    const int32_t x = CheckInt32(L, 1);
    const int32_t y = CheckInt32(L, 2);
    const int32_t w = CheckInt32(L, 3);
    const int32_t h = CheckInt32(L, 4);
    // An x of -1 means no rectangle, so the entity then takes its parent's, if there is one.
    U(self).SetScissor(x, y, w, h);
    return 0;
}

// UITransform:ClearScissor()
int ClearScissor(UITransformLuaProxy& self, lua_State*) {
    U(self).ClearScissor();
    return 0;
}

// Static storage matters here: Methods returns a span that only points into this table.
const Method kMethods[] = {
    {"SetPosition", &SetPosition},
    {"GetWorldPosition", &GetWorldPosition},
    {"GetLocalPosition", &GetLocalPosition},
    {"GetRotation", &GetRotation},
    {"SetRotation", &SetRotation},
    {"GetScale", &GetScale},
    {"SetScale", &SetScale},
    {"SetFacing", &SetFacing},
    {"SetVAnchor", &SetAnchor<&UITransformComponent::SetVAnchor>},
    {"SetHAnchor", &SetAnchor<&UITransformComponent::SetHAnchor>},
    {"SetScaleMode", &SetScaleMode},
    {"SetMaxPropUpscale", &SetMaxPropUpscale},
    {"UpdateTransform", &UpdateTransform},
    {"SetScissor", &SetScissor},
    {"ClearScissor", &ClearScissor},
};

}  // namespace

std::span<const LuaBinderMethod<UITransformLuaProxy>> UITransformLuaProxy::Methods() { return kMethods; }
