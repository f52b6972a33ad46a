#pragma once
// The ground renderer: draws the ground layers' region buffers. Its drawing comes later; for now
// it keeps the effects it was made with and the layer manager the map hands it.
#include <string>

class MapLayerManagerComponent;
class OceanRenderer;
class Renderer;

class MapRenderer {
public:
    MapRenderer(Renderer* renderer, const char* groundEffect, const char* overlayEffect, const char* undergroundEffect,
                OceanRenderer* ocean)
        : mRenderer(renderer),
          mGroundEffect(groundEffect),
          mOverlayEffect(overlayEffect),
          mUndergroundEffect(undergroundEffect),
          mOcean(ocean) {}

    void SetLayerManager(MapLayerManagerComponent* manager) { mLayerManager = manager; }
    MapLayerManagerComponent* GetLayerManager() const { return mLayerManager; }
    const std::string& GetGroundEffect() const { return mGroundEffect; }

private:
    Renderer* mRenderer;
    std::string mGroundEffect, mOverlayEffect, mUndergroundEffect;
    OceanRenderer* mOcean;
    MapLayerManagerComponent* mLayerManager = nullptr;
};
