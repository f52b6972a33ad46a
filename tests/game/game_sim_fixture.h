#pragma once
// The simulation fixture (simlib/sim_fixture.h) with the game's own game object and network
// manager beside it, for the tests that hand them to the simulation.
#include "gamelib/game.h"
#include "networklib/networkmanager.h"
#include "simlib/sim_fixture.h"

namespace simtest {

class GameSimFixture : public SimFixture {
protected:
    // The simulation is gone before these (SimFixture::TearDown).
    cGame mGame;
    cNetworkManager mNetwork;
};

}  // namespace simtest
