#pragma once
// A game object in the run state StartPlaying gives it, for the tests and benchmarks that build
// their simulations themselves instead of starting the game; and the application's objects the
// game's script set-up asks for.
#include "game/gloamreachgameservice.h"
#include "game/gloamreachsystemservice.h"
#include "game/render/shaderenderer.h"
#include "gamelib/game.h"
#include "systemlib/manifestmanager.h"
#include "tests/support/tile_groups.h"

struct PlayingGame : cGame {
    PlayingGame() { SetRunState(RUN_STATE_RUNNING); }
};

// Declared before the game (it outlives it); HandTo before the game makes a simulation.
struct ApplicationObjects {
    cGame* HandTo(cGame& game) {
        game.SetServices(&systemService, &gameService);
        return &game;
    }

    ManifestManager manifests;
    testsupport::InstalledTileGroups tileGroups;
    ShadeRenderer shades;
    GloamreachSystemService systemService;
    GloamreachGameService gameService;
};
