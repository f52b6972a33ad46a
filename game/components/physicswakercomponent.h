#pragma once
// The PhysicsWaker component (server only): sleeping entities' bodies leave the physics world, so
// a moving body would pass through them. At intervals, and whenever its speed rises, the waker
// finds the bodies its own body could reach before the next test (speed x time) and holds each
// in the world with one waker reference, released one second after the last test that found it.
#include <cstdint>
#include <map>

#include "simlib/component.h"
#include "simlib/physicswaker.h"

class PhysicsComponent;
class cEntityManager;

class PhysicsWakerComponent : public cComponent, public PhysicsWaker {
public:
    static constexpr uint32_t kComponentID = 0x248C82C7;  // "PhysicsWaker"
    // Seconds a body stays held after the last test that found it.
    static constexpr float kHoldSeconds = 1.0f;

    PhysicsWakerComponent();
    ~PhysicsWakerComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "PhysicsWaker"; }
    void OnAttached() override;
    void Update(float dt) override;

    void StartWakeTests();
    void StopWakeTests();
    void SetTimeBetweenWakeTests(float seconds) { mTimeBetweenTests = seconds; }
    // The own body's speed, reported by its Physics component whenever the motor is applied.
    void OnSpeedChanged(float speed);
    void WakeTest(float secondsAhead);
    void ReleaseWokenBodies() override;
    // The entity's Physics component goes before this one.
    void ForgetPhysics(PhysicsComponent* physics);

    // The largest physics radius the scripts declare, for the whole process: the range query
    // widens its grid search by it.
    static void SetMaxPhysicsRadius(float radius);
    static float GetMaxPhysicsRadius();

    bool IsRunning() const { return mRunning; }
    // GUID -> seconds left before release, ascending by GUID.
    const std::map<uint32_t, float>& GetWoken() const { return mWoken; }

private:
    void Release(uint32_t guid);

    cEntityManager* mEntityManager = nullptr;
    PhysicsComponent* mPhysics = nullptr;
    std::map<uint32_t, float> mWoken;
    float mTimeSinceTest = 0.0f;
    float mLastSpeed = 0.0f;
    bool mRunning = false;
    float mTimeBetweenTests = 1.0f;
};
