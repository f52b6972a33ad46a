#pragma once
// The PhysicsWaker component as the entities see it: it holds a waker reference on the
// physics bodies it woke and drops them all when its entity retires.
#include <vector>

#include "simlib/component.h"
#include "simlib/physicswaker.h"

class PhysicsWakerComponent : public cComponent, public PhysicsWaker {
public:
    static constexpr uint32_t kComponentID = 0x248C82C7;  // "PhysicsWaker"

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "PhysicsWaker"; }

    void ReleaseWokenBodies() override {
        mWokenBodies.clear();
        ++mReleaseCount;
    }

    std::vector<void*> mWokenBodies;
    int mReleaseCount = 0;
};
