#pragma once
// The game events dispatcher each program gives its game object: the simulation and its input
// handler send on it. Declared after the game object and before the simulation, so it outlives
// the simulation's listeners.
#include "gamelib/game.h"
#include "util/event.h"

struct GameEvents {
    explicit GameEvents(cGame& game) { game.SetEventDispatchers(&events, nullptr); }
    cEventDispatcher events;
};
