#pragma once
// The world generator's model of a world before it becomes tiles: a graph of named nodes and
// their links, laid out in the plane by a spring layout, cut into Voronoi cells clipped to the
// world rectangle, and rasterised into a tile map. One lives per world-generation run, used by
// one thread; nothing here locks.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/graph/adjacency_list.hpp>

#include "maplib/boostmap/landmass.h"
#include "maplib/boostmap/mapnode.h"
#include "maplib/splinevb.h"
#include "maplib/tilepainting.h"

struct VoronoiDiagram;
struct LayoutStorage;
class CellKinship;

struct WorldGraphVertex {
    std::string name;
};
struct WorldGraphEdge {
    double weight = 1.0;
};
// Vertices in the order they were added (never removed); edges in insertion order, parallel
// edges allowed.
using WorldGraph =
    boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, WorldGraphVertex, WorldGraphEdge>;

// All-pairs graph distances: rows[i][j] is the lightest path's weight, 0 on the diagonal and
// the largest finite double where no path exists.
struct DistanceMatrix {
    const WorldGraph* graph = nullptr;
    uint32_t n = 0;
    std::vector<std::vector<double>> rows;
};

struct VoronoiPoint {
    double x = 0.0, y = 0.0;
};

struct BorderSegment {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
};

// A road of the world graph: a polyline in the units of sites and cells.
using Road = std::vector<Vector2>;

// The ground tile to draw for a node's tile, as the scripts' validate-ground-tile function
// answers; the graph passes call it with the data they were given.
using ValidateGroundTile = Tile (*)(void* data, Tile tile);

class BoostMap {
public:
    BoostMap(int32_t width, int32_t height);
    ~BoostMap();
    BoostMap(const BoostMap&) = delete;
    BoostMap& operator=(const BoostMap&) = delete;

    // Truncated; a size beyond 32-bit integers (SetWorldSize takes unsigned ones) saturates.
    int32_t GetWidth() const { return TruncateSize(mWidth); }
    int32_t GetHeight() const { return TruncateSize(mHeight); }
    uint16_t GetImpassableTile() const { return mImpassableTile; }
    void SetImpassableTile(uint16_t tile) { mImpassableTile = tile; }

    // --- graph edits ---
    uint32_t GetOrAddVertex(const std::string& name);
    // Links a and b with weight 1; b is looked up (or added) first.
    void AddLink(const std::string& a, const std::string& b);
    // Removes every edge of the vertex (an unknown name gets a new vertex without edges).
    void ClearNodeLinks(const std::string& name);
    // Removes the first edge between the two (unknown names get new vertices). Without one, the
    // middle vertex of a three-vertex path between the first vertices whose names contain a and
    // b is cut off from everything; otherwise nothing changes.
    void RemoveLink(const std::string& a, const std::string& b);
    // The vertex of that name; false (and no new vertex) when there is none.
    bool FindVertex(const std::string& name, uint32_t& vertex) const;
    // Whether an edge joins the two vertices.
    bool AreLinked(uint32_t a, uint32_t b) const;
    // Walks the vertices in order until both are found: first is the last vertex whose name
    // contains text1 seen before a name containing text2 (a name with both counts for text1).
    bool FindVerticesByName(const std::string& text1, const std::string& text2, uint32_t& first,
                            uint32_t& second) const;

    // --- nodes and site queries; a look-up never adds an entry ---
    MapNode* AddNode(const std::string& name, MapNode* parent, uint16_t tile, PackedColour colour, int32_t type,
                     int32_t state);
    MapNode* AddChild(const std::string& name, const std::string& parentName, uint16_t tile, PackedColour colour,
                      int32_t type, int32_t state);
    MapNode* GetNode(const std::string& name) const;
    MapSite* GetSite(const std::string& name) const;
    // One record per graph edge, in edge order: the source's site, then the target's.
    std::vector<MapLink> GetLinks() const;
    // The links with a node of that type at either end.
    std::vector<MapLink> GetLinksOfType(int32_t type) const;
    // The links between two non-blank nodes that are all wanted, or lie within one landmass, or
    // touch a node that joins landmasses.
    std::vector<MapLink> GetRoadLinks(bool all) const;
    // The node's cell outline; empty for an unknown name.
    std::span<const Vector2> GetSitePolygon(const std::string& name) const;
    // The sites of the node's children in name order; a child without a site is reported and
    // left out. Empty for an unknown name.
    std::vector<const MapSite*> GetChildrenForSite(const std::string& name) const;
    // Up to count points of the node's cell, in random order, on tiles neither invalid nor reserved.
    std::vector<Vector2> GetRandomPointsForSite(const std::string& name, uint32_t count, const TileGrid* tiles,
                                                const TileGrid* flags) const;
    // Reserves a square of tiles about one of the candidates, tried in shuffled order: the box
    // floor(p +- half + 0.5) must leave a free tile at every border and hold no cell that is
    // invalid, cut off or reserved (ignore bits 1, 2, 4 let each pass); unless bit 1 of
    // skipOwnTile is set the candidate's own tile must be valid and inside the grid. The box is
    // marked reserved and stamped, x outer, with the non-zero stamp tiles; out is its corner, or
    // its centre. False when no candidate fits.
    static bool ReserveSpace(TileGrid& tiles, TileGrid& flags, std::vector<Vector2> candidates, float half,
                             Vector2& out, std::span<const Tile> stamp, int32_t skipOwnTile, int32_t ignore,
                             bool centre);

    // --- layout ---
    void InitializeNodePoints();
    void AddNewPositions();
    DistanceMatrix ComputeDistanceMatrix() const;

    // --- generation pipeline ---
    void GenerateVoronoiMap(int32_t iterations);
    // One layout run and the rebuild of the sites; false when no run was made (no storage, or
    // a graph the layout refuses).
    bool LayoutStep();
    void BuildVoronoiCells();
    void AddEmptyNodes();
    void AddEmptyNodesPass();
    int32_t GetSitesWidth(int32_t margin) const;
    int32_t GetSitesHeight(int32_t margin) const;
    void FitSitesToWorld(float sx, float sy);

    // --- cell outlines ---
    void SetWorldSize(uint32_t width, uint32_t height);
    std::vector<Vector2> GetCellPolygon(const std::string& name) const;
    // Appends the two ends of an edge, clipping an infinite one to the world's width.
    void ClipInfiniteEdge(const VoronoiEdge& edge, std::vector<VoronoiPoint>& out) const;
    // Replaces the edge's two end points in piece by points along its parabolic arc.
    void SampleCurvedEdge(const VoronoiEdge& edge, std::vector<VoronoiPoint>& piece) const;
    // Paints the edge five times over (itself and shifted by one tile each way) with tile; an
    // edge with a far or non-finite end draws nothing.
    void DrawEdge(TileGrid& tiles, TileGrid& flags, const VoronoiEdge& edge, Tile tile) const;
    // Paints the road points from a towards b three times over (shifted right and down), only
    // over invalid tiles.
    void DrawNodeBorder(TileGrid& tiles, TileGrid& flags, const MapNode& a, const MapNode& b, Tile tile) const;

    // --- landmasses and islands ---
    // Floods the cells into landmasses over links and kinship, recording every node's
    // connections; blanks, unpainted nodes and blanks' children join none.
    void GenerateLandmasses();
    // Merges the landmasses the road links join, deleting the merged ones.
    void MergeConnectedLandmasses(bool all);
    // Walls the cell edges that must not be crossed with the impassable tile.
    void SeparateIslands(TileGrid& tiles, TileGrid& flags, ValidateGroundTile validate, void* data);
    const std::vector<std::unique_ptr<Landmass>>& GetLandmasses() const { return mLandmasses; }

    // --- roads and connectivity ---
    // The main road from "BoarCourt" to "BoarHamlet" (when found and, unless all, on one
    // landmass) and the joined link roads: computed once, then the same for the map's life.
    const std::vector<Road>& GetRoads(bool all);
    // A road point as the road builder takes it: the world position of the point on a map of the
    // grid's size (4 units a tile about its centre), rounded down to a tenth.
    static Vector2 RoadControlPoint(Vector2 p, const TileGrid& tiles);
    // Paints every road of two points or more into the grids through a road builder.
    void DrawRoads(TileGrid& tiles, TileGrid& flags, Tile tile, int32_t iterations, const RoadWidths& widths, bool all);
    // Draws walkable lines along links, special cells' borders and (with force) the roads; phase
    // 0 runs phases 1, 2, 4, 5 and 7, any of those only itself. The frame ends impassable.
    void ForceConnectivity(TileGrid& tiles, TileGrid& flags, ValidateGroundTile validate, void* data, Tile roadTile,
                           bool force, int32_t phase);

    // --- conversion to tiles ---
    // Paints every painted node's cell, within 20 tiles of its site, over a fill of the
    // impassable tile; the grids must be of the size the cells were computed for.
    void ConvertToTileMap(TileGrid& tiles, TileGrid& flags, ResolveNoiseTile resolveNoise, void* callbackData);
    // Whether every node that has a parent and is not blank has a cell of 3 points or more.
    bool CheckForValidCells() const;
    // The whole-number points of the node's cell within 20 of its site; none for an unknown name.
    std::vector<Vector2> GetPointsForSite(const std::string& name) const;

    // --- read access for the later passes and for tests ---
    const WorldGraph& GetGraph() const { return mGraph; }
    const std::deque<MapSite>& GetPoints() const { return mPoints; }
    std::deque<MapSite>& GetPoints() { return mPoints; }
    const std::map<std::string, std::unique_ptr<MapNode>>& GetNodes() const { return mNodes; }
    const std::vector<BorderSegment>& GetBorderSegments() const { return mBorderSegments; }
    const VoronoiDiagram* GetDiagram() const { return mDiagram.get(); }
    const LayoutStorage* GetLayout() const { return mLayout.get(); }
    LayoutStorage* GetLayout() { return mLayout.get(); }
    const MapNode& GetOutsideNode() const { return mOutside; }
    double GetXMin() const { return mXMin; }
    double GetXMax() const { return mXMax; }
    double GetYMin() const { return mYMin; }
    double GetYMax() const { return mYMax; }

private:
    static int32_t TruncateSize(double size) {
        return size >= 2147483647.0 ? INT32_MAX : size <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(size);
    }
    void SetBounds();
    void ClearVertexEdges(size_t vertex);
    // The site list made afresh from the stored positions, vertex i giving site i.
    void RebuildSitesFromLayout();
    bool GetCellPoint(const VoronoiCell& cell, VoronoiPoint& out) const;
    bool GetCellSegment(const VoronoiCell& cell, BorderSegment& out) const;
    void AppendCellNeighbours(MapNode& node, const VoronoiCell& cell, size_t site);
    // The outlines of the cells one after another, as GetCellPolygon gives them for a name.
    std::vector<Vector2> OutlineOfCells(std::span<const VoronoiCell* const> cells, const std::string& name) const;
    // The edge as a polyline: its two ends, its sampled arc, or its clipped infinite line. False
    // for an edge with a far or non-finite end.
    bool EdgePolyline(const VoronoiEdge& edge, std::vector<VoronoiPoint>& out) const;
    void GrowLandmass(const VoronoiCell& cell, std::map<std::string, std::vector<MapNode*>>& collection,
                      const CellKinship& kinship);
    void MoveLandmass(Landmass& from, Landmass& into) const;
    void DrawLinkBorders(TileGrid& tiles, TileGrid& flags, ValidateGroundTile validate, void* data, int32_t type) const;
    // The node of the site a vertex stands for, or none.
    MapNode* NodeOfVertex(uint64_t vertex) const {
        return vertex < mPoints.size() ? mPoints[static_cast<size_t>(vertex)].pData : nullptr;
    }
    // Every node ever made, replaced ones included.
    template <typename Visit>
    void ForEachNode(Visit visit) {
        for (auto& [name, node] : mNodes) visit(*node);
        for (auto& node : mReplacedNodes) visit(*node);
    }

    double mWidth, mHeight;
    WorldGraph mGraph;
    std::map<std::string, uint32_t> mVertexByName;
    std::deque<MapSite> mPoints;  // a deque: nodes keep pointers to entries across appends
    std::vector<BorderSegment> mBorderSegments;
    double mXMin = 0.0, mXMax = 0.0, mYMin = 0.0, mYMax = 0.0;
    std::unique_ptr<VoronoiDiagram> mDiagram;
    std::unique_ptr<LayoutStorage> mLayout;
    std::map<std::string, std::unique_ptr<MapNode>> mNodes;
    // Nodes whose name was given again: unreachable by name, but other nodes and sites may still
    // point at them, so they live as long as the map.
    std::vector<std::unique_ptr<MapNode>> mReplacedNodes;
    uint16_t mImpassableTile = 0;
    MapNode mOutside;
    std::vector<std::unique_ptr<Landmass>> mLandmasses;
    std::vector<Road> mRoads;  // filled once by GetRoads
};
