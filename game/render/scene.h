#pragma once
// The two scene roots: the world root "ROOT", under which entities without a parent hang their
// world nodes, and the user-interface root "UI_ROOT" (layer 8) for their interface nodes.
#include <cfloat>

#include "simlib/scenegraphnode.h"
#include "simlib/sceneroots.h"

class Scene : public SceneRoots {
public:
    Scene() : mWorldRoot(this, HashedString("ROOT")), mUIRoot(this, HashedString("UI_ROOT")) {
        mUIRoot.mLayer = SceneGraphNode::kUILayer;
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    SceneGraphNode* GetWorldRoot() override { return &mWorldRoot; }
    SceneGraphNode* GetUIRoot() override { return &mUIRoot; }

    void SetRenderExtent(float size) override {
        const float half = size * 0.5f;
        mWorldRoot.mBounds = AABB(Vector3(-half, -FLT_MAX, -half), Vector3(half, FLT_MAX, half));
        mRenderExtent = size;
    }
    float GetRenderExtent() const { return mRenderExtent; }

private:
    SceneGraphNode mWorldRoot;
    SceneGraphNode mUIRoot;
    float mRenderExtent = 0.0f;
};
