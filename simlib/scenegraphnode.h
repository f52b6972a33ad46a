#pragma once
// The base of everything drawn in the world or the user interface, and of the nodes every entity
// owns. A node has a local transform, a list of children it does not own, a layer and a few sort
// inputs. Once a frame the game asks a root to collect its tree: every drawn node visited adds an
// entry with a 64-bit sort key, its world transform and itself, and later caches a RenderJob (a
// copy of its state the render thread draws). Bounds stay dirty from any change until a quadtree
// root recomputes them; outside a quadtree only the dirty mark travels up.
//
// Sort key, high to low: bit 63 (0 from the roots), layer (60-62), transparent (59), sort order
// + 3 (56-58), depth (42-55, 0 to 16383 over 250 units in front of the camera, inverted with bits
// 32-41 for transparent nodes so that far ones come first), bits 20-31 (0 from the roots), final
// offset + 7 (16-19), tie-breaker (0-15).
#include <cstdint>
#include <vector>

#include "mathlib/aabb.h"
#include "mathlib/frustum.h"
#include "mathlib/matrix.h"
#include "util/hashedstring.h"

class QuadTreeNode;
class Renderer;
class RenderJob;
class SceneGraphNode;
class SceneRoots;
struct PassData;

// What a collection sees of the camera.
struct ViewData {
    Matrix4 mView;
    Matrix4 mProjection;
    Frustum mFrustum;
};

// One drawn node found by a collection.
struct CollectedNode {
    uint64_t mSortKey;
    Matrix4 mWorld;
    Vector3 mPosition;  // the translation of mWorld
    SceneGraphNode* mNode;
};

class SceneGraphNode {
public:
    static constexpr int kDefaultLayer = 6;
    static constexpr int kUILayer = 8;
    // Depths at or beyond this many units in front of the camera share the last depth value.
    static constexpr float kSortDepthRange = 250.0f;

    SceneGraphNode();
    SceneGraphNode(SceneRoots* scene, const HashedString& name);
    // Children survive (their parent link is cleared); the node leaves its own parent.
    virtual ~SceneGraphNode();
    SceneGraphNode(const SceneGraphNode&) = delete;
    SceneGraphNode& operator=(const SceneGraphNode&) = delete;

    // Drawn, after the opaque nodes of its layer, far to near.
    virtual bool IsTransparent() const { return false; }
    // Drawn, near to far.
    virtual bool IsOpaque() const { return false; }
    virtual int8_t GetSortOrder() const { return 0; }
    virtual int8_t GetFinalOffset() const { return mFinalOffset; }
    // Appends the jobs that draw the node with the given world transform. A node that can be
    // collected overrides it; the base reports.
    virtual void CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs);
    // Draws a cached job (render thread); destroyAfter runs its destructor without freeing it.
    virtual void Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                        bool destroyAfter);
    // Adds the drawn nodes of this subtree to the list; see the sort key above.
    virtual void Collect(const ViewData& view, const Matrix4& parentWorld, std::vector<CollectedNode>& list,
                         uint64_t parentKey);
    // Detaches the child from its parent (this node included), then inserts it first (atFront) or
    // last. False only for no child, the node itself or one of its ancestors.
    virtual bool AddChild(SceneGraphNode* child, bool atFront);
    // False, with nothing changed, for a node that is not a child.
    virtual bool RemoveChild(SceneGraphNode* child);
    // The base: the zero-size box at the world transform's translation.
    virtual AABB GetBounds(const Matrix4& world, const Matrix4& view);
    // The view-space depth of a world position: negative in front of the camera.
    virtual float GetSortDepth(const Matrix4& view, const Vector3& position) const;
    // Drawing outside the job list; nothing in the base.
    virtual void RenderImmediate(Renderer& renderer, const Matrix4& world, const ViewData& view) {}
    // A quadtree root keeps a set of its dirty nodes; a node in one of its cells adds itself.
    virtual void MarkDirty(SceneGraphNode* node) {}
    // Argument 1 deletes the node.
    virtual void Release(int flags);

    // Set-up of a freshly constructed node that an entity owns.
    void AttachToEntity(SceneRoots* scene, const HashedString& name);
    // Drawn after (front) or before (back) the siblings.
    void MoveToFront();
    void MoveToBack();

    void SetTransform(const Matrix4& local);
    const Matrix4& GetLocalTransform() const { return mLocalTransform; }
    // Parent's world transform times the local one, unless the node is in a quadtree cell, has
    // no parent or does not inherit.
    Matrix4 GetWorldTransform() const;

    // Marks the node dirty and its ancestors up to the first dirty one; in a quadtree cell the
    // quadtree root hears of it instead.
    void InvalidateBounds();
    // Recomputes the bounds of the node and its whole subtree (children whether dirty or not).
    void UpdateBounds(const Matrix4& view);

    SceneGraphNode* GetParent() const { return mParent; }
    const std::vector<SceneGraphNode*>& GetChildren() const { return mChildren; }
    const HashedString& GetName() const { return mName; }
    SceneRoots* GetScene() const { return mScene; }
    bool IsBoundsDirty() const { return mBoundsDirty; }
    QuadTreeNode* GetQuadTreeInfo() const { return mQuadTreeInfo; }
    // Set by a quadtree root while the node is its direct child.
    void SetQuadTreeInfo(QuadTreeNode* cell) { mQuadTreeInfo = cell; }
    // Set by a quadtree root while the node is in its dirty set, so that a node moved every tick
    // is looked up in the set only once between two collections (a server never collects).
    bool IsInDirtySet() const { return mInDirtySet; }
    void SetInDirtySet(bool in) { mInDirtySet = in; }

    // A hidden node is skipped by collection with its whole subtree.
    bool mHidden = false;
    bool mInheritParentTransform = true;
    // A node given a non-zero key by its parent reuses it.
    bool mInheritsSortKey = true;
    // Only the low three bits sort.
    int mLayer = kDefaultLayer;
    int8_t mFinalOffset = 0;  // -7..7
    uint16_t mSortTieBreaker = 0;
    // x, y, width, height kept by the owner; copied into render jobs.
    const int16_t* mScissor = nullptr;
    // Width and height set through the entity's SetAABB.
    float mBoundsSize[2] = {0.0f, 0.0f};
    AABB mBounds;

private:
    // The key of a drawn node under a parent key.
    uint64_t SortKey(const ViewData& view, const Vector3& position, uint64_t parentKey) const;

    Matrix4 mLocalTransform;
    std::vector<SceneGraphNode*> mChildren;
    SceneRoots* mScene = nullptr;
    HashedString mName;
    SceneGraphNode* mParent = nullptr;
    QuadTreeNode* mQuadTreeInfo = nullptr;
    bool mBoundsDirty = true;
    bool mInDirtySet = false;
};

// A node's state copied for the render thread. Jobs live in the frame's scratch memory: they are
// destructed after drawing, never freed one by one.
class RenderJob {
public:
    explicit RenderJob(SceneGraphNode* node);
    virtual void Execute(Renderer& renderer, const ViewData& view, const PassData* pass) = 0;
    virtual ~RenderJob() = default;

    SceneGraphNode* mNode;
    // mScissor[0] == -1: none.
    int16_t mScissor[4];
};
