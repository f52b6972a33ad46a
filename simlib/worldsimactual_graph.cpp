// The world-generation script object's methods that build the graph of rooms and lay it out,
// with its callbacks, the log line, the save text and the session identifier.
#include "maplib/tilegroupmanager.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/networkservice.h"
#include "simlib/worldsimactual.h"
#include "systemlib/logger.h"

namespace {

using Method = WorldSimActual::Method;

// The name lookup shared by the setters below. They test the pointer before writing, so a name
// that yields null changes nothing and raises no script error.
MapNode* FindNode(WorldSimActual& self, lua_State* L, int index) { return self.GetMap().GetNode(ToText(L, index)); }

// SetResolveNoiseFunction(fn)
int SetResolveNoiseFunction(WorldSimActual& self, lua_State* L) {
    // Passes the stack index, not a value: the object takes its own registry reference to the
    // function. Anything but a function also drops the one held before.
    self.SetResolveNoiseFunction(1);
    return 0;
}

// SetValidateGroundTileFunction(fn)
int SetValidateGroundTileFunction(WorldSimActual& self, lua_State* L) {
    self.SetValidateGroundTileFunction(1);
    return 0;
}

// SetPointsBarrenOrReservedTile(tile)
int SetPointsBarrenOrReservedTile(WorldSimActual& self, lua_State* L) {
    // Only a number on the object changes, not the graph or a grid, so this needs no re-entry
    // guard.
    self.SetBarrenOrReservedTile(ToInt32(L, 1));
    return 0;
}

// ResetAll()
int ResetAll(WorldSimActual& self, lua_State* L) {
    // Must come first: the reset destroys the graph that a pass calling back into the scripts is
    // still using.
    RefuseInsideCallback(self, L, "ResetAll");
    self.ResetAll();
    return 0;
}

// Named arrays, because a string literal cannot be a template argument; EditLink takes the address
// of one of these as its Name.
constexpr char kAddLink[] = "AddLink";
constexpr char kRemoveLink[] = "RemoveLink";

// AddLink(a, b), AddExternalLink(a, b), RemoveLink(a, b)
template <void (BoostMap::*Edit)(const std::string&, const std::string&), const char* Name>
int EditLink(WorldSimActual& self, lua_State* L) {
    // When a callback is running this raises a Lua error and does not return, so the edit below is
    // never reached.
    RefuseInsideCallback(self, L, Name);
    const char* a = ToText(L, 1);
    const char* b = ToText(L, 2);
    (self.GetMap().*Edit)(a, b);
    return 0;
}

// AddChild(parent, child, tile, r, g, b, a, kind?, roadMode?)
int AddChild(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "AddChild");
    // Optional arguments are recognised by position, so an explicit nil in eighth place still
    // counts as given.
    const int count = lua_gettop(L);
    const char* parent = ToText(L, 1);
    const char* child = ToText(L, 2);
    // Only the low 16 bits are kept: 65537 becomes tile 1.
    const Tile tile = static_cast<Tile>(ToInt64(L, 3));
    // lua_tonumber gives 0 for a missing or non-numeric argument, so omitted colour parts become
    // 0.
    const PackedColour colour(static_cast<float>(lua_tonumber(L, 4)), static_cast<float>(lua_tonumber(L, 5)),
                              static_cast<float>(lua_tonumber(L, 6)), static_cast<float>(lua_tonumber(L, 7)));
    int32_t type = 0;
    int32_t state = kRingInner;
    if (count >= 8) {
        // Kept at 64 bits until the range check. Narrowed to 32 bits first, 4294967297 would turn
        // into 1 and pass as a valid kind; here it gives type 0.
        const int64_t kind = ToInt64(L, 8);
        type = kind >= 1 && kind <= 7 ? static_cast<int32_t>(kind) : 0;
        // Tests the kind as passed, not the type stored above, so the ring state does not depend
        // on the fallback to 0.
        state = kind == kNodeTypeBlank || kind == kNodeTypeUnpainted ? kRingBlank : kRingInner;
    }
    const int32_t roadMode = count >= 9 ? ToInt32(L, 9) : 0;
    // The script passes the parent first, but the graph takes the child first. Both are strings,
    // so swapping them would still compile and reverse the relation.
    MapNode* node = self.GetMap().AddChild(child, parent, tile, colour, type, state);
    node->roadMode = roadMode;
    return 0;
}

// ClearNodeLinks(name)
int ClearNodeLinks(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "ClearNodeLinks");
    self.GetMap().ClearNodeLinks(ToText(L, 1));
    return 0;
}

// SetNodeType(name, type)
int SetNodeType(WorldSimActual& self, lua_State* L) {
    // Stored as given, without the 1 to 7 check in AddChild. The ring state is not updated either,
    // so a node made blank here keeps the state it had.
    const int32_t type = ToInt32(L, 2);
    if (MapNode* node = FindNode(self, L, 1)) node->type = type;
    return 0;
}

// SetSiteFlags(name, flags)
int SetSiteFlags(WorldSimActual& self, lua_State* L) {
    // Replaces the whole value instead of adding bits: setting 1 and then 2 leaves 2, so a script
    // must repeat the flags it wants to keep.
    const int32_t flags = ToInt32(L, 2);
    if (MapNode* node = FindNode(self, L, 1)) node->siteFlags = flags;
    return 0;
}

// ForceDisconectedCells(name)
int ForceDisconnectedCells(WorldSimActual& self, lua_State* L) {
    if (MapNode* node = FindNode(self, L, 1)) node->forceDisconnected = 1;
    return 0;
}

// SetWorldSize(w, h)
int SetWorldSize(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "SetWorldSize");
    const uint32_t width = static_cast<uint32_t>(ToInt32(L, 1));
    const uint32_t height = static_cast<uint32_t>(ToInt32(L, 2));
    // The size also steers a later commit: 1 x 1 makes it measure the sites with margin 0, any
    // other size with margin 20. The commit then replaces this size with a square whose side is
    // the larger of the two measured extents.
    self.GetMap().SetWorldSize(width, height);
    return 0;
}

// GetWorldSize() -> w, h
int GetWorldSize(WorldSimActual& self, lua_State* L) {
    lua_pushnumber(L, self.GetMap().GetWidth());
    lua_pushnumber(L, self.GetMap().GetHeight());
    return 2;
}

// GenerateVoronoiMap() -> ok
int GenerateVoronoiMap(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "GenerateVoronoiMap");
    // False is an ordinary result, not a script error, and the layout is not rolled back; the
    // script has to test it.
    lua_pushboolean(L, self.GenerateVoronoiMap());
    return 1;
}

// WorldGen_AddNewPositions()
int AddNewPositions(WorldSimActual& self, lua_State* L) {
    // The WorldGen_ methods let a script run the layout in stages. Unlike GenerateVoronoiMap, this
    // step does not commit.
    RefuseInsideCallback(self, L, "WorldGen_AddNewPositions");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::WorldGen_AddNewPositions]");
    self.GetMap().AddNewPositions();
    return 0;
}

// WorldGen_InitializeNodePoints()
int InitializeNodePoints(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "WorldGen_InitializeNodePoints");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::WorldGen_InitializeNodePoints]");
    self.GetMap().InitializeNodePoints();
    return 0;
}

// WorldGen_VoronoiPass(n)
int VoronoiPass(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "WorldGen_VoronoiPass");
    const int32_t iterations = ToInt32(L, 1);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::WorldGen_VoronoiPass]");
    // Runs only the given number of iterations. The world is neither resized nor checked until
    // WorldGen_Commit.
    self.GetMap().GenerateVoronoiMap(iterations);
    return 0;
}

// WorldGen_Commit() -> ok
int Commit(WorldSimActual& self, lua_State* L) {
    RefuseInsideCallback(self, L, "WorldGen_Commit");
    // Committing changes the world size, so after a 1 x 1 request a second commit uses margin 20,
    // unless the first one left the world at 1 x 1.
    const bool ok = self.Commit();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[WorldSimActual::WorldGen_Commit] %s",
        ok ? "worldgen success." : "woldgen failed!");
    lua_pushboolean(L, ok);
    return 1;
}

// AddEdgePoints(...), SetImpassibleTileType(...): kept for the recipes that call them; they do
// nothing.
int DoNothing(WorldSimActual&, lua_State*) { return 0; }

// LuaPrint(text)
int LuaPrint(WorldSimActual& self, lua_State* L) {
    // The text goes in as an argument of "%s", so a percent sign in it is printed and not read as
    // a format.
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "%s", ToText(L, 1));
    return 0;
}

// GenerateSessionIdentifier() -> text; "" without a network manager
int GenerateSessionIdentifier(WorldSimActual& self, lua_State* L) {
    const NetworkService* network = self.GetNetwork();
    return PushText(L, network ? network->MakeSessionIdentifier() : std::string());
}

// The save text: InitSaveString(), AppendSaveString(text), RemoveLastCommaSaveString(),
// GetSaveString(compressed) -> text, FinalizeSaveString()
template <int (SaveDataBuffer::*Operation)(lua_State*)>
int SaveString(WorldSimActual& self, lua_State* L) {
    // The buffer's operation works on the Lua stack itself, and its return value is passed on as
    // the number of results. The save text is separate from the graph and grids, so there is no
    // re-entry guard.
    return (self.GetSaveData().*Operation)(L);
}

}  // namespace

std::span<const WorldSimActual::Method> WorldSimGraphMethods() {
    // Static because the returned span points into this array. The strings are the names scripts
    // call, so spellings such as "ForceDisconectedCells" must stay as they are. AddExternalLink
    // and AddLink share one instantiation and make the same edit.
    static const Method methods[] = {
        {"SetResolveNoiseFunction", &SetResolveNoiseFunction},
        {"SetValidateGroundTileFunction", &SetValidateGroundTileFunction},
        {"SetPointsBarrenOrReservedTile", &SetPointsBarrenOrReservedTile},
        {"ResetAll", &ResetAll},
        {"AddExternalLink", &EditLink<&BoostMap::AddLink, kAddLink>},
        {"AddLink", &EditLink<&BoostMap::AddLink, kAddLink>},
        {"AddChild", &AddChild},
        {"AddEdgePoints", &DoNothing},
        {"SetSiteFlags", &SetSiteFlags},
        {"RemoveLink", &EditLink<&BoostMap::RemoveLink, kRemoveLink>},
        {"ClearNodeLinks", &ClearNodeLinks},
        {"SetNodeType", &SetNodeType},
        {"ForceDisconectedCells", &ForceDisconnectedCells},
        {"SetWorldSize", &SetWorldSize},
        {"GetWorldSize", &GetWorldSize},
        {"GenerateVoronoiMap", &GenerateVoronoiMap},
        {"WorldGen_AddNewPositions", &AddNewPositions},
        {"WorldGen_InitializeNodePoints", &InitializeNodePoints},
        {"WorldGen_VoronoiPass", &VoronoiPass},
        {"WorldGen_Commit", &Commit},
        {"SetImpassibleTileType", &DoNothing},
        {"LuaPrint", &LuaPrint},
        {"GenerateSessionIdentifier", &GenerateSessionIdentifier},
        {"InitSaveString", &SaveString<&SaveDataBuffer::InitSaveString>},
        {"AppendSaveString", &SaveString<&SaveDataBuffer::AppendSaveString>},
        {"RemoveLastCommaSaveString", &SaveString<&SaveDataBuffer::RemoveLastComma>},
        {"GetSaveString", &SaveString<&SaveDataBuffer::GetSaveString>},
        {"FinalizeSaveString", &SaveString<&SaveDataBuffer::FinalizeSaveString>},
    };
    return methods;
}
