#pragma once
// What an entity tells its blob shadows (the DynamicShadow and StaticShadow components): where it
// now stands. A shadow keeps the centre of its quad beside its size and switch, so that building
// the quads of thousands of shadows each frame reads no entity.
#include "mathlib/vector.h"

class ShadowCaster {
public:
    virtual ~ShadowCaster() = default;
    virtual void OnWorldPositionChanged(const Vector3& position) = 0;
};
