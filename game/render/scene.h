#pragma once
// The two scene roots: the world root "ROOT", a quadtree under which entities without a parent
// hang their world nodes, and the user-interface root "UI_ROOT" (layer 8) for their interface
// nodes.
#include "game/render/quadtreenode.h"
#include "simlib/scenegraphnode.h"
#include "simlib/sceneroots.h"

class Scene : public SceneRoots {
public:
    Scene() : mWorldRoot(this, HashedString("ROOT")), mUIRoot(this, HashedString("UI_ROOT")) {
        mUIRoot.mLayer = SceneGraphNode::kUILayer;
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    QuadTreeRootNode* GetWorldRoot() override { return &mWorldRoot; }
    SceneGraphNode* GetUIRoot() override { return &mUIRoot; }

    void SetRenderExtent(float size) override {
        mWorldRoot.SetExtents(size);
        mRenderExtent = size;
    }
    float GetRenderExtent() const { return mRenderExtent; }

private:
    QuadTreeRootNode mWorldRoot;
    SceneGraphNode mUIRoot;
    float mRenderExtent = 0.0f;
};
