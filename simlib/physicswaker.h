#pragma once
// What the entity core asks of a PhysicsWaker component: it holds a waker reference on the
// physics bodies it woke, and drops them all when its entity retires.
class PhysicsWaker {
public:
    virtual ~PhysicsWaker() = default;
    virtual void ReleaseWokenBodies() = 0;
};
