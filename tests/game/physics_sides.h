#pragma once
// The server and client of component_sides.h with the Physics, PhysicsWaker and Follower script
// classes, script handlers that record the body wake, sleep and contact calls, and helpers that
// make bodies and step the physics world.
#include <btBulletDynamicsCommon.h>

#include "component_sides.h"
#include "game/components/followerluaproxy.h"
#include "game/components/physicsluaproxy.h"
#include "game/components/physicswakerluaproxy.h"
#include "simlib/physicsworld.h"
#include "transport/bitstream.h"

namespace componenttest {

class PhysicsSidesTest : public SidesTest {
protected:
    std::string MainScriptExtra() const override {
        return R"(
calls = {}
PhysicsCollisionCallbacks = {}
function OnPhysicsWake(guid) calls[#calls + 1] = "wake:" .. guid end
function OnPhysicsSleep(guid) calls[#calls + 1] = "sleep:" .. guid end
function OnPhysicsCollision(a, b) calls[#calls + 1] = "hit:" .. a .. ":" .. b end
)";
    }
    void SetUp() override {
        SidesTest::SetUp();
        for (Side* side : {&server, &client}) {
            side->manager().GetFactory().RegisterPool<PhysicsWakerComponent>(16);
            LuaBinder<PhysicsLuaProxy>::RegisterComponentProxy(side->L());
            LuaBinder<PhysicsWakerLuaProxy>::RegisterComponentProxy(side->L());
            LuaBinder<FollowerLuaProxy>::RegisterComponentProxy(side->L());
        }
        PhysicsWakerComponent::SetMaxPhysicsRadius(0.0f);
    }

    // An awake entity at the point with a Physics component and no shape yet.
    static PhysicsComponent& Body(Side& side, const Vector3& at, bool networked = false) {
        Entity* e = side.Make(networked);
        Side::T(e).SetPosition(at);
        e->SetCanSleep(false);
        side.manager().PostUpdate();
        return *side.manager().AddComponent<PhysicsComponent>(e);
    }
    // The recorded script calls, separated by blanks; forgets them.
    static std::string TakeCalls(Side& side) {
        std::string text = side.Eval("table.concat(calls, ' ')");
        side.Run("calls = {}");
        return text;
    }
    static void StepPhysics(Side& side, float seconds) {
        for (float t = 0.0f; t < seconds; t += 1.0f / 30.0f) side.sim->GetPhysicsWorld()->Step(1.0f / 30.0f);
    }
    static std::string Channel(PhysicsComponent& physics, bool full = false) {
        RakNet::BitStream out;
        physics.Serialize(out, full);
        return testsupport::Bits(out);
    }
    static Vector3 Velocity(const PhysicsComponent& physics) { return physics.GetVelocity(); }
    static std::string Guid(const cComponent& c) { return std::to_string(c.GetEntity()->GetGUID()); }
};

}  // namespace componenttest
