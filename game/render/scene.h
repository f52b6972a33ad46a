#pragma once
// The two scene roots: the world root "ROOT", under which entities without a parent hang their
// world nodes, and the user-interface root "UI_ROOT" (layer 8) for their interface nodes.
#include "game/render/scenegraphnode.h"

class Scene {
public:
    Scene()
        : mWorldRoot(this, HashedString("ROOT")), mUIRoot(this, HashedString("UI_ROOT"))
    {
        mUIRoot.mLayer = SceneGraphNode::kUILayer;
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    SceneGraphNode* GetWorldRoot() { return &mWorldRoot; }
    SceneGraphNode* GetUIRoot() { return &mUIRoot; }

private:
    SceneGraphNode mWorldRoot;
    SceneGraphNode mUIRoot;
};
