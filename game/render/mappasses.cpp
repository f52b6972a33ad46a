#include "game/render/mappasses.h"

#include <utility>

#include "game/components/minimapcomponent.h"
#include "game/level/oceanrenderer.h"
#include "game/render/animrenderjob.h"
#include "renderlib/gamerenderer.h"
#include "simlib/simulation.h"

bool MapPasses::CacheMiniMap(Simulation& simulation) {
    MiniMapComponent* minimap = FirstMiniMap(simulation.GetEntityManager());
    mMiniMap = minimap ? minimap->CacheForRender() : nullptr;
    return mMiniMap != nullptr;
}

void MapPasses::RenderMiniMap() {
    MiniMapRenderSnapshot* snapshot = std::exchange(mMiniMap, nullptr);
    if (snapshot && snapshot->owner) snapshot->owner->Render(snapshot);
}

// Found while the simulation is held: drawing runs beside the next update, which may change the
// entity manager's records.
bool MapPasses::CacheOcean(Simulation& simulation) {
    mOcean = FindOceanRenderer(&simulation);
    return mOcean != nullptr;
}

void MapPasses::RenderOceanTextures() {
    if (OceanRenderer* ocean = std::exchange(mOcean, nullptr)) ocean->RenderTextures(mRenderer);
}
