#pragma once
// An entity standing at a place of its own on the ground, without a simulation: its transform is
// a fixed place, which the entity copies as its world position.
#include "simlib/entity.h"

namespace testsupport {

class FixedPlace : public TransformProvider {
public:
    FixedPlace(float x, float z) { mWorld.MakeTranslationXYZ(x, 0.0f, z); }
    const Matrix4& GetLocalMatrix() const override { return mWorld; }
    const Matrix4& GetLocalInverseMatrix() const override { return mWorld; }
    const Matrix4& GetWorldMatrix() const override { return mWorld; }
    const Matrix4& GetWorldInverseMatrix() const override { return mWorld; }
    float GetBoundsExtent() const override { return 0.0f; }
    Vector3 GetLocalPosition() const override { return GetWorldPosition(); }
    Vector3 GetWorldPosition() const override { return Vector3(mWorld[3], mWorld[7], mWorld[11]); }
    bool IsUISpace() const override { return false; }
    bool IsWorldSpace() const override { return true; }

private:
    Matrix4 mWorld;
};

struct PlacedEntity {
    PlacedEntity(float x, float z) : place(x, z) {
        entity.SetTransformProvider(&place);
        entity.SyncWorldPosition();
    }
    FixedPlace place;
    Entity entity;
};

}  // namespace testsupport
