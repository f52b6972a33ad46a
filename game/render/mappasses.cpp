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

bool MapPasses::HasOcean(Simulation& simulation) { return FindOceanRenderer(&simulation) != nullptr; }

void MapPasses::RenderOceanTextures(Simulation& simulation) {
    if (OceanRenderer* ocean = FindOceanRenderer(&simulation)) ocean->RenderTextures(mRenderer);
}
