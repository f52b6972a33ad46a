/*
 * Finds the post processor afresh on each request, by way of entity, simulation and game, and
 * resets it on destruction.
 */
#include "game/components/postprocessorcomponent.h"

#include "game/render/postprocessor.h"
#include "gamelib/game.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"

PostProcessorComponent::~PostProcessorComponent() {
    if (PostProcessor* post = GetPostProcessor()) post->Reset();
}

PostProcessor* PostProcessorComponent::GetPostProcessor() const {
    Entity* entity = GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    // A game of another type yields null here.
    cGame* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr;
    return game ? dynamic_cast<PostProcessor*>(game->GetPostProcessPass()) : nullptr;
}
