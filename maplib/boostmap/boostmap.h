#pragma once
// The world generator's model of a world before it becomes tiles: a graph of named nodes and
// their links, laid out in the plane by a spring layout, cut into Voronoi cells clipped to the
// world rectangle, and rasterised into a tile map. One lives per world-generation run, used by
// one thread; nothing here locks.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/graph/adjacency_list.hpp>

#include "maplib/boostmap/mapnode.h"
#include "maplib/tilepainting.h"

struct VoronoiDiagram;
struct LayoutStorage;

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

    // --- nodes and site queries; a look-up never adds an entry ---
    MapNode* AddNode(const std::string& name, MapNode* parent, uint16_t tile, PackedColour colour, int32_t type,
                     int32_t state);
    MapNode* AddChild(const std::string& name, const std::string& parentName, uint16_t tile, PackedColour colour,
                      int32_t type, int32_t state);
    MapNode* GetNode(const std::string& name) const;
    MapSite* GetSite(const std::string& name) const;
    // One record per graph edge, in edge order: the source's site, then the target's.
    std::vector<MapLink> GetLinks() const;

    // --- layout ---
    void InitializeNodePoints();
    void AddNewPositions();
    DistanceMatrix ComputeDistanceMatrix() const;

    // --- generation pipeline ---
    void GenerateVoronoiMap(int32_t iterations);
    void LayoutStep();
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
    bool GetCellPoint(const VoronoiCell& cell, VoronoiPoint& out) const;
    bool GetCellSegment(const VoronoiCell& cell, BorderSegment& out) const;
    void AppendCellNeighbours(MapNode& node, const VoronoiCell& cell, size_t site);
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
};
