#pragma once
// The waterfall renderer: draws the layers' waterfall spots over the ocean. Its drawing comes
// later; for now it keeps the layer manager the map hands it.
#include <string>

class MapLayerManagerComponent;
class OceanRenderer;
class Renderer;

class WaterfallRenderer {
public:
    WaterfallRenderer(Renderer* renderer, const char* effect, OceanRenderer* ocean)
        : mRenderer(renderer), mEffect(effect), mOcean(ocean) {}

    void SetLayerManager(MapLayerManagerComponent* manager) { mLayerManager = manager; }
    MapLayerManagerComponent* GetLayerManager() const { return mLayerManager; }

private:
    Renderer* mRenderer;
    std::string mEffect;
    OceanRenderer* mOcean;
    MapLayerManagerComponent* mLayerManager = nullptr;
};
