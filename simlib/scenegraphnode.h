#pragma once
// The base of everything drawn in the world or the user interface. This is the part the
// entities rely on: the tree of nodes with their draw order, the hidden flag, the layer and
// the bounds; collection and drawing build on it.
#include <cstdint>
#include <vector>

#include "mathlib/aabb.h"
#include "util/hashedstring.h"

class SceneRoots;

class SceneGraphNode {
public:
    static constexpr int kDefaultLayer = 6;
    static constexpr int kUILayer = 8;

    SceneGraphNode();
    SceneGraphNode(SceneRoots* scene, const HashedString& name);
    // Children survive (their parent link is cleared); the node leaves its own parent.
    virtual ~SceneGraphNode();
    SceneGraphNode(const SceneGraphNode&) = delete;
    SceneGraphNode& operator=(const SceneGraphNode&) = delete;

    // Set-up of a freshly constructed node that an entity owns.
    void AttachToEntity(SceneRoots* scene, const HashedString& name);
    // Detaches the child from its parent, then inserts it first (atFront) or last. False, with
    // nothing changed, when the child is already a child of this node.
    virtual bool AddChild(SceneGraphNode* child, bool atFront);
    virtual bool RemoveChild(SceneGraphNode* child);
    // Drawn after (front) or before (back) the siblings.
    void MoveToFront();
    void MoveToBack();
    // Argument 1 deletes the node.
    virtual void Release(int flags);
    void InvalidateBounds();

    SceneGraphNode* GetParent() const { return mParent; }
    const std::vector<SceneGraphNode*>& GetChildren() const { return mChildren; }
    const HashedString& GetName() const { return mName; }
    SceneRoots* GetScene() const { return mScene; }
    bool IsBoundsDirty() const { return mBoundsDirty; }

    bool mHidden = false;
    int mLayer = kDefaultLayer;
    // Width and height set through the entity's SetAABB.
    float mBoundsSize[2] = {0.0f, 0.0f};
    AABB mBounds;

private:
    std::vector<SceneGraphNode*> mChildren;
    SceneRoots* mScene = nullptr;
    HashedString mName;
    SceneGraphNode* mParent = nullptr;
    bool mBoundsDirty = true;
};
