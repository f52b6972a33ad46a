#include "game/render/quadtreenode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "game/render/scene.h"
#include "support/test_support.h"

namespace {

// A drawn node whose bounds are a box of the given half-size around its translation.
class BoxNode : public SceneGraphNode {
public:
    BoxNode(float x, float y, float z, float halfSize) : mHalf(halfSize) { Place(x, y, z); }
    bool IsOpaque() const override { return true; }
    AABB GetBounds(const Matrix4& world, const Matrix4&) override {
        const Vector3 at(world[3], world[7], world[11]);
        return AABB(at - Vector3(mHalf, mHalf, mHalf), at + Vector3(mHalf, mHalf, mHalf));
    }
    void Place(float x, float y, float z) {
        Matrix4 local;
        local[3] = x;
        local[7] = y;
        local[11] = z;
        SetTransform(local);
    }

private:
    float mHalf;
};

// The view as an axis-aligned box: a point is outside when n.p + d > 0.
ViewData BoxView(const Vector3& min, const Vector3& max) {
    ViewData view;
    view.mFrustum.mPlanes[Frustum::Left] = Plane{Vector3(-1, 0, 0), min.x};
    view.mFrustum.mPlanes[Frustum::Right] = Plane{Vector3(1, 0, 0), -max.x};
    view.mFrustum.mPlanes[Frustum::Bottom] = Plane{Vector3(0, -1, 0), min.y};
    view.mFrustum.mPlanes[Frustum::Top] = Plane{Vector3(0, 1, 0), -max.y};
    view.mFrustum.mPlanes[Frustum::Near] = Plane{Vector3(0, 0, -1), min.z};
    view.mFrustum.mPlanes[Frustum::Far] = Plane{Vector3(0, 0, 1), -max.z};
    return view;
}

size_t CountCells(const QuadTreeNode* cell) {
    size_t count = 1;
    if (!cell->IsLeaf())
        for (int i = 0; i < 4; ++i) count += CountCells(cell->GetChild(i));
    return count;
}

struct Bounds {
    float minX, minZ, maxX, maxZ;
};
void ExpectBounds(const QuadTreeNode* cell, Bounds expected, const char* what) {
    EXPECT_EQ(cell->mMinX, expected.minX) << what;
    EXPECT_EQ(cell->mMinZ, expected.minZ) << what;
    EXPECT_EQ(cell->mMaxX, expected.maxX) << what;
    EXPECT_EQ(cell->mMaxZ, expected.maxZ) << what;
}

// Child 0 at every level: the -x, -z corner leaf.
const QuadTreeNode* CornerLeaf(const QuadTreeNode* cell) {
    while (!cell->IsLeaf()) cell = cell->GetChild(0);
    return cell;
}

TEST(QuadTree, BuildsEveryCellWithLooseLeavesAndWidenedInnerCells) {
    Scene scene;
    const QuadTreeNode* root = scene.GetWorldRoot()->GetRootCell();
    EXPECT_EQ(CountCells(root), 87381u);
    EXPECT_EQ(QuadTreeNode::CellCount(QuadTreeNode::kDepth), 87381u);
    // A 16 x 16 leaf grown by 8 on every side; inner cells reach 8 beyond their square.
    ExpectBounds(CornerLeaf(root), {-2056, -2056, -2024, -2024}, "corner leaf");
    ExpectBounds(root, {-2056, -2056, 2056, 2056}, "root");
    ExpectBounds(root->GetChild(3), {-8, -8, 2056, 2056}, "child 3");
    ExpectBounds(root->GetChild(1)->GetChild(2), {-8, -1032, 1032, 8}, "child 1, 2");
}

TEST(QuadTree, ExtentsLayTheSameCellsOutAgainAndFileTheChildrenAgain) {
    Scene scene;
    QuadTreeRootNode* root = scene.GetWorldRoot();
    BoxNode far(1500, 0, 1500, 1);
    root->AddChild(&far, false);
    std::vector<CollectedNode> list;
    root->Collect(BoxView(Vector3(-1, -1, -1), Vector3(1, 1, 1)), Matrix4(), list, 0);
    ASSERT_TRUE(far.GetQuadTreeInfo()->IsLeaf());

    // The script's smallest size, 2048: -1024..1024 with leaves of 8, grown by 4.
    scene.SetRenderExtent(2048);
    ExpectBounds(root->GetRootCell(), {-1028, -1028, 1028, 1028}, "2048");
    ExpectBounds(CornerLeaf(root->GetRootCell()), {-1028, -1028, -1012, -1012}, "2048 leaf");
    // Outside the smaller tree now: held by the root cell, and dirty again.
    EXPECT_EQ(far.GetQuadTreeInfo(), root->GetRootCell());
    EXPECT_EQ(root->GetDirtyNodes().count(&far), 1u);

    scene.SetRenderExtent(6000);
    ExpectBounds(root->GetRootCell(), {-3011.71875f, -3011.71875f, 3011.71875f, 3011.71875f}, "6000");
    EXPECT_TRUE(far.GetQuadTreeInfo()->IsLeaf());
    EXPECT_EQ(CountCells(root->GetRootCell()), 87381u);
}

class QuadTreeCollection : public ::testing::Test {
protected:
    std::vector<SceneGraphNode*> Collect(const ViewData& view) {
        std::vector<CollectedNode> list;
        root->Collect(view, Matrix4(), list, 0);
        std::vector<SceneGraphNode*> nodes;
        for (const CollectedNode& entry : list) nodes.push_back(entry.mNode);
        return nodes;
    }
    bool Has(const std::vector<SceneGraphNode*>& nodes, const SceneGraphNode* node) {
        return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
    }

    Scene scene;
    QuadTreeRootNode* root = scene.GetWorldRoot();
    // The view over x and z 90..110 at ground height.
    ViewData view = BoxView(Vector3(90, -1, 90), Vector3(110, 5, 110));
};

TEST_F(QuadTreeCollection, NewChildrenWaitInTheCornerLeafUntilTheNextCollection) {
    BoxNode node(100, 0, 100, 1);
    ASSERT_TRUE(root->AddChild(&node, false));
    EXPECT_EQ(node.GetQuadTreeInfo(), CornerLeaf(root->GetRootCell()));
    EXPECT_EQ(root->GetDirtyNodes().size(), 1u);

    EXPECT_TRUE(Has(Collect(view), &node));
    EXPECT_TRUE(root->GetDirtyNodes().empty());
    const QuadTreeNode* cell = node.GetQuadTreeInfo();
    ASSERT_TRUE(cell->IsLeaf());
    EXPECT_TRUE(cell->mMinX <= 99 && cell->mMaxX >= 101 && cell->mMinZ <= 99 && cell->mMaxZ >= 101);

    // Moved out of the view: dirty once however often it moves, then filed and culled.
    node.Place(-500, 0, -500);
    node.Place(-600, 0, -600);
    EXPECT_EQ(root->GetDirtyNodes().size(), 1u);
    EXPECT_FALSE(Has(Collect(view), &node));
    EXPECT_GT(node.GetQuadTreeInfo()->mMinX, -620.0f);
    EXPECT_LT(node.GetQuadTreeInfo()->mMaxX, -580.0f);
}

TEST_F(QuadTreeCollection, EdgeCases) {
    // Reaching beyond the extents: held by the root cell, tested on every collection.
    BoxNode huge(100, 0, 100, 3000);
    // Straddling the root's centre line by more than the looseness: no child holds it.
    BoxNode straddling(0, 0, 100, 9);
    // Hidden, with a drawn child of its own: neither is collected.
    BoxNode hidden(100, 0, 100, 1);
    BoxNode hiddensChild(0, 0, 0, 1);
    hidden.AddChild(&hiddensChild, false);
    // Above the cells' culling heights, in a cell whose ground box is outside the view.
    BoxNode high(100, 30, 100, 1);
    BoxNode visible(95, 0, 105, 1);
    for (SceneGraphNode* node : std::vector<SceneGraphNode*>{&huge, &straddling, &hidden, &high, &visible})
        ASSERT_TRUE(root->AddChild(node, false));
    hidden.mHidden = true;

    const ViewData straddlingView = BoxView(Vector3(-5, -1, 90), Vector3(5, 5, 110));
    const ViewData highView = BoxView(Vector3(90, 20, 90), Vector3(110, 40, 110));
    auto nodes = Collect(view);
    EXPECT_EQ(huge.GetQuadTreeInfo(), root->GetRootCell());
    EXPECT_EQ(straddling.GetQuadTreeInfo(), root->GetRootCell());
    EXPECT_TRUE(visible.GetQuadTreeInfo()->IsLeaf());
    const struct {
        const char* what;
        const ViewData& view;
        std::vector<const SceneGraphNode*> in, out;
    } cases[] = {
        {"ground view", view, {&huge, &visible}, {&hidden, &hiddensChild, &straddling}},
        {"centre line", straddlingView, {&huge, &straddling}, {&visible}},
        // The node at height 30 is inside this view, but no cell's box (heights -1..10) is, not
        // even the root cell's.
        {"above the cells", highView, {}, {&high, &huge, &visible}},
    };
    for (const auto& c : cases) {
        nodes = Collect(c.view);
        for (const SceneGraphNode* node : c.in) EXPECT_TRUE(Has(nodes, node)) << c.what;
        for (const SceneGraphNode* node : c.out) EXPECT_FALSE(Has(nodes, node)) << c.what;
    }
    hidden.RemoveChild(&hiddensChild);
}

TEST_F(QuadTreeCollection, RemovingLeavesTheCellAndANonChildChangesNothing) {
    BoxNode child(100, 0, 100, 1), stranger(100, 0, 100, 1), grandchild(1, 0, 0, 1);
    root->AddChild(&child, false);
    Collect(view);
    const QuadTreeNode* cell = child.GetQuadTreeInfo();

    EXPECT_FALSE(root->RemoveChild(&stranger));
    EXPECT_EQ(root->GetRootCell()->GetSubtreeCount(), 1u);
    EXPECT_EQ(child.GetQuadTreeInfo(), cell);
    EXPECT_EQ(cell->GetNodes().count(&child), 1u);

    // A change deep in a child's subtree marks the top-level child dirty.
    child.AddChild(&grandchild, false);
    EXPECT_EQ(root->GetDirtyNodes().count(&child), 1u);

    EXPECT_TRUE(root->RemoveChild(&child));
    EXPECT_EQ(child.GetQuadTreeInfo(), nullptr);
    EXPECT_EQ(cell->GetNodes().count(&child), 0u);
    EXPECT_TRUE(root->GetDirtyNodes().empty());
    EXPECT_EQ(root->GetRootCell()->GetSubtreeCount(), 0u);
    EXPECT_TRUE(Collect(view).empty());
    child.RemoveChild(&grandchild);
}

// A node remembers that it is in its root's dirty set, so that moves between two collections
// skip the set: after any sequence of moves, removals, re-additions, new extents and
// collections, the marks must agree with the set and every node must be filed where it stands.
TEST_F(QuadTreeCollection, DirtyMarksAgreeWithTheDirtySetThroughEveryChange) {
    BoxNode a(100, 0, 100, 1), b(-300, 0, 40, 1), c(5, 0, -700, 1), grandchild(1, 0, 0, 1);
    std::vector<BoxNode*> nodes{&a, &b, &c};
    std::vector<Vector3> at{{100, 0, 100}, {-300, 0, 40}, {5, 0, -700}};
    const auto check = [&](const char* step) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            const bool inSet = root->GetDirtyNodes().count(nodes[i]) == 1;
            EXPECT_EQ(nodes[i]->IsInDirtySet(), inSet) << step << ", node " << i;
        }
    };
    const auto move = [&](size_t i, float x, float z) {
        nodes[i]->Place(x, 0, z);
        at[i] = Vector3(x, 0, z);
    };
    const auto expectFiled = [&](const char* step) {
        Collect(view);
        check(step);
        for (size_t i = 0; i < nodes.size(); ++i) {
            const QuadTreeNode* cell = nodes[i]->GetQuadTreeInfo();
            if (!cell) continue;
            EXPECT_TRUE(cell->mMinX <= at[i].x && cell->mMaxX >= at[i].x && cell->mMinZ <= at[i].z &&
                        cell->mMaxZ >= at[i].z)
                << step << ", node " << i;
            if (cell != root->GetRootCell()) {
                EXPECT_TRUE(cell->IsLeaf()) << step << ", node " << i;
            }
        }
    };

    for (BoxNode* node : nodes) root->AddChild(node, false);
    check("added");
    expectFiled("first collection");
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"moves, twice each", [&] { move(0, 50, 60), move(0, 70, 80), move(1, -10, -10), move(1, 200, 10); }},
        {"a move, then removal", [&] { move(2, 300, 300), root->RemoveChild(&c); }},
        {"re-added and moved", [&] { root->AddChild(&c, false), move(2, -40, 500); }},
        {"a grandchild added", [&] { a.AddChild(&grandchild, false); }},
        {"moved to the front", [&] { move(1, 10, 10), b.MoveToFront(); }},
        {"new extents", [&] { move(0, 1500, -1500), scene.SetRenderExtent(2048), scene.SetRenderExtent(4096); }},
        {"moves after a removal", [&] { root->RemoveChild(&a), move(0, 20, 20), root->AddChild(&a, false); }},
    };
    for (const auto& [what, step] : steps) {
        step();
        check(what);
        expectFiled(what);
        move(1, at[1].x + 1, at[1].z);  // collected: the next move marks again
        EXPECT_TRUE(b.IsInDirtySet()) << what;
        check(what);
        expectFiled(what);
    }
    a.RemoveChild(&grandchild);
}

TEST(QuadTree, AChildOutlivingTheRootKeepsNoCell) {
    BoxNode child(0, 0, 0, 1);
    {
        Scene scene;
        scene.GetWorldRoot()->AddChild(&child, false);
    }
    EXPECT_EQ(child.GetParent(), nullptr);
    EXPECT_EQ(child.GetQuadTreeInfo(), nullptr);
}

}  // namespace
