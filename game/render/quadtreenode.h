#pragma once
// The world root "ROOT" and the loose quadtree its direct children live in, so that a collection
// visits only the cells of the ground plane (x and z) inside the view frustum.
//
// The tree is built once with all its cells (depth 8: 65536 leaves, 87381 cells) and never
// rebalanced; a new extent only rewrites the bounds. Leaves are loose: each leaf's bounds are its
// square grown by half its size on every side, and each inner cell's bounds are the union of its
// square and its children's. A direct child sits in the deepest cell containing its bounds, or in
// the root cell when it reaches outside the tree. Each cell counts the nodes below it, so that a
// collection skips empty parts of the tree, and a cell wholly inside the frustum spares its
// descendants their own cell tests. A child whose bounds change is marked dirty and
// moves to its new cell at the next collection, all dirty children in one batch.
//
// Insertions, removals and dirty marks come from the simulation thread; the collection (with its
// dirty update) runs while the render state is cached under the simulation lock. No lock here.
#include <cstdint>
#include <set>
#include <vector>

#include "simlib/scenegraphnode.h"

class QuadTreeNode {
public:
    static constexpr int kDepth = 8;
    static constexpr float kDefaultExtent = 2048.0f;
    // Cells are culled as the ground area between these heights, whatever their nodes' heights.
    static constexpr float kCullMinHeight = -1.0f;
    static constexpr float kCullMaxHeight = 10.0f;

    // The number of cells of a tree of that depth: (4^(depth+1) - 1) / 3.
    static constexpr size_t CellCount(int depth) { return depth < 0 ? 0 : 1 + 4 * CellCount(depth - 1); }

    // Builds the cells of (min x, min z)-(max x, max z) at that depth into the storage, which must
    // have room for CellCount(depth) more cells without reallocating; returns the top cell.
    static QuadTreeNode* Build(std::vector<QuadTreeNode>& storage, float minX, float minZ, float maxX, float maxZ,
                               int depth);
    // The same bounds computation on this existing tree of that depth, without allocating.
    void Layout(float minX, float minZ, float maxX, float maxZ, int depth);

    // Holds the node in the deepest cell whose bounds contain the node's ground bounds (b), trying
    // the children in order 0..3. False when this cell does not contain them (a NaN never fits).
    bool Insert(SceneGraphNode* node, const AABB& b);
    // The node must be held by this cell (reported otherwise); its cell is cleared.
    void Remove(SceneGraphNode* node);
    // Adds the visible nodes of the cells the frustum reaches: children first, then this cell's
    // own nodes that are not hidden and whose bounds the frustum meets.
    void CollectVisible(const ViewData& view, const Matrix4& parentWorld, std::vector<CollectedNode>& list,
                        uint64_t parentKey);

    bool IsLeaf() const { return mChildren[0] == nullptr; }
    QuadTreeNode* GetChild(int index) const { return mChildren[index]; }
    const std::set<SceneGraphNode*>& GetNodes() const { return mSceneGraphNodes; }
    // Child 0 covers (min x, min z)-(centre), 1 (centre x, min z)-(max x, centre z),
    // 2 (min x, centre z)-(centre x, max z), 3 (centre)-(max).
    float mMinX = 0.0f;
    float mMinZ = 0.0f;
    float mMaxX = 0.0f;
    float mMaxZ = 0.0f;

    // Nodes held by this cell and the cells below it.
    uint32_t GetSubtreeCount() const { return mSubtreeCount; }

private:
    friend class QuadTreeRootNode;
    // inside: an ancestor's box lies wholly inside the frustum, so this one does too.
    void CollectVisible(const ViewData& view, const Matrix4& parentWorld, std::vector<CollectedNode>& list,
                        uint64_t parentKey, bool inside);
    void Hold(SceneGraphNode* node);

    QuadTreeNode* mParent = nullptr;
    QuadTreeNode* mChildren[4] = {nullptr, nullptr, nullptr, nullptr};
    // Lets a collection skip empty parts of the tree without visiting their cells.
    uint32_t mSubtreeCount = 0;
    // Ordered by node identity.
    std::set<SceneGraphNode*> mSceneGraphNodes;
};

class QuadTreeRootNode : public SceneGraphNode {
public:
    QuadTreeRootNode(SceneRoots* scene, const HashedString& name);
    // The children are orphaned (not deleted) and leave their cells.
    ~QuadTreeRootNode() override;

    // The base's attachment, then the child goes into its cell and is marked dirty.
    bool AddChild(SceneGraphNode* child, bool atFront) override;
    // False, the tree unchanged, for a node that is not a child.
    bool RemoveChild(SceneGraphNode* child) override;
    void MarkDirty(SceneGraphNode* node) override;
    // The dirty children move to their cells (bounds recomputed against the view), then the cells
    // in the frustum are collected.
    void Collect(const ViewData& view, const Matrix4& parentWorld, std::vector<CollectedNode>& list,
                 uint64_t parentKey) override;

    // Lays the tree out over -size/2..size/2 on both ground axes and files every child again.
    void SetExtents(float size);
    // Into the deepest cell that holds its bounds; the root cell when none does.
    void InsertNode(SceneGraphNode* node);
    void UpdateDirtyNodes(const Matrix4& view);

    QuadTreeNode* GetRootCell() const { return mRoot; }
    const std::set<SceneGraphNode*>& GetDirtyNodes() const { return mDirty; }

private:
    // Every cell, in build order (a cell before its children); mRoot is the first.
    std::vector<QuadTreeNode> mCells;
    QuadTreeNode* mRoot = nullptr;
    std::set<SceneGraphNode*> mDirty;
};
