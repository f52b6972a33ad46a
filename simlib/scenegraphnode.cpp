#include "simlib/scenegraphnode.h"

#include <algorithm>

SceneGraphNode::SceneGraphNode() { InvalidateBounds(); }

SceneGraphNode::SceneGraphNode(SceneRoots* scene, const HashedString& name) : mScene(scene), mName(name) {
    mBoundsSize[0] = 5.0f;
    InvalidateBounds();
}

SceneGraphNode::~SceneGraphNode() {
    for (SceneGraphNode* child : mChildren) child->mParent = nullptr;
    mChildren.clear();
    if (mParent) mParent->RemoveChild(this);
}

void SceneGraphNode::AttachToEntity(SceneRoots* scene, const HashedString& name) {
    mHidden = false;
    mScene = scene;
    mName = name;
    InvalidateBounds();
}

bool SceneGraphNode::AddChild(SceneGraphNode* child, bool atFront) {
    if (!child || child == this || child->mParent == this) return false;
    if (child->mParent) child->mParent->RemoveChild(child);
    if (atFront)
        mChildren.insert(mChildren.begin(), child);
    else
        mChildren.push_back(child);
    child->mParent = this;
    InvalidateBounds();
    return true;
}

bool SceneGraphNode::RemoveChild(SceneGraphNode* child) {
    auto it = std::find(mChildren.begin(), mChildren.end(), child);
    if (it == mChildren.end()) return false;
    mChildren.erase(it);
    child->mParent = nullptr;
    InvalidateBounds();
    return true;
}

void SceneGraphNode::MoveToFront() {
    SceneGraphNode* parent = mParent;
    if (parent && parent->RemoveChild(this)) parent->AddChild(this, false);
}

void SceneGraphNode::MoveToBack() {
    SceneGraphNode* parent = mParent;
    if (parent && parent->RemoveChild(this)) parent->AddChild(this, true);
}

void SceneGraphNode::Release(int flags) {
    if (flags & 1) delete this;
}

void SceneGraphNode::InvalidateBounds() {
    mBoundsDirty = true;
    for (SceneGraphNode* node = mParent; node && !node->mBoundsDirty; node = node->mParent) node->mBoundsDirty = true;
}
