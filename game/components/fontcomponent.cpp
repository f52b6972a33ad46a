/*
 * Hands a font file and the hash of its name to the game renderer's font manager, reached through
 * the owning entity's simulation at each call.
 */
#include "game/components/fontcomponent.h"

#include "renderlib/gamerenderer.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"

ResourceHandle FontComponent::RegisterFont(const char* file, const char* fontName) {
    Entity* entity = GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    auto* renderer = sim ? dynamic_cast<GameRenderer*>(&sim->GetGame().GetRenderService()) : nullptr;
    if (!renderer || !file || !fontName) return INVALID_RESOURCE_HANDLE;
    return renderer->GetFontManager().RegisterFont(file, HashStringNoCase(fontName));
}
