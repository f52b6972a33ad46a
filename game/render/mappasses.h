#pragma once
// The frame's map passes over the simulation's first MiniMap and Map components: the minimap's
// command, cached with the render state and executed in the "MiniMapRender" pass, and the ocean's
// blend and combined textures in the "OceanTextureRender" pass.
#include "gamelib/framepasses.h"

class GameRenderer;
class OceanRenderer;
struct MiniMapRenderSnapshot;

class MapPasses : public MapPass {
public:
    explicit MapPasses(GameRenderer& renderer) : mRenderer(renderer) {}

    bool CacheMiniMap(Simulation& simulation) override;
    void RenderMiniMap() override;
    bool CacheOcean(Simulation& simulation) override;
    void RenderOceanTextures() override;

private:
    GameRenderer& mRenderer;
    // In frame scratch memory; caching and drawing both run on the render thread.
    MiniMapRenderSnapshot* mMiniMap = nullptr;
    OceanRenderer* mOcean = nullptr;
};
