#pragma once
// A headless simulation with its entity manager, small test component types that count their
// hooks, and helpers to place entities in the world.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/components/lightcomponent.h"
#include "game/components/networkcomponent.h"
#include "game/components/transformcomponent.h"
#include "game/components/uitransformcomponent.h"
#include "game/playing_game.h"
#include "gamelib/game.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "simlib/sleepmarkers.h"
#include "support/test_support.h"

namespace entitytest {

// Everything the hooks did, in order, as "<type>:<hook>:<guid>" lines.
inline std::vector<std::string>& Journal() {
    static std::vector<std::string> journal;
    return journal;
}

template <uint32_t ID>
class CountingComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = ID;
    static inline int sLive = 0;
    // Runs inside Update (set by a test to change the world during a pass).
    std::function<void(CountingComponent&)> onUpdate;

    CountingComponent() { ++sLive; }
    ~CountingComponent() override { --sLive; }
    uint32_t ComponentID() const override { return ID; }
    const char* GetName() const override { return "Counting"; }

    void Update(float) override {
        ++updates;
        Note("Update");
        if (onUpdate) onUpdate(*this);
    }
    void WallUpdate(float) override { ++wallUpdates; }
    void StaticUpdate(float) override { ++staticUpdates; }
    void PostUpdate() override { ++postUpdates; }
    void PausedUpdate(float) override { ++pausedUpdates; }
    void OnEntityAdded() override { Note("OnEntityAdded"); }
    void OnSleep() override { Note("OnSleep"); }
    void OnWake() override { Note("OnWake"); }
    void OnParentChanged(Entity* parent) override { Note("OnParentChanged:" + Guid(parent)); }
    void OnPlatformChanged(Entity* platform) override { Note("OnPlatformChanged:" + Guid(platform)); }
    void OnAttached() override { Note("OnAttached"); }

    int updates = 0, wallUpdates = 0, staticUpdates = 0, postUpdates = 0, pausedUpdates = 0;

private:
    static std::string Guid(const Entity* e) { return e ? std::to_string(e->GetGUID()) : "none"; }
    void Note(const std::string& what) {
        Journal().push_back(std::to_string(ID) + ":" + what + ":" + Guid(GetEntity()));
    }
};

using CompA = CountingComponent<3>;
using CompB = CountingComponent<5>;
using CompHigh = CountingComponent<0x80000000u>;

class EntityTest : public ::testing::Test {
protected:
    void SetUp() override {
        Journal().clear();
        game.SetNetworkManager(&net);
        manager().GetFactory().RegisterPool<CompA>(4);
        manager().GetFactory().RegisterPool<CompB>(4);
        manager().GetFactory().RegisterPool<CompHigh>(4);
        manager().GetFactory().RegisterPool<TransformComponent>(16);
        manager().GetFactory().RegisterPool<UITransformComponent>(16);
        manager().GetFactory().RegisterPool<cNetworkComponent>(16);
        manager().GetFactory().RegisterPool<LightComponent>(16);
        manager().GetFactory().RegisterPool<ServerNonSleepable>(4);
        manager().GetFactory().RegisterPool<ClientSleepable>(4);
        manager().Reset();
    }

    cEntityManager& manager() { return *sim.GetEntityManager(); }

    // A world-space entity at (x, 0, z).
    Entity* WorldEntity(float x, float z) {
        Entity* e = manager().CreateEntity();
        manager().AddComponent<TransformComponent>(e)->SetPosition({x, 0.0f, z});
        return e;
    }

    // The post-update pass of one tick (flush, post walks, sleep checks).
    void Tick() { manager().PostUpdate(); }

    // A connected user of the network manager (a server gives it the lowest free slot bit).
    cNetworkClientObject2& AddNetworkUser(uint64_t guid, Entity* player) {
        auto& client = net.AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(guid)));
        client.SetPlayerEntity(player);
        return client;
    }

    testsupport::AssertCounter asserts;
    // Neither server nor client until a test gives it a role.
    cNetworkManager net;
    PlayingGame game;
    Simulation sim{&game};
};

}  // namespace entitytest
