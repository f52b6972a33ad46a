#pragma once
// WorldSimActual: the one script object of the world-generation state, its global WorldSim. It
// owns the world graph and the grids a run produces (the tile map, the flags grid beside it and
// the node-id map) and the save text; its methods are how the world-generation scripts build
// the graph of rooms, lay it out, cut it into cells, turn the cells into tiles and read the map
// back as text. It lives exactly as long as its Lua state and is used only by the thread that
// runs that state. The bound methods live in simlib/worldsimactual_*.cpp.
//
// Two passes call back into the scripts (the resolve-noise and validate-ground-tile functions)
// while they hold the graph and the grids. While such a function runs, every method that
// replaces, resizes or repaints the graph or a grid raises a script error and changes nothing
// (RefuseInsideCallback); reads and single-cell writes stay allowed.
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

class NetworkService;

// SetRoadParameters: the road builder's iterations and four widths (the sixth value has no use).
struct WorldSimRoadParameters {
    int32_t iterations = 0;
    RoadWidths widths;
    float unused = 0.0f;
};

class WorldSimActual {
public:
    static constexpr const char* className = "WorldSimActual";
    static constexpr const char* kGlobalName = "WorldSim";
    // The world graph's size when the object is made and after ResetAll.
    static constexpr int32_t kInitialWorldSize = 257;
    using Method = LuaBinderMethod<WorldSimActual>;
    static std::span<const Method> Methods();

    // Registers the class (no constructor), makes the state's one object and stores it as the
    // global WorldSim; the state owns it from then on. Returns the object. network, when given,
    // is the game's network manager, which must outlive the state; without one there is none.
    static WorldSimActual* Install(lua_State* L, int tracebackRef, NetworkService* network = nullptr);

    WorldSimActual(lua_State* L, int tracebackRef, NetworkService* network = nullptr);
    ~WorldSimActual();
    WorldSimActual(const WorldSimActual&) = delete;
    WorldSimActual& operator=(const WorldSimActual&) = delete;

    BoostMap& GetMap() { return *mMap; }
    // Null until ConvertToTileMap (tile map, flags grid) or CreateNodeIdTileMap (node ids).
    TileGrid* GetTileMap() const { return mTiles.get(); }
    TileGrid* GetFlags() const { return mFlags.get(); }
    TileGrid* GetNodeIdMap() const { return mNodeIds.get(); }
    SaveDataBuffer& GetSaveData() { return mSaveData; }
    NetworkService* GetNetwork() const { return mNetwork; }
    // The tile the site points report for cut-off or reserved points (SetPointsBarrenOrReservedTile).
    int32_t GetBarrenOrReservedTile() const { return mBarrenOrReservedTile; }
    void SetBarrenOrReservedTile(int32_t tile) { mBarrenOrReservedTile = tile; }
    WorldSimRoadParameters& GetRoadParameters() { return mRoadParameters; }
    // True while a script callback runs (see the top of this file).
    bool IsInCallback() const { return mCallbackDepth > 0; }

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
    // Store the function at the stack index as the resolve-noise or validate-ground-tile
    // function, replacing one held before; anything but a function is reported and leaves none.
    void SetResolveNoiseFunction(int index);
    void SetValidateGroundTileFunction(int index);
    bool HasResolveNoiseFunction() const;
    bool HasValidateGroundTileFunction() const;
    // The scripts' tile for a noise tile at a point of the given noise, and the scripts' ground
    // tile for a node's tile. The tile itself when there is no function or it raises (the error
    // is reported).
    Tile ResolveNoise(Tile tile, double noise);
    Tile ValidateGroundTile(Tile tile);

private:
    // Stores the function at index under ref (reporting refText when no reference is made).
    void StoreFunction(int& ref, int index, const char* refText);
    // Calls the function under ref with the tile (and the noise, when given); its result's low
    // 16 bits, or the tile.
    Tile CallTileFunction(int ref, Tile tile, const double* noise);

    std::unique_ptr<BoostMap> mMap;
    std::unique_ptr<TileGrid> mTiles;
    std::unique_ptr<TileGrid> mFlags;
    std::unique_ptr<TileGrid> mNodeIds;
    lua_State* mLuaState;
    int mTracebackRef;
    int mResolveNoiseRef;
    int mValidateGroundTileRef;
    int32_t mBarrenOrReservedTile = 0;
    WorldSimRoadParameters mRoadParameters;
    SaveDataBuffer mSaveData;
    NetworkService* mNetwork;
    int mCallbackDepth = 0;
};

// Raises the script error "WorldSim:<method> cannot run inside a resolve-noise or
// validate-ground-tile function" while a callback runs; call it first, before the method reads
// an argument or builds anything.
void RefuseInsideCallback(const WorldSimActual& self, lua_State* L, const char* method);

// The names in the values of the last argument when it is a table, in traversal order, as text
// (numbers converted, anything else empty); none otherwise.
std::vector<std::string> ReadNameTable(lua_State* L);
// Pushes two tables keyed 1..n: the points' x and y, truncated to whole numbers when asked.
void PushPointTables(lua_State* L, std::span<const Vector2> points, bool truncate);

// The method families, in the order they enter the class.
std::span<const WorldSimActual::Method> WorldSimGraphMethods();
std::span<const WorldSimActual::Method> WorldSimTileMethods();
std::span<const WorldSimActual::Method> WorldSimOutputMethods();
std::span<const WorldSimActual::Method> WorldSimPassMethods();
std::span<const WorldSimActual::Method> WorldSimSiteMethods();
