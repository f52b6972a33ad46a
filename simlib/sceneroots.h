#pragma once
// The two roots the entities hang their scene nodes under: the world root and the user-interface
// root. The game's scene holds them and the simulation reaches them through this; a headless
// simulation has no scene, and its entities' nodes hang under nothing.
class SceneGraphNode;

class SceneRoots {
public:
    virtual ~SceneRoots() = default;
    virtual SceneGraphNode* GetWorldRoot() = 0;
    virtual SceneGraphNode* GetUIRoot() = 0;
    // The world root covers -size/2..size/2 on both ground axes (x and z).
    virtual void SetRenderExtent(float size) = 0;
};
