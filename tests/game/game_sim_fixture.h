#pragma once
// The simulation fixture (simlib/sim_fixture.h) with the game's own game object and network
// manager beside it, for the tests that hand them to the simulation.
#include "game/playing_game.h"
#include "gamelib/game.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/sim_fixture.h"

namespace simtest {

class GameSimFixture : public SimFixture {
protected:
    // The simulation is gone before these (SimFixture::TearDown).
    PlayingGame mGame;
    cNetworkManager mNetwork;
};

}  // namespace simtest
