#include "game/components/debugrenderluaproxy.h"

#include <vector>

#include "mathlib/colour.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"

namespace {

using Method = LuaBinderMethod<DebugRenderLuaProxy>;

// Null (nothing to do) once the component is gone.
DebugRenderComponent* Live(DebugRenderLuaProxy& self, lua_State* L) {
    return self.IsValid(L) ? ComponentOf(self) : nullptr;
}

// A number, or 0 for anything else.
float Number(lua_State* L, int index) { return static_cast<float>(lua_tonumber(L, index)); }

uint32_t Colour(lua_State* L, int first) {
    return PackedColour(Number(L, first), Number(L, first + 1), Number(L, first + 2), Number(L, first + 3))
        .ToUInt32();
}

// DebugRender:Flush()
int Flush(DebugRenderLuaProxy& self, lua_State* L) {
    if (DebugRenderComponent* c = Live(self, L)) c->Flush();
    return 0;
}

// DebugRender:SetZ(z)
int SetZ(DebugRenderLuaProxy& self, lua_State* L) {
    if (DebugRenderComponent* c = Live(self, L)) c->SetZ(Number(L, 1));
    return 0;
}

// DebugRender:SetRenderLoop(on): on is true or 1
int SetRenderLoop(DebugRenderLuaProxy& self, lua_State* L) {
    if (DebugRenderComponent* c = Live(self, L))
        c->SetRenderLoop(lua_isboolean(L, 1) ? lua_toboolean(L, 1) != 0 : lua_tonumber(L, 1) == 1);
    return 0;
}

// DebugRender:Line(x1, y1, x2, y2, r, g, b, a)
int Line(DebugRenderLuaProxy& self, lua_State* L) {
    if (DebugRenderComponent* c = Live(self, L))
        c->AddLine(Number(L, 1), Number(L, 2), Number(L, 3), Number(L, 4), Colour(L, 5));
    return 0;
}

// DebugRender:String(text, x, y, size)
int String(DebugRenderLuaProxy& self, lua_State* L) {
    if (DebugRenderComponent* c = Live(self, L)) {
        const char* text = lua_tostring(L, 1);
        c->AddString(text ? text : "", Number(L, 2), Number(L, 3), Number(L, 4));
    }
    return 0;
}

// DebugRender:Circle(x, y, radius, r, g, b, a)
int Circle(DebugRenderLuaProxy& self, lua_State* L) {
    if (DebugRenderComponent* c = Live(self, L))
        c->AddCircle(Number(L, 1), Number(L, 2), Number(L, 3), Colour(L, 4));
    return 0;
}

// DebugRender:Box(x, y, width, depth, r, g, b, a)
int Box(DebugRenderLuaProxy& self, lua_State* L) {
    if (DebugRenderComponent* c = Live(self, L))
        c->AddBox(CheckFloat(L, 1), CheckFloat(L, 2), CheckFloat(L, 3), CheckFloat(L, 4), Colour(L, 5));
    return 0;
}

// DebugRender:Poly(x, y, r, g, b, a, {{x, y}, ...})
int Poly(DebugRenderLuaProxy& self, lua_State* L) {
    DebugRenderComponent* c = Live(self, L);
    if (!c) return 0;
    const float x = CheckFloat(L, 1), y = CheckFloat(L, 2);
    const uint32_t colour = Colour(L, 3);
    luaL_checktype(L, 7, LUA_TTABLE);
    std::vector<float> points;
    const size_t count = lua_objlen(L, 7);
    for (size_t i = 1; i <= count; ++i) {
        lua_rawgeti(L, 7, static_cast<int>(i));
        luaL_checktype(L, -1, LUA_TTABLE);
        for (int k = 1; k <= 2; ++k) {
            lua_rawgeti(L, -1, k);
            points.push_back(CheckFloat(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    c->AddPoly(x, y, points, colour);
    return 0;
}

// DebugRender:Triangle(x1, y1, x2, y2, x3, y3, r, g, b, a)
int Triangle(DebugRenderLuaProxy& self, lua_State* L) {
    if (DebugRenderComponent* c = Live(self, L)) {
        float xy[6];
        for (int i = 0; i < 6; ++i) xy[i] = CheckFloat(L, i + 1);
        c->AddTriangle(xy, Colour(L, 7));
    }
    return 0;
}

const Method kMethods[] = {
    {"Flush", &Flush}, {"SetZ", &SetZ},     {"SetRenderLoop", &SetRenderLoop}, {"Line", &Line},
    {"String", &String}, {"Circle", &Circle}, {"Box", &Box},                   {"Poly", &Poly},
    {"Triangle", &Triangle},
};

}  // namespace

std::span<const LuaBinderMethod<DebugRenderLuaProxy>> DebugRenderLuaProxy::Methods() { return kMethods; }
