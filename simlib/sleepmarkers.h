#pragma once
// Marker components that change the sleep policy of the entity carrying them.
// ServerNonSleepable keeps the entity's networked descendants awake and replicated to every
// user who has a player; ClientSleepable makes a network client re-decide its entity's sleep
// state at every post-update and wall update.
#include <cstdint>

#include "simlib/component.h"

class ServerNonSleepable : public cComponent {
public:
    static constexpr uint32_t kComponentID = 0x240F5687;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "ServerNonSleepable"; }

    // Called by the entity manager's sleep checks for every awake ServerNonSleepable.
    void KeepAwake(uint64_t mask);
};

class ClientSleepable : public cComponent {
public:
    static constexpr uint32_t kComponentID = 0x739A3226;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "ClientSleepable"; }
    void WallUpdate(float dt) override { PostUpdate(); }
    void PostUpdate() override;
};

class NetworkService;

// The OR of the user bits of every connected user that has a player entity; 0 without one
// (and without a network).
uint64_t GetAwakeUserMask(const NetworkService* network);
