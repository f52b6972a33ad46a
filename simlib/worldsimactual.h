#pragma once
// WorldSimActual: the one script object of the world-generation state, its global WorldSim. It
// owns the world graph and the grids a run produces (the tile map, the flags grid beside it and
// the node-id map) and the save text; its methods are how the world-generation scripts build
// the graph of rooms, lay it out, cut it into cells, turn the cells into tiles and read the map
// back as text. It lives exactly as long as its Lua state and is used only by the thread that
// runs that state. The bound methods live in simlib/worldsimactual_*.cpp.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "maplib/boostmap/boostmap.h"
#include "maplib/tile.h"
#include "maplib/tilegrid.h"
#include "simlib/luabinder.h"
#include "util/savedatabuffer.h"

class WorldSimActual {
public:
    static constexpr const char* className = "WorldSimActual";
    static constexpr const char* kGlobalName = "WorldSim";
    // The world graph's size when the object is made and after ResetAll.
    static constexpr int32_t kInitialWorldSize = 257;
    using Method = LuaBinderMethod<WorldSimActual>;
    static std::span<const Method> Methods();

    // Registers the class (no constructor), makes the state's one object and stores it as the
    // global WorldSim; the state owns it from then on. Returns the object.
    static WorldSimActual* Install(lua_State* L, int tracebackRef);

    WorldSimActual(lua_State* L, int tracebackRef);
    ~WorldSimActual();
    WorldSimActual(const WorldSimActual&) = delete;
    WorldSimActual& operator=(const WorldSimActual&) = delete;

    BoostMap& GetMap() { return *mMap; }
    // While ConvertToTileMap paints (its resolve-noise function may call back into the object).
    bool IsConverting() const { return mConverting; }
    // Null until ConvertToTileMap (tile map, flags grid) or CreateNodeIdTileMap (node ids).
    TileGrid* GetTileMap() const { return mTiles.get(); }
    TileGrid* GetFlags() const { return mFlags.get(); }
    TileGrid* GetNodeIdMap() const { return mNodeIds.get(); }
    SaveDataBuffer& GetSaveData() { return mSaveData; }

    // --- The operations behind the methods of the same names ---
    // A new empty graph of the initial size; the grids stay.
    void ResetAll();
    // The full layout (1 run, blank filler nodes, 100 runs), then Commit. True when every node
    // to be painted got a usable cell.
    bool GenerateVoronoiMap();
    // Sizes the world to the sites plus a margin and centres them in it; checks the cells.
    bool Commit();
    // Enlarges the world to a size x size square (never below its current sides), scales the
    // sites with it and paints the cells into a new tile map and flags grid.
    void ConvertToTileMap(float size);
    // Land tiles alone among four non-land neighbours, and non-land tiles among four land ones,
    // take their left neighbour's tile (interior cells only). Returns how many changed.
    int ReplaceSingleNonLandTiles();
    // A node-id map of the world size: the cells of the n-th named node (names holding
    // "LOOP_BLANK_SUB" skipped, taking no number) get n.
    void CreateNodeIdTileMap(const std::vector<std::string>& names);

    // --- Script callbacks, called as guarded calls on the state ---
    // Stores the function at the stack index as the resolve-noise function, replacing one held
    // before; anything but a function is reported and leaves none.
    void SetResolveNoiseFunction(int index);
    bool HasResolveNoiseFunction() const;
    // The scripts' tile for a noise tile at a point of the given noise; the tile itself when the
    // function raises (the error is reported).
    Tile ResolveNoise(Tile tile, double noise);

private:
    std::unique_ptr<BoostMap> mMap;
    std::unique_ptr<TileGrid> mTiles;
    std::unique_ptr<TileGrid> mFlags;
    std::unique_ptr<TileGrid> mNodeIds;
    lua_State* mLuaState;
    int mTracebackRef;
    int mResolveNoiseRef;
    SaveDataBuffer mSaveData;
    bool mConverting = false;
};

// Raises a script error when a method that rebuilds the graph or its grids is called while a
// conversion runs (from its resolve-noise function): the conversion reads them to its end.
void RefuseWhileConverting(const WorldSimActual& self, lua_State* L, const char* method);

// The method families, in the order they enter the class.
std::span<const WorldSimActual::Method> WorldSimGraphMethods();
std::span<const WorldSimActual::Method> WorldSimTileMethods();
