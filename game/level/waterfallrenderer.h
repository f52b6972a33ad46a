#pragma once
// The waterfall renderer: draws the layers' waterfall spots over the ocean. Its drawing comes
// later; for now it keeps the layer manager the map hands it and counts the map's calls.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class MapLayerManagerComponent;
class OceanRenderer;
class Renderer;
struct ViewData;

class WaterfallRenderer {
public:
    WaterfallRenderer(Renderer* renderer, const char* effect, OceanRenderer* ocean)
        : mRenderer(renderer), mEffect(effect), mOcean(ocean) {}

    void SetLayerManager(MapLayerManagerComponent* manager) { mLayerManager = manager; }
    MapLayerManagerComponent* GetLayerManager() const { return mLayerManager; }
    // Whether any waterfall of the layers is in view (none are made yet).
    bool CollectVisibleWaterfalls(const ViewData&, std::span<const uint32_t>) {
        ++mCollects;
        return false;
    }
    void Render(const ViewData&) { ++mRenders; }
    void Update(float) { ++mUpdates; }
    void SetNoiseParameters(int index, float a, float b, float c, float d) {
        if (index < 0 || index > 1) return;
        const float values[4] = {a, b, c, d};
        std::copy(values, values + 4, mNoise[index]);
    }
    void SetFadeParameters(float a, float b, float c, float d) {
        const float values[4] = {a, b, c, d};
        std::copy(values, values + 4, mFade);
    }
    float mNoise[2][4] = {};
    float mFade[4] = {};
    int mCollects = 0;
    int mRenders = 0;
    int mUpdates = 0;

private:
    Renderer* mRenderer;
    std::string mEffect;
    OceanRenderer* mOcean;
    MapLayerManagerComponent* mLayerManager = nullptr;
};
