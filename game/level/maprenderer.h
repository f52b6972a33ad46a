#pragma once
// The ground renderer: draws the ground layers' region buffers. Its drawing comes later; for now
// it keeps the effects it was made with and the layer manager the map hands it, and records the
// draws the map's render jobs ask of it, in order, as text with the stencil state each draw
// would run with (what the map's tests check).
#include <string>
#include <vector>

#include "renderlib/renderer.h"

class MapLayerManagerComponent;
class OceanRenderer;
class Underground;
struct Matrix4;
struct ViewData;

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

    void DrawGroundLayers(Renderer&, const Matrix4&, const ViewData&, const std::vector<uint32_t>& layers, int effect,
                          int sampler, int firstPass) {
        Record("DrawGroundLayers " + std::to_string(layers.size()) + " " + std::to_string(effect) + " " +
               std::to_string(sampler) + " " + std::to_string(firstPass));
    }
    void DrawOverlay(Renderer& renderer, const Matrix4&, const ViewData&, const std::vector<uint32_t>& layers,
                     int effect, int sampler, int firstPass, float lerp) {
        const RenderState& state = renderer.GetRenderState();
        const StencilGroup& s = state.mPendingStencil;
        Record("DrawOverlay " + std::to_string(layers.size()) + " " + std::to_string(effect) + " " +
               std::to_string(sampler) + " " + std::to_string(firstPass) + " " + std::to_string(lerp).substr(0, 3) +
               " stencil " + std::to_string(static_cast<int>(s.mFunction)) + "/" + std::to_string(s.mReference) + "/" +
               std::to_string(s.mCompareMask) + " write " + (state.mStencilWrite ? "on" : "off"));
    }
    void DrawOceanLayers(const ViewData&, const std::vector<uint32_t>& layers, int pass) {
        Record("DrawOceanLayers " + std::to_string(layers.size()) + " " + std::to_string(pass));
    }
    // Answers whether it drew.
    bool DrawUnderground(Renderer&, const Matrix4&, const ViewData&, ResourceHandle texture, Underground&,
                         float fadeHeight, int pass) {
        Record("DrawUnderground " + std::to_string(texture) + " " + std::to_string(fadeHeight).substr(0, 3) + " " +
               std::to_string(pass));
        return true;
    }
    void PushOverlayLerp(Renderer&) { Record("PushOverlayLerp"); }
    void PopOverlayLerp(Renderer&) { Record("PopOverlayLerp"); }

    // The overlay texture by name (looked up when drawing comes) and its blend.
    void SetOverlayTexture(const char* name) { mOverlayTexture = name ? name : ""; }
    const std::string& GetOverlayTexture() const { return mOverlayTexture; }
    float mOverlayLerp = 0.0f;
    void SetDoOceanRender(bool on) { mDoOceanRender = on; }
    bool mDoOceanRender = false;

    const std::vector<std::string>& GetDraws() const { return mDraws; }
    void ClearDraws() { mDraws.clear(); }

private:
    void Record(std::string line) { mDraws.push_back(std::move(line)); }

    Renderer* mRenderer;
    std::string mGroundEffect, mOverlayEffect, mUndergroundEffect;
    OceanRenderer* mOcean;
    MapLayerManagerComponent* mLayerManager = nullptr;
    std::string mOverlayTexture;
    std::vector<std::string> mDraws;
};
