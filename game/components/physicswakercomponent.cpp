/*
 * Keeps a countdown per body GUID and matches each entry with one waker reference. WakeTest adds
 * the reference when a body is first found and refills the countdown when it is found again;
 * Update and ReleaseWokenBodies give it back through Release. The reach of a test comes from the
 * speed last passed to OnSpeedChanged. OnAttached has to find the Physics component and the entity
 * manager first, since WakeTest does nothing without them.
 */
#include "game/components/physicswakercomponent.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <vector>

#include "game/components/componentnetwork.h"
#include "game/components/physicscomponent.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"

namespace {

// Relaxed access is enough: the value stands alone and orders no other data.
std::atomic<float> gMaxPhysicsRadius{0.0f};

}  // namespace

PhysicsWakerComponent::PhysicsWakerComponent() = default;

PhysicsWakerComponent::~PhysicsWakerComponent() {
    ReleaseWokenBodies();
    // Clears the link only if it still points here, so another waker's registration survives.
    if (mPhysics && mPhysics->GetWaker() == this) mPhysics->SetWaker(nullptr);
}

void PhysicsWakerComponent::SetMaxPhysicsRadius(float radius) {
    // A radius that is no number would make every grid search empty or endless.
    if (std::isfinite(radius)) gMaxPhysicsRadius.store(radius, std::memory_order_relaxed);
}

float PhysicsWakerComponent::GetMaxPhysicsRadius() { return gMaxPhysicsRadius.load(std::memory_order_relaxed); }

void PhysicsWakerComponent::OnAttached() {
    // The component exists only where bodies are simulated for everyone.
    ORVU_ASSERT_TEXT(RunsOnServer(*this), "GetNetworkManager().IsServer()");
    Simulation* sim = mEntity->GetSimulation();
    mEntityManager = sim ? sim->GetEntityManager() : nullptr;
    mPhysics = mEntity->GetComponent<PhysicsComponent>();
    ORVU_ASSERT_TEXT(mPhysics, "mPhysics");
    if (mPhysics) mPhysics->SetWaker(this);
}

void PhysicsWakerComponent::ForgetPhysics(PhysicsComponent* physics) {
    if (mPhysics == physics) mPhysics = nullptr;
}

void PhysicsWakerComponent::StartWakeTests() {
    mRunning = true;
    mTimeSinceTest = 0.0f;
    WakeTest(mTimeBetweenTests);
}

void PhysicsWakerComponent::StopWakeTests() {
    mTimeSinceTest = 0.0f;
    // This also clears mRunning, which stops the timed tests.
    ReleaseWokenBodies();
}

void PhysicsWakerComponent::WakeTest(float secondsAhead) {
    if (!mPhysics || !mEntityManager || !mEntity) return;
    // At speed 6 and 1 second ahead the distance is 6; with an own radius of 0.5 the search covers
    // 6.5. A body at rest searches nothing.
    const float distance = secondsAhead * mLastSpeed;
    if (std::fabs(distance) <= FLT_EPSILON || !std::isfinite(distance)) return;
    std::vector<PhysicsComponent*> found;
    mEntityManager->FindPhysicsComponents(mEntity->GetWorldPosition(), distance + mPhysics->GetRadius(),
                                          GetMaxPhysicsRadius(), found);
    for (PhysicsComponent* body : found) {
        if (body == mPhysics || !body->GetEntity()) continue;
        const uint32_t guid = body->GetEntity()->GetGUID();
        // Only a new entry takes a reference, so repeated finds never need more than one release.
        auto [it, inserted] = mWoken.try_emplace(guid, kHoldSeconds);
        if (inserted)
            body->AddWaker();
        else
            it->second = kHoldSeconds;
    }
}

void PhysicsWakerComponent::Update(float dt) {
    if (!mRunning) return;
    // With an interval of 1 and ticks of 0.25, the test comes on the fourth tick: 0.75 + 0.25 does
    // not exceed 1, but 1.0 + 0.25 does.
    mTimeSinceTest += dt;
    // Test now when the next tick would pass the interval.
    if (mTimeSinceTest + dt > mTimeBetweenTests) {
        mTimeSinceTest = 0.0f;
        WakeTest(mTimeBetweenTests);
    }
    if (mWoken.empty()) return;
    // Released after the walk: a release may call the scripts, which may change the map.
    std::vector<uint32_t> expired;
    for (auto it = mWoken.begin(); it != mWoken.end();) {
        it->second -= dt;
        if (it->second > 0.0f) {
            ++it;
        } else {
            expired.push_back(it->first);
            it = mWoken.erase(it);
        }
    }
    for (uint32_t guid : expired) Release(guid);
}

void PhysicsWakerComponent::OnSpeedChanged(float speed) {
    // A slower body stays within the reach already tested, so only a rise needs a new test.
    const bool rose = speed > mLastSpeed;
    mLastSpeed = speed;
    // Looks ahead just to the next timed test: 0.75 of 1 second gone leaves 0.25, which at speed 8
    // is a distance of 2.
    if (mRunning && rose) WakeTest(std::max(0.0f, mTimeBetweenTests - mTimeSinceTest));
}

void PhysicsWakerComponent::ReleaseWokenBodies() {
    mRunning = false;
    // Releasing may call the scripts, which may start tests again: work on a taken copy.
    std::map<uint32_t, float> woken;
    woken.swap(mWoken);
    for (const auto& [guid, remaining] : woken) Release(guid);
}

void PhysicsWakerComponent::Release(uint32_t guid) {
    // The entity or its Physics may have gone since the test; then there is no reference to give
    // back.
    Entity* entity = mEntityManager ? mEntityManager->GetEntityByGUID(guid) : nullptr;
    if (PhysicsComponent* physics = entity ? entity->GetComponent<PhysicsComponent>() : nullptr) physics->RemoveWaker();
}
