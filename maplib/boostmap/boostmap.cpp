/*
 * Keeps the world graph, the named nodes and the starting layout positions. Vertices and nodes sit
 * in separate tables joined by name, so adding a vertex makes no node and adding a node makes no
 * vertex. A vertex index also picks the layout position and the site, and both lists can be
 * shorter than the graph after an edit. InitializeNodePoints must run before AddNewPositions,
 * which only fills in the vertices added since.
 */
#include "maplib/boostmap/boostmap.h"

#include "maplib/boostmap/layoutstorage.h"
#include "maplib/boostmap/voronoidiagram.h"
#include "systemlib/assert.h"

BoostMap::BoostMap(int32_t width, int32_t height) : mWidth(width), mHeight(height) {
    SetBounds();
    mOutside.colour = PackedColour::FromUInt32(0xFF000000u);
}

// Defined here because the header only forward-declares VoronoiDiagram and LayoutStorage, and
// unique_ptr needs the complete types to delete them.
BoostMap::~BoostMap() = default;

// Orders each pair so that min <= max even for a negative size: a width of -10 gives the range -10
// to 0.
void BoostMap::SetBounds() {
    mXMin = std::min(0.0, mWidth);
    mXMax = std::max(0.0, mWidth);
    mYMin = std::min(0.0, mHeight);
    mYMax = std::max(0.0, mHeight);
}

// The stored index stays valid because vertices are never removed; removing one would renumber
// those after it.
uint32_t BoostMap::GetOrAddVertex(const std::string& name) {
    auto found = mVertexByName.find(name);
    if (found != mVertexByName.end()) return found->second;
    uint32_t vertex = static_cast<uint32_t>(boost::add_vertex(WorldGraphVertex{name}, mGraph));
    mVertexByName.emplace(name, vertex);
    return vertex;
}

void BoostMap::AddLink(const std::string& a, const std::string& b) {
    // The order of these two look-ups decides the numbering: on an empty graph, linking A to B
    // makes B vertex 0 and A vertex 1.
    uint32_t vb = GetOrAddVertex(b);
    uint32_t va = GetOrAddVertex(a);
    boost::add_edge(va, vb, WorldGraphEdge{1.0}, mGraph);
}

void BoostMap::ClearNodeLinks(const std::string& name) { ClearVertexEdges(GetOrAddVertex(name)); }

// Removing an edge invalidates the out-edge iterators, so the first edge is fetched afresh on each
// turn.
void BoostMap::ClearVertexEdges(size_t vertex) {
    while (boost::out_degree(vertex, mGraph) > 0) boost::remove_edge(*boost::out_edges(vertex, mGraph).first, mGraph);
}

bool BoostMap::FindVertex(const std::string& name, uint32_t& vertex) const {
    const auto found = mVertexByName.find(name);
    if (found == mVertexByName.end()) return false;
    vertex = found->second;
    return true;
}

bool BoostMap::AreLinked(uint32_t a, uint32_t b) const {
    const size_t count = boost::num_vertices(mGraph);
    // The range check comes first because boost::edge would index past the vertex list for an
    // unknown vertex.
    return a < count && b < count && boost::edge(a, b, mGraph).second;
}

MapNode* BoostMap::AddNode(const std::string& name, MapNode* parent, uint16_t tile, PackedColour colour, int32_t type,
                           int32_t state) {
    auto node = std::make_unique<MapNode>();
    node->tile = tile;
    node->colour = colour;
    node->parent = parent;
    node->type = type;
    node->state = state;
    MapNode* result = node.get();
    std::unique_ptr<MapNode>& slot = mNodes[name];
    // Children and sites may hold raw pointers to the old node, so it is moved aside before the
    // slot is overwritten, which would delete it.
    if (slot) mReplacedNodes.push_back(std::move(slot));
    slot = std::move(node);
    return result;
}

// An unknown parent name gives a node with a null parent.
MapNode* BoostMap::AddChild(const std::string& name, const std::string& parentName, uint16_t tile, PackedColour colour,
                            int32_t type, int32_t state) {
    return AddNode(name, GetNode(parentName), tile, colour, type, state);
}

MapNode* BoostMap::GetNode(const std::string& name) const {
    auto found = mNodes.find(name);
    return found == mNodes.end() ? nullptr : found->second.get();
}

MapSite* BoostMap::GetSite(const std::string& name) const {
    MapNode* node = GetNode(name);
    return node ? node->site : nullptr;
}

std::vector<MapLink> BoostMap::GetLinks() const {
    // Vertex k is site k once the sites have been rebuilt from the layout; a vertex added since
    // has no site yet and is reported by name alone.
    auto siteOf = [this](size_t vertex) {
        if (vertex < mPoints.size()) return mPoints[vertex];
        const std::string& name = mGraph[vertex].name;
        return MapSite{0.0f, 0.0f, name, GetNode(name)};
    };
    std::vector<MapLink> links;
    links.reserve(boost::num_edges(mGraph));
    for (auto [it, end] = boost::edges(mGraph); it != end; ++it)
        links.push_back(MapLink{siteOf(boost::source(*it, mGraph)), siteOf(boost::target(*it, mGraph)), {}});
    return links;
}

void BoostMap::InitializeNodePoints() {
    mLayout = std::make_unique<LayoutStorage>(mWidth, mHeight);
    mLayout->position_vec.resize(boost::num_vertices(mGraph));
    for (LayoutPoint& point : mLayout->position_vec) point = mLayout->topo.random_point();
}

void BoostMap::AddNewPositions() {
    // The three parts of the layout storage are made together; the report names the first one
    // missing, as each would be.
    const std::vector<LayoutPoint>* position_vec = mLayout ? &mLayout->position_vec : nullptr;
    ORVU_ASSERT(position_vec);
    if (!position_vec) return;
    std::vector<LayoutPoint>& points = mLayout->position_vec;
    // Existing positions are kept: with 5 positions and 7 vertices, only vertices 5 and 6 get
    // random ones.
    for (size_t i = points.size(); i < boost::num_vertices(mGraph); ++i) points.push_back(mLayout->topo.random_point());
}
