// The world-generation script object's site queries: a cell's outline, area and points, its
// children, the reservation of free space, wormholes between landmasses and the cutting off of
// land that cannot be reached.
#include <cmath>
#include <vector>

#include "maplib/boostmap/reachability.h"
#include "maplib/polygon.h"
#include "maplib/tileflags.h"
#include "maplib/tilegroupmanager.h"
#include "maplib/tilepainting.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/worldsimactual.h"

namespace {

using Method = WorldSimActual::Method;

const MapNode* NodeNamed(WorldSimActual& self, lua_State* L, int index) {
    return self.GetMap().GetNode(ToText(L, index));
}

// GetSiteCentroid(name) -> x, y | nothing
int GetSiteCentroid(WorldSimActual& self, lua_State* L) {
    const MapNode* node = NodeNamed(self, L, 1);
    if (!node) return 0;
    lua_pushnumber(L, node->centroid.x);
    lua_pushnumber(L, node->centroid.y);
    return 2;
}

// GetSite(name) -> x, y | nothing
int GetSite(WorldSimActual& self, lua_State* L) {
    const MapSite* site = self.GetMap().GetSite(ToText(L, 1));
    if (!site) return 0;
    lua_pushnumber(L, site->x);
    lua_pushnumber(L, site->y);
    return 2;
}

// GetSitePolygon(name) -> xs, ys (empty for an unknown name)
int GetSitePolygon(WorldSimActual& self, lua_State* L) {
    PushPointTables(L, self.GetMap().GetSitePolygon(ToText(L, 1)), false);
    return 2;
}

// PointInSite(name, x, y) -> bool
int PointInSite(WorldSimActual& self, lua_State* L) {
    const Vector2 p(static_cast<float>(lua_tonumber(L, 2)), static_cast<float>(lua_tonumber(L, 3)));
    lua_pushboolean(L, PointInPolygon(p, self.GetMap().GetSitePolygon(ToText(L, 1))));
    return 1;
}

// GetSiteArea(name) -> the number of the cell's points
int GetSiteArea(WorldSimActual& self, lua_State* L) {
    lua_pushnumber(L, static_cast<double>(self.GetMap().GetPointsForSite(ToText(L, 1)).size()));
    return 1;
}

// GetChildrenForSite(name) -> { child site names } | nothing
int GetChildrenForSite(WorldSimActual& self, lua_State* L) {
    const std::vector<const MapSite*> children = self.GetMap().GetChildrenForSite(ToText(L, 1));
    if (children.empty()) return 0;
    lua_createtable(L, static_cast<int>(children.size()), 0);
    for (size_t i = 0; i < children.size(); ++i) {
        PushText(L, children[i]->name);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// The point tables: xs, ys and tiles of the shuffled points that do not stand on an invalid tile,
// where a point off the map or on a reserved cell stands on the invalid tile. A cut-off or
// reserved point reports the barren-or-reserved tile; one off the map 65535.
int PushSitePoints(WorldSimActual& self, lua_State* L, std::vector<Vector2> points) {
    ShufflePoints(std::span(points));
    const TileGroupManager& groups = GetTileGroupManager();
    const TileGrid* tiles = self.GetTileMap();
    const TileGrid* flags = self.GetFlags();
    std::vector<Vector2> kept;
    std::vector<double> kinds;
    for (const Vector2& p : points) {
        const float tx = std::trunc(p.x), ty = std::trunc(p.y);
        const bool inside = tiles && tx >= 0.0f && ty >= 0.0f && tx < static_cast<float>(tiles->Width()) &&
                            ty < static_cast<float>(tiles->Height());
        const int x = inside ? static_cast<int>(tx) : 0, y = inside ? static_cast<int>(ty) : 0;
        const Tile cellFlags = inside ? flags->At(x, y) : Tile{0};
        const Tile tile = inside ? tiles->At(x, y) : kNoTile;
        const bool reserved = HasTileFlag(cellFlags, kTileFlagReserved);
        if (groups.IsInvalidTile(inside && !reserved ? tile : groups.GetInvalidTile())) continue;
        kept.push_back(p);
        const bool barren = reserved || HasTileFlag(cellFlags, kTileFlagCutOff);
        kinds.push_back(barren ? self.GetBarrenOrReservedTile() : tile);
    }
    PushPointTables(L, kept, true);
    lua_createtable(L, static_cast<int>(kinds.size()), 0);
    for (size_t i = 0; i < kinds.size(); ++i) {
        lua_pushnumber(L, kinds[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 3;
}

// GetPointsForSite(name) -> xs, ys, tiles
int GetPointsForSite(WorldSimActual& self, lua_State* L) {
    return PushSitePoints(self, L, self.GetMap().GetPointsForSite(ToText(L, 1)));
}

// GetRandomPointsForSite(name, n) -> xs, ys, tiles: at most n points
int GetRandomPointsForSite(WorldSimActual& self, lua_State* L) {
    const int64_t n = ToInt64(L, 2);
    const uint32_t count = n <= 0 ? 0u : n >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    return PushSitePoints(
        self, L, self.GetMap().GetRandomPointsForSite(ToText(L, 1), count, self.GetTileMap(), self.GetFlags()));
}

// ReserveSpace(name, size, skipOwnTile, ignore, mode, tiles?) -> x, y | nil, nil: a square of
// free tiles about a point of the cell (mode 1: only the point at the site) is reserved and
// stamped with the tiles (x outer, 0 keeps a tile)
int ReserveSpace(WorldSimActual& self, lua_State* L) {
    const int last = lua_gettop(L);
    const bool stamped = last > 0 && lua_istable(L, last);
    // Every stamp value must be a number; checked before anything is built.
    if (stamped) {
        lua_pushnil(L);
        while (lua_next(L, last) != 0) {
            if (lua_type(L, -1) != LUA_TNUMBER)
                luaL_error(L, "%s expected, got %s", lua_typename(L, LUA_TNUMBER), luaL_typename(L, -1));
            lua_pop(L, 1);
        }
    }
    const float half = static_cast<float>(lua_tonumber(L, 2));
    const int32_t skipOwnTile = ToInt32(L, 3), ignore = ToInt32(L, 4), mode = ToInt32(L, 5);
    std::vector<Tile> stamp;
    if (stamped) {
        lua_pushnil(L);
        while (lua_next(L, last) != 0) {
            stamp.push_back(static_cast<Tile>(ToInt64(L, -1)));
            lua_pop(L, 1);
        }
    }
    const std::string name = ToText(L, 1);
    std::vector<Vector2> candidates = self.GetMap().GetPointsForSite(name);
    if (mode == 1) {
        // Only the point on the site's own tile, when the cell holds it.
        const MapSite* site = self.GetMap().GetSite(name);
        auto onSite = [&](const Vector2& p) {
            return std::trunc(p.x) == std::trunc(site->x) && std::trunc(p.y) == std::trunc(site->y);
        };
        const auto found = site ? std::find_if(candidates.begin(), candidates.end(), onSite) : candidates.end();
        candidates = found != candidates.end() ? std::vector<Vector2>{*found} : std::vector<Vector2>();
    }
    Vector2 out;
    if (self.GetTileMap() && BoostMap::ReserveSpace(*self.GetTileMap(), *self.GetFlags(), std::move(candidates), half,
                                                    out, stamp, skipOwnTile, ignore, false)) {
        lua_pushnumber(L, out.x);
        lua_pushnumber(L, out.y);
    } else {
        lua_pushnil(L);
        lua_pushnil(L);
    }
    return 2;
}

void PushSpot(lua_State* L, const WormholeSpot& spot) {
    if (spot) {
        lua_pushnumber(L, spot->x);
        lua_pushnumber(L, spot->y);
    } else {
        lua_pushnil(L);
        lua_pushnil(L);
    }
}

int PushNils(lua_State* L, int count) {
    for (int i = 0; i < count; ++i) lua_pushnil(L);
    return count;
}

// GetWormholes(a, b) -> ax, ay, bx, by (nil where no spot fitted; all nil for one landmass)
int GetWormholes(WorldSimActual& self, lua_State* L) {
    const std::string a = ToText(L, 1), b = ToText(L, 2);
    WormholePair pair;
    if (!self.GetTileMap() || !PlaceWormholes(self.GetMap(), *self.GetTileMap(), *self.GetFlags(), a, b, pair))
        return PushNils(L, 4);
    PushSpot(L, pair.first);
    PushSpot(L, pair.second);
    return 4;
}

// GetWormholesExtra() -> first xs, first ys, second xs, second ys (a pair per landmass but the
// last; nil entries where no spot fitted) | four nils without landmasses
int GetWormholesExtra(WorldSimActual& self, lua_State* L) {
    std::vector<WormholePair> pairs;
    if (!self.GetTileMap() || !PlaceExtraWormholes(self.GetMap(), *self.GetTileMap(), *self.GetFlags(), pairs))
        return PushNils(L, 4);
    for (const bool second : {false, true}) {
        for (const bool ys : {false, true}) {
            lua_createtable(L, static_cast<int>(pairs.size()), 0);
            for (size_t i = 0; i < pairs.size(); ++i) {
                const WormholeSpot& spot = second ? pairs[i].second : pairs[i].first;
                if (!spot) continue;
                lua_pushnumber(L, ys ? spot->y : spot->x);
                lua_rawseti(L, -2, static_cast<int>(i + 1));
            }
        }
    }
    return 4;
}

// DetectDisconnect() -> the number of land tiles cut off from "START"
int DetectDisconnect(WorldSimActual& self, lua_State* L) {
    const int32_t count = self.GetTileMap() ? DetectDisconnect(self.GetMap(), *self.GetTileMap(), *self.GetFlags()) : 0;
    lua_pushnumber(L, count);
    return 1;
}

}  // namespace

std::span<const WorldSimActual::Method> WorldSimSiteMethods() {
    static const Method methods[] = {
        {"GetPointsForSite", &GetPointsForSite},
        {"GetRandomPointsForSite", &GetRandomPointsForSite},
        {"GetSiteCentroid", &GetSiteCentroid},
        {"GetSitePolygon", &GetSitePolygon},
        {"PointInSite", &PointInSite},
        {"GetSiteArea", &GetSiteArea},
        {"GetSite", &GetSite},
        {"GetChildrenForSite", &GetChildrenForSite},
        {"GetWormholes", &GetWormholes},
        {"GetWormholesExtra", &GetWormholesExtra},
        {"ReserveSpace", &ReserveSpace},
        {"DetectDisconnect", &DetectDisconnect},
    };
    return methods;
}
