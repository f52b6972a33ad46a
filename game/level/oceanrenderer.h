#pragma once
// The ocean renderer of the world map: per-tile ocean textures painted from the layers' colour
// slots. Its drawing comes later; for now it keeps the calls the map makes, in order, as text
// (what the map's tests check).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "maplib/tile.h"

class MapComponent;
class Renderer;
class TileGrid;

class OceanRenderer {
public:
    OceanRenderer(Renderer* renderer, MapComponent* map) : mRenderer(renderer), mMap(map) {}

    void Initialize(const TileGrid&) { mCalls.push_back("Initialize"); }
    void OnTileChanged(int tx, int ty, int index, Tile oldTile, Tile newTile) {
        mCalls.push_back("OnTileChanged " + std::to_string(tx) + " " + std::to_string(ty) + " " +
                         std::to_string(index) + " " + std::to_string(oldTile) + " " + std::to_string(newTile));
    }
    void RebuildAll(const TileGrid&) { mCalls.push_back("RebuildAll"); }
    void Update(float) { mCalls.push_back("Update"); }

    const std::vector<std::string>& GetCalls() const { return mCalls; }

    // Parameters kept for the drawing to come.
    void SetTextureBlendAmount(float amount) { mTextureBlendAmount = amount; }
    void SetNoiseParameters(int index, float a, float b, float c, float d) {
        if (index < 0 || index > 2) return;
        const float values[4] = {a, b, c, d};
        std::copy(values, values + 4, mNoise[index]);
    }
    float mTextureBlendAmount = 0.0f;
    float mNoise[3][4] = {};

private:
    Renderer* mRenderer;
    MapComponent* mMap;
    std::vector<std::string> mCalls;
};
