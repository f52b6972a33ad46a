#include "game/components/mapgensimluaproxy.h"

#include "maplib/minimumradius.h"
#include "simlib/luaargs.h"

namespace {

using Method = LuaBinderMethod<MapGenSimLuaProxy>;

MapGenSimComponent& Sim(MapGenSimLuaProxy& self) { return *ComponentOf(self); }

// A node or constraint number, or nothing when the world refused it.
int PushNumber(lua_State* L, int32_t number) {
    if (number < 0) return 0;
    lua_pushinteger(L, number);
    return 1;
}

// MapGenSim:CreateWorld()
int CreateWorld(MapGenSimLuaProxy& self, lua_State* L) {
    Sim(self).CreateWorld();
    return 0;
}

// MapGenSim:DestroyWorld()
int DestroyWorld(MapGenSimLuaProxy& self, lua_State* L) {
    Sim(self).DestroyWorld();
    return 0;
}

// MapGenSim:UpdateSim(): one step of 1/60 s
int UpdateSim(MapGenSimLuaProxy& self, lua_State* L) {
    Sim(self).Update(MapGenSimComponent::kUpdateSimMicroseconds);
    return 0;
}

// MapGenSim:CreateCircle(x, y, radius) -> node; every node is the same small triangle
int CreateCircle(MapGenSimLuaProxy& self, lua_State* L) {
    const float x = CheckFloat(L, 1), y = CheckFloat(L, 2);
    return PushNumber(L, Sim(self).CreateBody(x, y, MapGenSimComponent::BodyKind::Triangle));
}

// MapGenSim:CreateBox(x, y, width, height) -> node; every box is the same 2 x 2 square
int CreateBox(MapGenSimLuaProxy& self, lua_State* L) {
    const float x = CheckFloat(L, 1), y = CheckFloat(L, 2);
    return PushNumber(L, Sim(self).CreateBody(x, y, MapGenSimComponent::BodyKind::Square));
}

// MapGenSim:CreateConstraint(nodeA, nodeB) -> constraint
int CreateConstraint(MapGenSimLuaProxy& self, lua_State* L) {
    const int64_t a = CheckInt64(L, 1), b = CheckInt64(L, 2);
    return PushNumber(L, Sim(self).CreateConstraint(a, b));
}

// MapGenSim:GetNodePosition(node) -> x, y
int GetNodePosition(MapGenSimLuaProxy& self, lua_State* L) {
    Vector3 position;
    if (!Sim(self).GetNodePosition(CheckInt64(L, 1), position)) return 0;
    lua_pushnumber(L, position.x);
    lua_pushnumber(L, position.y);
    return 2;
}

// MapGenSim:GetMinimumRadius({x1, y1, x2, y2, ...}) -> centre x, centre y, radius
int GetMinimumRadius(MapGenSimLuaProxy& self, lua_State* L) {
    if (!lua_istable(L, 1)) return 0;
    const BoundingCircle circle = ComputeMinimumRadius(TableValuesAsFloats(L, 1));
    lua_pushnumber(L, circle.x);
    lua_pushnumber(L, circle.y);
    lua_pushnumber(L, circle.radius);
    return 3;
}

constexpr Method kMethods[] = {
    {"CreateWorld", &CreateWorld},
    {"DestroyWorld", &DestroyWorld},
    {"UpdateSim", &UpdateSim},
    {"CreateCircle", &CreateCircle},
    {"CreateBox", &CreateBox},
    {"CreateConstraint", &CreateConstraint},
    {"GetNodePosition", &GetNodePosition},
    {"GetMinimumRadius", &GetMinimumRadius},
};

}  // namespace

std::span<const LuaBinderMethod<MapGenSimLuaProxy>> MapGenSimLuaProxy::Methods() { return kMethods; }
