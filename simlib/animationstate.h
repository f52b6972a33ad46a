#pragma once
// What the entity core asks of an AnimState component: hiding and showing its animation layers
// (by name hash), and the node that draws its entity, whose layer and pick offset rank the entity
// when it is picked, and the values the scripts' animation history records.
#include <cstdint>

#include "mathlib/vector.h"

class SceneGraphNode;
struct lua_State;

class AnimationState {
public:
    virtual ~AnimationState() = default;
    virtual void Hide(uint32_t layer) = 0;
    virtual void Show(uint32_t layer) = 0;
    virtual const SceneGraphNode* GetNode() const = 0;
    // The offset from an entity position to the point the entity is ranked by when picked.
    virtual Vector3 GetPickOffset(const Vector3& position) const = 0;
    // Pushes the six history values (bank, animation, frame, orientation, scale x and y) and
    // returns 6.
    virtual int GetHistoryData(lua_State* L) = 0;
};
