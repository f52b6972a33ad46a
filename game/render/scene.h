#pragma once
// The two scene roots: the world root "ROOT", under which entities without a parent hang their
// world nodes, and the user-interface root "UI_ROOT" (layer 8) for their interface nodes.
#include "game/render/scenegraphnode.h"

class Scene {
public:
    Scene() : mWorldRoot(this, HashedString("ROOT")), mUIRoot(this, HashedString("UI_ROOT")) {
        mUIRoot.mLayer = SceneGraphNode::kUILayer;
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    SceneGraphNode* GetWorldRoot() { return &mWorldRoot; }
    SceneGraphNode* GetUIRoot() { return &mUIRoot; }

    // The world root's box becomes -size/2..size/2 on both ground axes (x and z); every height
    // stays inside it.
    void SetRenderExtent(float size) {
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
