/*
 * Sorts scene nodes into a loose quadtree over x and z, so that collection can skip whole groups
 * outside the view. The cells live in one vector owned by the root node and point at each other,
 * so that vector must not reallocate once building starts. A node goes down through the first
 * child that its bounds fit, and keeps a pointer to its cell so that removal needs no search of
 * the tree. Changed nodes wait in a dirty set, which Collect files again before it walks the
 * cells. Counts per subtree let the walk pass over empty branches.
 */
#include "game/render/quadtreenode.h"

#include <algorithm>
#include <cmath>

#include "systemlib/assert.h"

namespace {

// The bounds of a cell over (min, max) at that depth: a leaf's square grown by half its size on
// every side, an inner cell's square widened to its children's bounds. children may be null
// (Layout passes the existing ones, Build the ones it makes).
template <typename MakeChild>
void ComputeBounds(QuadTreeNode& cell, float minX, float minZ, float maxX, float maxZ, int depth,
                   MakeChild&& makeChild) {
    cell.mMinX = minX;
    cell.mMinZ = minZ;
    cell.mMaxX = maxX;
    cell.mMaxZ = maxZ;
    if (depth <= 0) {
        // A leaf over 0 to 32 becomes -16 to 48, so a node up to 32 wide fits as long as its
        // centre lies in the square. Neighbouring leaves overlap for this reason, and small nodes
        // on a border need not move up to the parent.
        const float hx = (maxX - minX) / 2.0f;
        const float hz = (maxZ - minZ) / 2.0f;
        cell.mMinX -= hx;
        cell.mMaxX += hx;
        cell.mMinZ -= hz;
        cell.mMaxZ += hz;
        return;
    }
    const float cx = (minX + maxX) / 2.0f;
    const float cz = (minZ + maxZ) / 2.0f;
    // The order ties a child's index to its quadrant. Build and Layout share it, so a new layout
    // gives each child the quadrant it was built for.
    const float quadrants[4][4] = {
        {minX, minZ, cx, cz}, {cx, minZ, maxX, cz}, {minX, cz, cx, maxZ}, {cx, cz, maxX, maxZ}};
    for (int i = 0; i < 4; ++i) {
        const QuadTreeNode& child =
            makeChild(i, quadrants[i][0], quadrants[i][1], quadrants[i][2], quadrants[i][3], depth - 1);
        // Keeps a parent around its children: four leaves over 0 to 64 give it -16 to 80. Insert
        // and the inherited inside result both depend on this.
        cell.mMinX = std::min(cell.mMinX, child.mMinX);
        cell.mMinZ = std::min(cell.mMinZ, child.mMinZ);
        cell.mMaxX = std::max(cell.mMaxX, child.mMaxX);
        cell.mMaxZ = std::max(cell.mMaxZ, child.mMaxZ);
    }
}

enum class Overlap { Outside, Partial, Inside };

// As Frustum::IntersectsAABB (outside only when wholly outside one plane), and whether the box is
// wholly inside every plane.
Overlap Classify(const Frustum& frustum, const AABB& box) {
    const Vector3 centre = (box.min + box.max) * 0.5f;
    const Vector3 half = (box.max - box.min) * 0.5f;
    bool inside = true;
    // Positive distances lie outside a plane. With a reach of 5, a distance of 6 is outside, -3
    // crosses the plane and -7 is inside it. A box can miss the frustum near a corner and still
    // count as partial, which costs further tests but hides nothing.
    for (const Plane& plane : frustum.mPlanes) {
        const float distance = plane.Distance(centre);
        const float reach =
            std::fabs(plane.n.x * half.x) + std::fabs(plane.n.y * half.y) + std::fabs(plane.n.z * half.z);
        if (distance > reach) return Overlap::Outside;
        if (distance + reach > 0.0f) inside = false;
    }
    return inside ? Overlap::Inside : Overlap::Partial;
}

}  // namespace

QuadTreeNode* QuadTreeNode::Build(std::vector<QuadTreeNode>& storage, float minX, float minZ, float maxX, float maxZ,
                                  int depth) {
    // Room is needed for this cell and all its descendants, 5 cells at depth 1.
    ORVU_ASSERT(storage.capacity() - storage.size() >= CellCount(depth));
    // Cells are addressed by pointer: the storage must not move while the tree is built.
    QuadTreeNode* cell = &storage.emplace_back();
    ComputeBounds(*cell, minX, minZ, maxX, maxZ, depth,
                  [&](int i, float x0, float z0, float x1, float z1, int childDepth) -> const QuadTreeNode& {
                      // The recursion appends to the same storage while cell is still in use,
                      // which works only because the storage does not reallocate.
                      cell->mChildren[i] = Build(storage, x0, z0, x1, z1, childDepth);
                      cell->mChildren[i]->mParent = cell;
                      return *cell->mChildren[i];
                  });
    return cell;
}

// Rewrites bounds in place; links, held nodes and counts stay, so the caller must file the nodes
// again. A leaf passes depth 0, which keeps the recursion off its missing children.
void QuadTreeNode::Layout(float minX, float minZ, float maxX, float maxZ, int depth) {
    ComputeBounds(*this, minX, minZ, maxX, maxZ, IsLeaf() ? 0 : depth,
                  [&](int i, float x0, float z0, float x1, float z1, int childDepth) -> const QuadTreeNode& {
                      mChildren[i]->Layout(x0, z0, x1, z1, childDepth);
                      return *mChildren[i];
                  });
}

// Height plays no part in the fit. A refusal changes nothing, so the caller can try the next
// child; where children overlap, the first in quadrant order wins.
bool QuadTreeNode::Insert(SceneGraphNode* node, const AABB& b) {
    // Written so that a NaN fails: such a node is held by the root cell.
    if (!(b.min.x >= mMinX && b.min.z >= mMinZ && mMaxX >= b.max.x && mMaxZ >= b.max.z)) return false;
    if (!IsLeaf()) {
        for (QuadTreeNode* child : mChildren) {
            if (child->Insert(node, b)) {
                // Counts the node on every cell along the path, while Hold counts it for the cell
                // that keeps it.
                ++mSubtreeCount;
                return true;
            }
        }
    }
    Hold(node);
    return true;
}

// Raises the count of this cell alone, so it is for Insert, which counts the cells above, or for
// the root, which has none above.
void QuadTreeNode::Hold(SceneGraphNode* node) {
    mSceneGraphNodes.insert(node);
    ++mSubtreeCount;
    node->SetQuadTreeInfo(this);
}

void QuadTreeNode::Remove(SceneGraphNode* node) {
    ORVU_ASSERT(node->GetQuadTreeInfo() == this);
    auto it = mSceneGraphNodes.find(node);
    ORVU_ASSERT(it != mSceneGraphNodes.end());
    if (it != mSceneGraphNodes.end()) {
        mSceneGraphNodes.erase(it);
        // Undoes the counting of Insert and Hold, from the holding cell up to the root.
        for (QuadTreeNode* cell = this; cell; cell = cell->mParent) --cell->mSubtreeCount;
    }
    node->SetQuadTreeInfo(nullptr);
}

void QuadTreeNode::CollectVisible(const ViewData& view, const Matrix4& parentWorld, std::vector<CollectedNode>& list,
                                  uint64_t parentKey) {
    CollectVisible(view, parentWorld, list, parentKey, false);
}

void QuadTreeNode::CollectVisible(const ViewData& view, const Matrix4& parentWorld, std::vector<CollectedNode>& list,
                                  uint64_t parentKey, bool inside) {
    if (mSubtreeCount == 0) return;
    if (!inside) {
        // Cells know no height, so the box takes a fixed range for it.
        const AABB box(Vector3(mMinX, kCullMinHeight, mMinZ), Vector3(mMaxX, kCullMaxHeight, mMaxZ));
        const Overlap overlap = Classify(view.mFrustum, box);
        if (overlap == Overlap::Outside) return;
        // Once a cell is wholly inside, its children lie within the same box and skip their own
        // plane tests.
        inside = overlap == Overlap::Inside;
    }
    if (!IsLeaf()) {
        for (QuadTreeNode* child : mChildren) child->CollectVisible(view, parentWorld, list, parentKey, inside);
    }
    for (SceneGraphNode* node : mSceneGraphNodes) {
        // Tested even when the cell is wholly inside, because the root also holds nodes that do
        // not fit it.
        if (!node->mHidden && view.mFrustum.IntersectsAABB(node->mBounds))
            node->Collect(view, parentWorld, list, parentKey);
    }
}

QuadTreeRootNode::QuadTreeRootNode(SceneRoots* scene, const HashedString& name) : SceneGraphNode(scene, name) {
    // Reserved in full before Build, which hands out pointers into this vector.
    mCells.reserve(QuadTreeNode::CellCount(QuadTreeNode::kDepth));
    const float h = QuadTreeNode::kDefaultExtent;
    mRoot = QuadTreeNode::Build(mCells, -h, -h, h, h, QuadTreeNode::kDepth);
}

QuadTreeRootNode::~QuadTreeRootNode() {
    // The base destructor orphans the children; they must not keep pointing into the cells.
    for (SceneGraphNode* child : GetChildren()) child->SetQuadTreeInfo(nullptr);
    // The flags live on the nodes, which can outlast this set.
    for (SceneGraphNode* node : mDirty) node->SetInDirtySet(false);
    mDirty.clear();
    mRoot = nullptr;
    mCells.clear();
}

bool QuadTreeRootNode::AddChild(SceneGraphNode* child, bool atFront) {
    ORVU_ASSERT(mRoot != NULL);
    const bool added = SceneGraphNode::AddChild(child, atFront);
    if (added) {
        // Filed by the bounds it has now. MarkDirty ignores a node without a cell, so the
        // insertion comes before the bounds are invalidated.
        InsertNode(child);
        child->InvalidateBounds();
    }
    return added;
}

bool QuadTreeRootNode::RemoveChild(SceneGraphNode* scenegraphnode) {
    if (!SceneGraphNode::RemoveChild(scenegraphnode)) return false;
    ORVU_ASSERT(scenegraphnode->GetQuadTreeInfo() != NULL);
    if (QuadTreeNode* cell = scenegraphnode->GetQuadTreeInfo()) cell->Remove(scenegraphnode);
    // A node left in the set would be filed into the tree again by UpdateDirtyNodes although it is
    // no longer a child.
    mDirty.erase(scenegraphnode);
    scenegraphnode->SetInDirtySet(false);
    return true;
}

void QuadTreeRootNode::MarkDirty(SceneGraphNode* node) {
    if (node->GetQuadTreeInfo()) {
        mDirty.insert(node);
        node->SetInDirtySet(true);
    }
}

// Leaves the node in some cell in every case: one that does not fit the root's bounds, or has a
// NaN in x or z, is held by the root.
void QuadTreeRootNode::InsertNode(SceneGraphNode* node) {
    ORVU_ASSERT(node->GetQuadTreeInfo() == NULL);
    if (mRoot->Insert(node, node->mBounds)) return;
    mRoot->Hold(node);
}

void QuadTreeRootNode::UpdateDirtyNodes(const Matrix4& view) {
    for (SceneGraphNode* scenegraphnode : mDirty) {
        ORVU_ASSERT(scenegraphnode->GetQuadTreeInfo() != NULL);
        // Bounds first, since InsertNode files by them. Remove goes by the stored cell and not by
        // the bounds, so it still finds the node, and it must precede InsertNode, which expects a
        // node without a cell.
        scenegraphnode->UpdateBounds(view);
        if (QuadTreeNode* cell = scenegraphnode->GetQuadTreeInfo()) cell->Remove(scenegraphnode);
        InsertNode(scenegraphnode);
        scenegraphnode->SetInDirtySet(false);
    }
    mDirty.clear();
}

void QuadTreeRootNode::Collect(const ViewData& view, const Matrix4& parentWorld, std::vector<CollectedNode>& list,
                               uint64_t parentKey) {
    // Changes the tree before walking it, so nodes that moved are culled by their current bounds
    // and cells.
    UpdateDirtyNodes(view.mView);
    mRoot->CollectVisible(view, parentWorld, list, parentKey);
}

void QuadTreeRootNode::SetExtents(float size) {
    // Takes the full side length: 200 lays the root out from -100 to 100 before the leaves widen
    // it. The constructor's default extent is already a half.
    const float h = size / 2.0f;
    mRoot->Layout(-h, -h, h, h, QuadTreeNode::kDepth);
    for (SceneGraphNode* child : GetChildren()) {
        if (QuadTreeNode* cell = child->GetQuadTreeInfo()) {
            // After Layout the node may no longer fit its cell, so every child is taken out and
            // filed anew. Its old dirty mark is dropped, and the bounds are invalidated once it
            // has a cell again.
            cell->Remove(child);
            mDirty.erase(child);
            child->SetInDirtySet(false);
        }
        InsertNode(child);
        child->InvalidateBounds();
    }
}
