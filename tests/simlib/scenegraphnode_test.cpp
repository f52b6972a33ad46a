// Scene-graph nodes: the sort key bit by bit, the draw order it gives, hidden subtrees, the child
// list and the dirty marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "simlib/scenegraphnode.h"
#include "support/test_support.h"

namespace {

// A node drawn opaque or transparent (or neither: a grouping node) with a chosen sort order.
class Drawn : public SceneGraphNode {
public:
    // Group answers false to both questions, so such a node gets no entry of its own when
    // collected, but its children are still visited.
    enum Kind { Group, Opaque, Transparent };
    explicit Drawn(Kind kind = Opaque, int8_t order = 0) : mKind(kind), mOrder(order) {}
    bool IsTransparent() const override { return mKind == Transparent; }
    bool IsOpaque() const override { return mKind == Opaque; }
    int8_t GetSortOrder() const override { return mOrder; }

    // Sits at view-space depth z (the tests' view is the identity).
    Drawn& At(float z) {
        // The camera looks along negative z, so At(-20) is 20 units in front of it and a positive
        // z is behind it.
        Matrix4 local;
        SetTransform(local.MakeTranslationXYZ(0, 0, z));
        return *this;
    }

private:
    Kind mKind;
    int8_t mOrder;
};

// A root that counts the dirty marks its quadtree cells send.
class CountingRoot : public SceneGraphNode {
public:
    // Only records the node and marks nothing, so a test can tell a message to the root from a
    // dirty mark on the root.
    void MarkDirty(SceneGraphNode* node) override { marked.push_back(node); }
    std::vector<SceneGraphNode*> marked;
};

// Collects as for a top node, with an identity parent transform. The default key of 0 means that
// there is no parent key to inherit.
std::vector<CollectedNode> Collect(SceneGraphNode& root, uint64_t key = 0) {
    std::vector<CollectedNode> list;
    root.Collect(ViewData{}, Matrix4::Identity, list, key);
    return list;
}

// A drawn node comes before its children, so entry 0 is the node itself. All bits set stands for a
// node that was not collected, which no key expected here equals.
uint64_t KeyOf(SceneGraphNode& node, uint64_t parentKey = 0) {
    std::vector<CollectedNode> list = Collect(node, parentKey);
    return list.empty() ? ~uint64_t{0} : list[0].mSortKey;
}

// Bits 60 to 62, below the separate bit 63. These are the highest of a node's own fields, so the
// layer outweighs everything else.
constexpr uint64_t Layer(uint64_t l) { return l << 60; }
// Bits 56 to 58, holding the sort order plus 3 so that it is never negative: -3 becomes 0, 0
// becomes 3 and 3 becomes 6.
constexpr uint64_t Order(uint64_t o) { return o << 56; }
// Bits 42 to 55, a depth scaled to 0..16383 over a range of 250 units. At z = -125 that is 0.5 *
// 16383 = 8191.5, rounded to 8192.
constexpr uint64_t Depth(uint64_t d) { return d << 42; }
// Starts at bit 16, above the 16 bits of the tie-breaker, and holds the final offset plus 7: -7
// becomes 0 and 7 becomes 14.
constexpr uint64_t Offset(uint64_t f) { return f << 16; }
// Lies above the sort order and below the layer, so within a layer every transparent node follows
// the opaque ones whatever its order.
constexpr uint64_t kTransparent = uint64_t{1} << 59;
// Bits 32 to 55, which include the depth field. They are inverted for transparent nodes, turning
// near to far into far to near; a depth of 0 then becomes all ones.
constexpr uint64_t kDepthBits = uint64_t{0xFFFFFF} << 32;

// Each row varies a few fields and spells out the whole key, so a field that spills into its
// neighbour fails too. Layer 9 is binary 1001 and keeps only its low three bits, giving 1. A depth
// that is not a number counts as 0, like one behind the camera.
TEST(SceneGraphNodeSortKey, BitFields) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Drawn::Kind kind;
        int layer;
        int8_t order, finalOffset;
        uint16_t tieBreaker;
        float z;
        uint64_t key;
    } cases[] = {
        {"opaque, halfway", Drawn::Opaque, 6, 0, 0, 0x1234, -125.0f,
         Layer(6) | Order(3) | Depth(8192) | Offset(7) | 0x1234},
        {"transparent, halfway", Drawn::Transparent, 6, 0, 0, 0, -125.0f,
         (Layer(6) | kTransparent | Order(3) | Depth(8192) | Offset(7)) ^ kDepthBits},
        {"at the range", Drawn::Opaque, 6, 0, 0, 0, -250.0f, Layer(6) | Order(3) | Depth(16383) | Offset(7)},
        {"beyond the range", Drawn::Opaque, 6, 0, 0, 0, -1000.0f, Layer(6) | Order(3) | Depth(16383) | Offset(7)},
        {"behind the camera", Drawn::Opaque, 6, 0, 0, 0, 5.0f, Layer(6) | Order(3) | Offset(7)},
        {"transparent behind", Drawn::Transparent, 6, 0, 0, 0, 5.0f,
         Layer(6) | kTransparent | Order(3) | kDepthBits | Offset(7)},
        {"no number", Drawn::Opaque, 6, 0, 0, 0, nan, Layer(6) | Order(3) | Offset(7)},
        {"layer's low bits only", Drawn::Opaque, 9, 0, 0, 0, 0.0f, Layer(1) | Order(3) | Offset(7)},
        {"lowest order and offset", Drawn::Opaque, 0, -3, -7, 0, 0.0f, 0},
        {"highest order and offset", Drawn::Opaque, 7, 3, 7, 0xFFFF, 0.0f, Layer(7) | Order(6) | Offset(14) | 0xFFFF},
    };
    for (const Case& c : cases) {
        Drawn node(c.kind, c.order);
        node.mLayer = c.layer;
        node.mFinalOffset = c.finalOffset;
        node.mSortTieBreaker = c.tieBreaker;
        node.At(c.z);
        EXPECT_EQ(KeyOf(node), c.key) << c.what << std::hex << ": got 0x" << KeyOf(node) << ", want 0x" << c.key;
    }
}

TEST(SceneGraphNodeSortKey, AParentKeyIsInheritedOrKeepsItsOwnBits) {
    // Sets bits in places the node's own fields leave alone (63 and 20 to 31) and in places they
    // fill (layer and tie-breaker), so the cases below show which side wins for each.
    const uint64_t parentKey = uint64_t{1} << 63 | uint64_t{0xABC} << 20 | Layer(2) | 0x5555;
    Drawn node;
    node.mSortTieBreaker = 0x42;
    // Inherited: the parent's key with the node's tie-breaker.
    EXPECT_EQ(KeyOf(node, parentKey), (parentKey & ~uint64_t{0xFFFF}) | 0x42);
    // A parent key of 0 is no key to inherit.
    EXPECT_EQ(KeyOf(node, 0), Layer(6) | Order(3) | Offset(7) | 0x42);
    // Not inheriting: the node's own fields over the parent's bits 63 and 20-31.
    node.mInheritsSortKey = false;
    // The parent's layer 2 and tie-breaker 0x5555 give way to the node's 6 and 0x42.
    EXPECT_EQ(KeyOf(node, parentKey),
              uint64_t{1} << 63 | uint64_t{0xABC} << 20 | Layer(6) | Order(3) | Offset(7) | 0x42);
}

TEST(SceneGraphNodeCollect, GroupsPassTheirParentsKeyAndDrawnNodesTheirOwn) {
    Drawn root(Drawn::Group), group(Drawn::Group), drawn(Drawn::Opaque), underGroup(Drawn::Opaque),
        underDrawn(Drawn::Transparent), emptyGroup(Drawn::Group);
    drawn.mLayer = 3;
    underGroup.mLayer = 4;
    root.AddChild(&group, false);
    root.AddChild(&drawn, false);
    root.AddChild(&emptyGroup, false);
    group.AddChild(&underGroup, false);
    drawn.AddChild(&underDrawn, false);

    const std::vector<CollectedNode> list = Collect(root);
    // Six nodes but three entries: the root and the two groups add none, and the empty group
    // leaves no trace.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].mNode, &underGroup);
    EXPECT_EQ(list[0].mSortKey >> 60, 4u);  // computed from key 0: its own layer
    EXPECT_EQ(list[1].mNode, &drawn);
    EXPECT_EQ(list[2].mNode, &underDrawn);
    // underDrawn is transparent and in the default layer 6, yet it carries the key of its opaque
    // parent in layer 3. It is therefore drawn with the parent and not in its own place.
    EXPECT_EQ(list[2].mSortKey, list[1].mSortKey);  // the drawn parent's key
}

TEST(SceneGraphNodeCollect, AHiddenNodeHidesItsWholeSubtree) {
    Drawn root(Drawn::Group), hidden(Drawn::Opaque), child(Drawn::Opaque), grandchild(Drawn::Transparent),
        shown(Drawn::Opaque);
    root.AddChild(&hidden, false);
    root.AddChild(&shown, false);
    hidden.AddChild(&child, false);
    child.AddChild(&grandchild, false);
    // The child and the grandchild are not marked themselves; they disappear because the walk
    // stops at the hidden node.
    hidden.mHidden = true;
    std::vector<CollectedNode> list = Collect(root);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].mNode, &shown);

    Drawn group(Drawn::Group);
    root.AddChild(&group, true);
    group.AddChild(&hidden, false);  // moves the hidden node under a grouping node
    group.mHidden = true;
    hidden.mHidden = false;
    // The node's own flag is cleared now, so only the hidden group above it keeps it out. Hiding
    // works through grouping nodes as well, although they are never drawn.
    EXPECT_EQ(Collect(root).size(), 1u);
}

TEST(SceneGraphNodeCollect, WorldTransformsFollowTheParentUnlessTheNodeOptsOut) {
    Drawn root(Drawn::Group), parent(Drawn::Opaque), child(Drawn::Opaque), loose(Drawn::Opaque);
    Matrix4 m;
    root.SetTransform(m.MakeTranslationXYZ(10, 0, 0));
    parent.SetTransform(m.MakeTranslationXYZ(0, 5, 0));
    child.SetTransform(m.MakeTranslationXYZ(0, 0, -2));
    loose.SetTransform(m.MakeTranslationXYZ(1, 1, 1));
    loose.mInheritParentTransform = false;
    root.AddChild(&parent, false);
    parent.AddChild(&child, false);
    parent.AddChild(&loose, false);

    const std::vector<CollectedNode> list = Collect(root);
    ASSERT_EQ(list.size(), 3u);
    // The sum of the three translations down the chain: (10, 0, 0) + (0, 5, 0) + (0, 0, -2).
    EXPECT_EQ(list[1].mPosition, Vector3(10, 5, -2));
    EXPECT_EQ(list[2].mPosition, Vector3(1, 1, 1));
    // Element 3 of the matrix is the x translation. The root's 10 reaches the child through the
    // parent, while the loose node keeps its own 1.
    EXPECT_EQ(child.GetWorldTransform()[3], 10.0f);
    EXPECT_EQ(loose.GetWorldTransform()[3], 1.0f);
}

// Entries sorted by key, stably, as the game draws the world.
TEST(SceneGraphNodeCollect, SortedKeysGiveTheDrawOrder) {
    Drawn root(Drawn::Group);
    Drawn farGlass(Drawn::Transparent), nearGlass(Drawn::Transparent), farWall(Drawn::Opaque), nearWall(Drawn::Opaque),
        ground(Drawn::Opaque), sky(Drawn::Opaque), early(Drawn::Opaque, -1), first(Drawn::Opaque),
        second(Drawn::Opaque), firstChild(Drawn::Opaque);
    // All nodes except the ground and the sky stay in the default layer 6, so their place is
    // decided by transparency, then sort order, then depth.
    farGlass.At(-20);
    nearGlass.At(-10);
    farWall.At(-20);
    nearWall.At(-10);
    ground.mLayer = 2;
    sky.mLayer = 7;
    early.At(-100);
    first.At(-30);
    second.At(-30);
    // In collection order: deliberately not the draw order.
    for (Drawn* node : {&sky, &nearGlass, &farGlass, &farWall, &nearWall, &ground, &first, &second, &early})
        root.AddChild(node, false);
    // firstChild has no depth of its own, but it inherits the key of its parent at -30. Computed
    // by itself, its key would have depth 0 and come before nearWall.
    first.AddChild(&firstChild, false);

    std::vector<CollectedNode> list = Collect(root);
    // first, firstChild and second have equal keys. Only a stable sort keeps them in the order
    // they were collected, which places the child between the two siblings.
    std::stable_sort(list.begin(), list.end(),
                     [](const CollectedNode& a, const CollectedNode& b) { return a.mSortKey < b.mSortKey; });
    std::vector<SceneGraphNode*> order;
    for (const CollectedNode& entry : list) order.push_back(entry.mNode);
    const std::vector<SceneGraphNode*> expected = {&ground,              // lowest layer
                                                   &early,               // lower sort order, however far
                                                   &nearWall, &farWall,  // opaque: near to far
                                                   &first,    &firstChild,
                                                   &second,  // equal keys: parent before child, siblings in order
                                                   &farGlass, &nearGlass,  // transparent after opaque, far to near
                                                   &sky};
    EXPECT_EQ(order, expected);
}

// The second argument of AddChild puts the child at the start of the list when true and at the end
// when false. Adding a child the parent already has moves it there and never lists it twice.
TEST(SceneGraphNodeChildren, AddingToTheSameParentMovesTheChild) {
    SceneGraphNode parent, a, b, c;
    for (SceneGraphNode* child : {&a, &b, &c}) EXPECT_TRUE(parent.AddChild(child, false));
    EXPECT_TRUE(parent.AddChild(&a, false));
    EXPECT_EQ(parent.GetChildren(), (std::vector<SceneGraphNode*>{&b, &c, &a}));
    EXPECT_TRUE(parent.AddChild(&c, true));
    EXPECT_EQ(parent.GetChildren(), (std::vector<SceneGraphNode*>{&c, &b, &a}));

    SceneGraphNode stranger;
    EXPECT_FALSE(parent.RemoveChild(&stranger));
    EXPECT_EQ(parent.GetChildren().size(), 3u);
    // No node joins itself or its own descendants.
    EXPECT_FALSE(a.AddChild(&a, false));
    // parent is already above a, so accepting it would close a loop that no walk over the tree
    // could leave.
    EXPECT_FALSE(a.AddChild(&parent, false));
    EXPECT_EQ(parent.GetParent(), nullptr);

    // Front means in front on the screen: the node goes to the end of the list, since later
    // siblings with equal keys are drawn later. MoveToBack puts it at the start.
    b.MoveToFront();
    EXPECT_EQ(parent.GetChildren(), (std::vector<SceneGraphNode*>{&c, &a, &b}));
    b.MoveToBack();
    EXPECT_EQ(parent.GetChildren(), (std::vector<SceneGraphNode*>{&b, &c, &a}));

    // Another parent takes it from the first.
    SceneGraphNode other;
    EXPECT_TRUE(other.AddChild(&a, false));
    EXPECT_EQ(a.GetParent(), &other);
    EXPECT_EQ(parent.GetChildren(), (std::vector<SceneGraphNode*>{&b, &c}));
}

TEST(SceneGraphNodeBounds, DirtyMarksStopAtTheFirstDirtyAncestor) {
    CountingRoot root;
    SceneGraphNode cellNode, middle, leaf;
    root.AddChild(&cellNode, false);
    cellNode.AddChild(&middle, false);
    middle.AddChild(&leaf, false);
    // New nodes have to be updated once to clear their marks; a mark that is already set would
    // stop the ones tested below.
    root.UpdateBounds(Matrix4::Identity);
    for (SceneGraphNode* node : {static_cast<SceneGraphNode*>(&root), &cellNode, &middle, &leaf})
        EXPECT_FALSE(node->IsBoundsDirty());

    // A node in a quadtree cell tells the root and goes no further.
    QuadTreeNode* cell = reinterpret_cast<QuadTreeNode*>(&root);  // any non-null cell
    cellNode.SetQuadTreeInfo(cell);
    leaf.InvalidateBounds();
    EXPECT_TRUE(leaf.IsBoundsDirty() && middle.IsBoundsDirty() && cellNode.IsBoundsDirty());
    EXPECT_FALSE(root.IsBoundsDirty());
    // The root hears of cellNode, the node that sits in the cell, and not of the leaf where the
    // change began.
    EXPECT_EQ(root.marked, std::vector<SceneGraphNode*>{&cellNode});
    // The middle node is dirty already: the mark stops there.
    leaf.InvalidateBounds();
    EXPECT_EQ(root.marked.size(), 1u);

    // Outside a quadtree the mark goes up to the root.
    cellNode.SetQuadTreeInfo(nullptr);
    // The nodes below the root are still dirty from the first mark, which would stop a new one on
    // its way up, so they are cleaned first.
    root.UpdateBounds(Matrix4::Identity);
    leaf.InvalidateBounds();
    EXPECT_TRUE(root.IsBoundsDirty());
}

TEST(SceneGraphNodeBounds, UpdateJoinsTheChildrensBoxes) {
    SceneGraphNode root, a, b;
    Matrix4 m;
    a.SetTransform(m.MakeTranslationXYZ(-1, 2, 3));
    b.SetTransform(m.MakeTranslationXYZ(4, -5, 6));
    root.AddChild(&a, false);
    root.AddChild(&b, false);
    root.UpdateBounds(Matrix4::Identity);
    // The children alone would give a lowest z of 3. The 0 comes from the root's own position at
    // the origin, which is joined in as well.
    EXPECT_EQ(root.mBounds, AABB(Vector3(-1, -5, 0), Vector3(4, 2, 6)));
    // A plain node has no extent, so its box is the single point where it stands.
    EXPECT_EQ(a.mBounds, AABB(Vector3(-1, 2, 3), Vector3(-1, 2, 3)));
}

// The smallest job that can be created: the test reads only what the inherited constructor copied
// from the node, so Execute has nothing to do.
class Job : public RenderJob {
public:
    using RenderJob::RenderJob;
    void Execute(Renderer&, const ViewData&, const PassData*) override {}
};

TEST(RenderJob, CopiesTheNodesScissorAndTheBaseNodeCannotBeDrawn) {
    SceneGraphNode node;
    // Without a scissor on the node, the first value is -1, which marks the box as unset.
    EXPECT_EQ(Job(&node).mScissor[0], -1);
    const int16_t box[4] = {1, 2, 30, 40};
    node.mScissor = box;
    Job job(&node);
    EXPECT_EQ(std::vector<int16_t>(job.mScissor, job.mScissor + 4), (std::vector<int16_t>{1, 2, 30, 40}));

    // The log and the assert are captured before the call that raises them, so the expected
    // complaint is counted here.
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    std::vector<RenderJob*> jobs;
    // The base node has no job to offer: it asserts once and leaves the list as it was, so a
    // drawable node has to override this method.
    node.CacheRenderJob(Matrix4::Identity, jobs);
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(asserts.Count(), 1u);
}

}  // namespace
