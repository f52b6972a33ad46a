#pragma once
// The AnimState component as the entity code sees it: the animation node that draws the entity
// (its layer, and the point picking ranks it by) and the list of animation layers it hides.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "mathlib/vector.h"
#include "simlib/animationstate.h"
#include "simlib/component.h"
#include "simlib/scenegraphnode.h"

// The scene node of an animated entity.
class AnimNode : public SceneGraphNode {
public:
    // The offset from an entity position to the point the node is ranked by when picked.
    virtual Vector3 GetPickOffset(const Vector3& position) const { return mPickOffset; }

    Vector3 mPickOffset;
    // 2: the figure lies on the ground and keeps its heading when its platform turns.
    int32_t mOrientation = 0;
};

class AnimStateComponent : public cComponent, public AnimationState {
public:
    static constexpr uint32_t kComponentID = 0x1F59DA00;  // "AnimState"

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "AnimState"; }

    AnimNode* GetNode() { return &mNode; }
    const AnimNode* GetNode() const override { return &mNode; }

    // Layers by name hash; the hidden list stays sorted.
    void Hide(uint32_t layer) override {
        auto at = std::lower_bound(mHiddenLayers.begin(), mHiddenLayers.end(), layer);
        if (at == mHiddenLayers.end() || *at != layer) mHiddenLayers.insert(at, layer);
        mHiddenLayersDirty = true;
    }
    void Show(uint32_t layer) override {
        auto at = std::lower_bound(mHiddenLayers.begin(), mHiddenLayers.end(), layer);
        if (at != mHiddenLayers.end() && *at == layer) mHiddenLayers.erase(at);
    }
    Vector3 GetPickOffset(const Vector3& position) const override { return mNode.GetPickOffset(position); }
    const std::vector<uint32_t>& GetHiddenLayers() const { return mHiddenLayers; }

    // The Transform's facing changed: the node picks its animation again.
    void RefreshNode() { ++mFacingRefreshes; }
    // The node draws again although no facing applies.
    void MarkNodeDirty() { ++mNodeDirtyMarks; }

    bool mHiddenLayersDirty = false;
    int mFacingRefreshes = 0;
    int mNodeDirtyMarks = 0;

private:
    AnimNode mNode;
    std::vector<uint32_t> mHiddenLayers;
};
