#pragma once
// The server and client of component_sides.h with the Light and LightWatcher pools and script
// classes, a black ambient light and helpers that place lights and watchers near the origin.
#include "component_sides.h"
#include "game/components/lightluaproxy.h"
#include "game/components/lightwatcherluaproxy.h"
#include "transport/bitstream.h"

namespace componenttest {

class LightSidesTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        for (Side* side : {&server, &client}) {
            side->manager().GetFactory().RegisterPool<LightComponent>(16);
            side->manager().GetFactory().RegisterPool<cLightWatcherComponent>(16);
            LuaBinder<LightLuaProxy>::RegisterComponentProxy(side->L());
            LuaBinder<LightWatcherLuaProxy>::RegisterComponentProxy(side->L());
            side->sim->SetAmbientColour(PackedColour::FromUInt32(0xFF000000u));
        }
        // The maximum is the process's: no light of an earlier test may count.
        server.manager().UpdateMaxLightRadius();
    }

    // An entity at (x, 0, z) that stays awake wherever it stands.
    static Entity* At(Side& side, float x, float z, bool networked = false) {
        Entity* e = side.Make(networked);
        Side::T(e).SetPosition({x, 0.0f, z});
        e->SetCanSleep(false);
        return e;
    }
    // A light of intensity 1 (its calculated radius is its radius) and the given grey.
    static LightComponent* Lamp(Side& side, float x, float z, float radius, uint8_t grey = 255) {
        auto* light = side.manager().AddComponent<LightComponent>(At(side, x, z));
        light->SetRadius(radius);
        light->SetColour(PackedColour::FromUInt32(0xFF000000u | grey * 0x010101u));
        return light;
    }
    static std::string Channel(NetworkSerializable& component, bool full = false) {
        RakNet::BitStream out;
        component.Serialize(out, full);
        return testsupport::Bits(out);
    }
    // Flushes the new entities and components into the grids and awake lists.
    static void Tick(Side& side) { side.manager().PostUpdate(); }
    // The server's lights, after a tick has filed the new ones.
    const std::vector<cComponent*>* Lights() {
        Tick(server);
        const ComponentTypeRecord* record = server.manager().GetTypeRecord(LightComponent::kComponentID);
        return record ? &record->mComponents : nullptr;
    }
};

}  // namespace componenttest
