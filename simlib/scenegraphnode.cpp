/*
 * Keeps a tree of nodes and flattens it into sortable draw entries. AddChild and RemoveChild keep
 * two links in step, the child's parent pointer and its place in the parent's list. Changes set
 * the dirty mark and pass it upward through InvalidateBounds, while UpdateBounds works down the
 * subtree and clears it. Collect also goes downward, handing each child its parent's world
 * transform and sort key. Entries hold plain node pointers, so a node must outlive the use of any
 * list it was collected into.
 */
#include "simlib/scenegraphnode.h"

#include <algorithm>
#include <cmath>

#include "systemlib/assert.h"

SceneGraphNode::SceneGraphNode() { InvalidateBounds(); }

SceneGraphNode::SceneGraphNode(SceneRoots* scene, const HashedString& name) : mScene(scene), mName(name) {
    mBoundsSize[0] = 5.0f;
    InvalidateBounds();
}

SceneGraphNode::~SceneGraphNode() {
    // The links are cleared directly, since RemoveChild would erase from the list this loop is
    // walking.
    for (SceneGraphNode* child : mChildren) child->mParent = nullptr;
    mChildren.clear();
    if (mParent) mParent->RemoveChild(this);
}

void SceneGraphNode::AttachToEntity(SceneRoots* scene, const HashedString& name) {
    // Cleared before InvalidateBounds below, which would otherwise take the quadtree path.
    mQuadTreeInfo = nullptr;
    mHidden = false;
    mScene = scene;
    mName = name;
    InvalidateBounds();
}

void SceneGraphNode::CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) { ORVU_ASSERT(false); }

void SceneGraphNode::Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                            bool destroyAfter) {
    ORVU_ASSERT(false);
}

bool SceneGraphNode::AddChild(SceneGraphNode* child, bool atFront) {
    // This refusal and the loop check come before the child is detached, so a child refused by
    // them stays where it was.
    if (!child) return false;
    // A loop would send every walk up or down the tree round forever.
    for (const SceneGraphNode* up = this; up; up = up->mParent)
        if (up == child) return false;
    if (child->mParent) child->mParent->RemoveChild(child);
    if (std::find(mChildren.begin(), mChildren.end(), child) != mChildren.end()) return false;
    if (atFront)
        mChildren.insert(mChildren.begin(), child);
    else
        mChildren.push_back(child);
    InvalidateBounds();
    child->mParent = this;
    InvalidateBounds();
    return true;
}

bool SceneGraphNode::RemoveChild(SceneGraphNode* child) {
    auto it = std::find(mChildren.begin(), mChildren.end(), child);
    if (it == mChildren.end()) return false;
    // The node losing the child is marked, because its box may shrink. A null child never gets
    // this far, as AddChild does not store one.
    InvalidateBounds();
    child->mParent = nullptr;
    mChildren.erase(it);
    return true;
}

void SceneGraphNode::MoveToFront() {
    // Kept in a local because RemoveChild clears mParent. Front means the end of the list: moving
    // A to the front of A, B, C gives B, C, A.
    SceneGraphNode* parent = mParent;
    if (parent && parent->RemoveChild(this)) parent->AddChild(this, false);
}

void SceneGraphNode::MoveToBack() {
    SceneGraphNode* parent = mParent;
    if (parent && parent->RemoveChild(this)) parent->AddChild(this, true);
}

void SceneGraphNode::Release(int flags) {
    // Only the lowest bit counts: 1 and 3 delete the node, 2 does nothing. The node must have been
    // created with new.
    if (flags & 1) delete this;
}

void SceneGraphNode::SetTransform(const Matrix4& local) {
    mLocalTransform = local;
    InvalidateBounds();
}

Matrix4 SceneGraphNode::GetWorldTransform() const {
    // Recurses upward until a node has no parent, sits in a quadtree cell or does not inherit;
    // that node's local transform is taken as its world transform.
    if (mParent && !mQuadTreeInfo && mInheritParentTransform) return mParent->GetWorldTransform() * mLocalTransform;
    return mLocalTransform;
}

void SceneGraphNode::InvalidateBounds() {
    mBoundsDirty = true;
    if (mQuadTreeInfo) {
        if (mParent && !mInDirtySet) mParent->MarkDirty(this);
        return;
    }
    // The parent carries the mark on up: through a quadtree cell to its root's dirty set, or to
    // the first dirty ancestor.
    if (mParent && !mParent->mBoundsDirty) mParent->InvalidateBounds();
}

AABB SceneGraphNode::GetBounds(const Matrix4& world, const Matrix4& view) {
    const Vector3 at(world[3], world[7], world[11]);
    return AABB(at, at);
}

void SceneGraphNode::UpdateBounds(const Matrix4& view) {
    // Starts from the node's own box and widens it by each child's, hidden ones included. A child
    // is updated before it is merged so that its box is current: a node at x = 2 with a child
    // spanning 5 to 8 ends up spanning 2 to 8.
    mBounds = GetBounds(GetWorldTransform(), view);
    for (SceneGraphNode* child : mChildren) {
        child->UpdateBounds(view);
        mBounds.min =
            Vector3(std::min(mBounds.min.x, child->mBounds.min.x), std::min(mBounds.min.y, child->mBounds.min.y),
                    std::min(mBounds.min.z, child->mBounds.min.z));
        mBounds.max =
            Vector3(std::max(mBounds.max.x, child->mBounds.max.x), std::max(mBounds.max.y, child->mBounds.max.y),
                    std::max(mBounds.max.z, child->mBounds.max.z));
    }
    mBoundsDirty = false;
}

float SceneGraphNode::GetSortDepth(const Matrix4& view, const Vector3& p) const {
    // Uses the third and fourth rows of the view matrix. A w of zero gives an infinity or NaN,
    // which SortKey tests for.
    const float z = view[8] * p.x + view[9] * p.y + view[10] * p.z + view[11];
    const float w = view[12] * p.x + view[13] * p.y + view[14] * p.z + view[15];
    return z / w;
}

namespace {

// Replaces bits [low, low + width) of the key.
uint64_t SetBits(uint64_t key, int low, int width, uint64_t value) {
    // Value bits beyond the width are dropped: 17 in a field of width 4 is stored as 1. The width
    // must stay below 64, as a shift by 64 is undefined.
    const uint64_t mask = ((uint64_t{1} << width) - 1) << low;
    return (key & ~mask) | ((value << low) & mask);
}

}  // namespace

uint64_t SceneGraphNode::SortKey(const ViewData& view, const Vector3& position, uint64_t parentKey) const {
    uint64_t key = parentKey;
    // A node that reuses its parent's key changes only the tie-breaker, so it sorts right next to
    // its parent whatever its own layer or depth.
    if (!mInheritsSortKey || parentKey == 0) {
        const bool transparent = IsTransparent();
        // Layers wrap at 8: the default 6 stays 6, while kUILayer, 8, becomes 0 and sorts lowest.
        key = SetBits(key, 60, 3, static_cast<uint64_t>(mLayer & 7));
        key = SetBits(key, 59, 1, transparent ? 1 : 0);
        // Orders -3 to 4 map to 0 to 7; an order of 5 would wrap round to 0.
        key = SetBits(key, 56, 3, static_cast<uint64_t>((GetSortOrder() + 3) & 7));
        key = SetBits(key, 16, 4, static_cast<uint64_t>((GetFinalOffset() + 7) & 15));
        // A depth that is no number (a degenerate view, a point at infinity) sorts as the nearest.
        const float depth = GetSortDepth(view.mView, position);
        uint64_t depthValue = 0;
        if (std::isfinite(depth)) {
            // A depth of -125 gives 0.5 and so 8192. Points behind the camera clamp to 0, and at
            // -250 or beyond the result 16384 is capped to 16383 to fit 14 bits.
            const float f = std::clamp(depth / -kSortDepthRange, 0.0f, 1.0f);
            depthValue = std::min<uint64_t>(static_cast<uint64_t>(std::floor(f * 16384.0f)), 16383);
        }
        key = SetBits(key, 32, 24, depthValue << 10);
        // Flipping all 24 bits reverses the order: depth value 8192 becomes 8191 and 16383 becomes
        // 0, so the farther node sorts first.
        if (transparent) key ^= uint64_t{0xFFFFFF} << 32;
    }
    return SetBits(key, 0, 16, mSortTieBreaker);
}

void SceneGraphNode::Collect(const ViewData& view, const Matrix4& parentWorld, std::vector<CollectedNode>& list,
                             uint64_t parentKey) {
    if (mHidden) return;
    const bool drawn = IsOpaque() || IsTransparent();
    if (!drawn && mChildren.empty()) return;
    const Matrix4 world = mInheritParentTransform ? parentWorld * mLocalTransform : mLocalTransform;
    // An undrawn node hands its parent's key on unchanged, so drawn descendants inherit as if it
    // were not there.
    uint64_t key = parentKey;
    if (drawn) {
        const Vector3 position(world[3], world[7], world[11]);
        key = SortKey(view, position, parentKey);
        list.push_back(CollectedNode{key, world, position, this});
    }
    // Walked by index: a child's collection must not change this list, but stay safe if it does.
    for (size_t i = 0; i < mChildren.size(); ++i) mChildren[i]->Collect(view, world, list, key);
}

// The four values are copied, not the pointer, so later changes by the owner do not reach the job.
// A null node or one without a scissor leaves the -1 mark.
RenderJob::RenderJob(SceneGraphNode* node) : mNode(node), mScissor{-1, 0, 0, 0} {
    if (node && node->mScissor)
        for (int i = 0; i < 4; ++i) mScissor[i] = node->mScissor[i];
}
