#pragma once
// The AccountManager component: the front end's door to the player's account. It keeps no
// account state of its own (its script class forwards to the account client); once attached it
// hands each account event (event 6 of its simulation's game) to the scripts as
// OnAccountEvent(success, kind, text). Every attached component does, so several entities with
// one each hear every event once each.
#include <cstdint>

#include "simlib/component.h"
#include "util/event.h"
#include "util/hashedstring.h"

class Simulation;

class AccountManager : public cComponent, public cEventListener {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("AccountManager");

    AccountManager() = default;
    ~AccountManager() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "AccountManager"; }
    // Subscribes to the account events of the owner's simulation (nothing without an owner).
    void OnAttached() override;
    bool HandleEvent(const cEvent& event) override;

private:
    Simulation* mSimulation = nullptr;
};
