/*
 * Pins down how BoostMap keeps rooms as named nodes with parents and, separately, as numbered
 * vertices of a link graph, the two being matched by name. Links can exist before their nodes, and
 * nodes before their sites; a layout step then writes the sites, each pointing at the current node
 * of its name. Some tests hold raw node pointers while a name is given again, which relies on the
 * map keeping replaced nodes alive.
 */
#include <gtest/gtest.h>

#include "boostmap_fixture.h"
#include "maplib/boostmap/boostmap.h"

using namespace boostmaptest;

namespace {
std::string VertexName(const BoostMap& map, size_t v) { return map.GetGraph()[v].name; }
}  // namespace

// The numbers matter beyond the graph: layout starting points are drawn in vertex order and site i
// belongs to vertex i, so numbering the first name first would change the layouts.
TEST(BoostMapGraph, AddLinkNumbersTheSecondNameFirstAndKeepsTheFirstAsSource) {
    BoostMap map(257, 257);
    map.AddLink("a", "b");
    EXPECT_EQ(VertexName(map, 0), "b");
    EXPECT_EQ(VertexName(map, 1), "a");
    ASSERT_EQ(boost::num_edges(map.GetGraph()), 1u);
    auto edge = *boost::edges(map.GetGraph()).first;
    EXPECT_EQ(boost::source(edge, map.GetGraph()), 1u);
    EXPECT_EQ(boost::target(edge, map.GetGraph()), 0u);
    EXPECT_EQ(map.GetGraph()[edge].weight, 1.0);
    EXPECT_EQ(map.GetOrAddVertex("a"), 1u);
}

TEST(BoostMapGraph, RepeatedLinksAreParallelEdgesThatOneClearRemoves) {
    BoostMap map(257, 257);
    map.AddLink("a", "b");
    map.AddLink("a", "b");
    map.AddLink("b", "c");
    map.AddLink("b", "b");  // a loop, counted twice among b's edges
    EXPECT_EQ(boost::num_edges(map.GetGraph()), 4u);
    // All four edges touch b: two to a, one to c and the loop. Only edges are removed; the
    // vertices stay, so their numbers still hold.
    map.ClearNodeLinks("b");
    EXPECT_EQ(boost::num_edges(map.GetGraph()), 0u);
    EXPECT_EQ(boost::num_vertices(map.GetGraph()), 3u);

    map.ClearNodeLinks("unknown");  // a vertex without edges
    EXPECT_EQ(boost::num_vertices(map.GetGraph()), 4u);
    EXPECT_EQ(VertexName(map, 3), "unknown");
}

TEST(BoostMapNodes, AddNodeSetsTheCreationValues) {
    BoostMap map(257, 257);
    MapNode* parent = map.AddNode("p", nullptr, 3, PackedColour(), 0, 5);
    MapNode* node = map.AddNode("n", parent, 9, PackedColour::FromUInt32(0x04030201u), 4, 2);
    EXPECT_EQ(node->tile, 9);
    EXPECT_EQ(node->colour.ToUInt32(), 0x04030201u);
    EXPECT_EQ(node->parent, parent);
    EXPECT_EQ(node->type, 4);
    EXPECT_EQ(node->state, 2);
    EXPECT_EQ(node->roadMode, 1);
    EXPECT_EQ(node->siteFlags, 0);
    EXPECT_FALSE(node->site || node->cell || node->landmass);
    EXPECT_TRUE(node->polygon.empty() && node->neighbours.empty() && node->connections.empty());
    EXPECT_EQ(map.GetNode("n"), node);
}

// Lookups must not insert: the missing parent "not yet" or a query for "nobody" would otherwise
// raise the count above the one child.
TEST(BoostMapNodes, LookUpsOfUnknownNamesAddNoEntry) {
    BoostMap map(257, 257);
    MapNode* orphan = map.AddChild("child", "not yet", 1, PackedColour(), 0, 5);
    EXPECT_EQ(orphan->parent, nullptr);
    EXPECT_EQ(map.GetNode("nobody"), nullptr);
    EXPECT_EQ(map.GetSite("nobody"), nullptr);
    EXPECT_EQ(map.GetNodes().size(), 1u);
    EXPECT_TRUE(map.CheckForValidCells());  // walks every entry: an empty one would fail here
}

TEST(BoostMapNodes, ANameGivenTwiceKeepsTheEarlierNodeAliveForItsChildren) {
    BoostMap map(257, 257);
    MapNode* first = map.AddNode("hub", nullptr, 1, PackedColour(), 0, 5);
    MapNode* child = map.AddChild("room", "hub", 1, PackedColour(), 0, 5);
    // The name now leads to the new node, but the child is not moved over. Its raw parent pointer
    // still needs the first node, so the map has to keep that one.
    MapNode* second = map.AddNode("hub", nullptr, 2, PackedColour(), 0, 5);
    EXPECT_EQ(map.GetNode("hub"), second);
    ASSERT_EQ(child->parent, first);
    EXPECT_EQ(child->parent->tile, 1);  // still readable (the sanitizers check)
}

TEST(BoostMapNodes, AReplacedNodeKeepsNoCellOrSiteOfAnOldPass) {
    BoostMap map(257, 257);
    map.SetWorldSize(100, 100);
    MapNode& first = PlaceRoom(map, "hub", 30, 30);
    PlaceRoom(map, "other", 70, 60);
    map.BuildVoronoiCells();
    ASSERT_NE(first.cell, nullptr);
    map.AddNode("hub", nullptr, 2, PackedColour(), 0, 5);
    map.InitializeNodePoints();
    // The two rooms have no link, so the spring layout fails and leaves the starting points as
    // they are, yet the sites are still written again.
    map.LayoutStep();  // the sites now name the new node
    EXPECT_EQ(first.site, nullptr);
    map.GetPoints()[0].x = map.GetPoints()[0].y = 30;  // off the border the first draw lands on
    map.BuildVoronoiCells();
    // The replaced node can no longer be found by name, so clearing has to reach it another way,
    // or its cell would belong to an earlier pass.
    EXPECT_EQ(first.cell, nullptr);
    EXPECT_NE(map.GetNode("hub")->cell, nullptr);
}

TEST(BoostMapNodes, GetLinksReportsEveryEdgeWithItsSitesInEdgeOrder) {
    BoostMap map(257, 257);
    AddRoomNode(map, "a");
    AddRoomNode(map, "b");
    map.AddLink("a", "b");
    map.AddLink("b", "c");
    // Before any layout there are no sites: the names still come through.
    std::vector<MapLink> links = map.GetLinks();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].a.name, "a");
    EXPECT_EQ(links[0].b.name, "b");
    EXPECT_EQ(links[0].a.pData, map.GetNode("a"));
    // AddLink made a vertex for c but no node, so only the name can be reported.
    EXPECT_EQ(links[1].b.pData, nullptr);

    map.InitializeNodePoints();
    map.LayoutStep();
    links = map.GetLinks();
    ASSERT_EQ(links.size(), 2u);
    const MapSite* a = map.GetSite("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(links[0].a.x, a->x);
    EXPECT_EQ(links[0].a.y, a->y);
    EXPECT_EQ(links[1].a.name, "b");
    EXPECT_EQ(links[1].b.name, "c");
    EXPECT_TRUE(links[1].label.empty());
}

// Kinship reaches two generations up or down, and across to siblings, uncles and cousins. Both
// false cases are three parent steps apart: child to self to parent to grand, and strangerChild to
// stranger to child to self.
TEST(BoostMapNodes, IsRelatedCoversKinAndForcedDisconnection) {
    MapNode grand, uncle, parent, cousinParent, self, sibling, child, cousin, stranger, strangerChild;
    uncle.parent = &grand;
    parent.parent = &grand;
    cousinParent.parent = &grand;
    self.parent = &parent;
    sibling.parent = &parent;
    child.parent = &self;
    cousin.parent = &cousinParent;
    strangerChild.parent = &stranger;
    stranger.parent = &child;  // far enough away: a great-grandchild's line
    struct Case {
        const MapNode* a;
        const MapNode* b;
        bool related;
    } cases[] = {
        {&self, &sibling, true}, {&self, &child, true},   {&child, &self, true},
        {&self, &uncle, true},   {&uncle, &self, true},   {&self, &cousin, true},
        {&self, &grand, true},   {&grand, &child, false}, {&self, &strangerChild, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a->IsRelated(*c.b), c.related) << (&c - cases);
    // Set on one side only: the check has to look at both nodes, as either order must answer no.
    sibling.forceDisconnected = 1;
    EXPECT_FALSE(self.IsRelated(sibling));
    EXPECT_FALSE(sibling.IsRelated(self));
}
