#pragma once
// The ocean renderer of the world map: per-tile ocean textures painted from the layers' colour
// slots. Its drawing comes later; for now it keeps the calls the map makes, in order, as text
// (what the map's tests check), and the two shader constants figures blended into the ocean read:
// the texture transform of the tile map and the blend parameters.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "maplib/tile.h"
#include "maplib/tilegrid.h"
#include "renderlib/renderer.h"
#include "util/resourcemanager.h"

class MapComponent;
class Renderer;
class TileGrid;

class OceanRenderer {
public:
    OceanRenderer(Renderer* renderer, MapComponent* map) : mRenderer(renderer), mMap(map) {}

    // A world point (x, z) samples the per-tile textures at ((x + 2W + 2) / 4W, (z + 2H + 2) / 4H).
    void Initialize(const TileGrid& grid) {
        mCalls.push_back("Initialize");
        const float w = static_cast<float>(grid.Width()), h = static_cast<float>(grid.Height());
        if (w > 0.0f && h > 0.0f) {
            const float transform[4] = {-2.0f * w - 2.0f, -2.0f * h - 2.0f, 1.0f / (4.0f * w), 1.0f / (4.0f * h)};
            std::copy(transform, transform + 4, mTextureTransform);
        }
    }
    void OnTileChanged(int tx, int ty, int index, Tile oldTile, Tile newTile) {
        mCalls.push_back("OnTileChanged " + std::to_string(tx) + " " + std::to_string(ty) + " " +
                         std::to_string(index) + " " + std::to_string(oldTile) + " " + std::to_string(newTile));
    }
    void RebuildAll(const TileGrid&) { mCalls.push_back("RebuildAll"); }
    // The ground renderer selected a transparent-ocean region buffer: the ocean draws it with its
    // own effect and textures (they come with the ocean's drawing; for now the call is kept).
    void DrawOceanMesh(Renderer& renderer) {
        mCalls.push_back("DrawOceanMesh " + std::to_string(renderer.GetRenderState().mSelectedVertexBuffer));
    }
    void RenderMinimapOcean(Renderer&) { mCalls.push_back("RenderMinimapOcean"); }
    void Update(float) { mCalls.push_back("Update"); }

    const std::vector<std::string>& GetCalls() const { return mCalls; }

    // Parameters kept for the drawing to come.
    void SetTextureBlendAmount(float amount) {
        mTextureBlendAmount = amount;
        mBlendParameters[0] = amount;
    }
    void SetNoiseParameters(int index, float a, float b, float c, float d) {
        if (index < 0 || index > 2) return;
        const float values[4] = {a, b, c, d};
        std::copy(values, values + 4, mNoise[index]);
    }
    float mTextureBlendAmount = 0.0f;
    float mNoise[3][4] = {};

    // Pushes the texture transform and the blend parameters; the scrolling noise layers (with
    // layers) come with the ocean's own drawing, which alone asks for them.
    void SetNoiseUniforms(Renderer& renderer, bool withLayers) const {
        renderer.PushShaderConstant(kTextureTransformConstant, 4, mTextureTransform);
        renderer.PushShaderConstant(kBlendParametersConstant, 4, mBlendParameters);
    }
    // Pops what SetNoiseUniforms pushed.
    void PopShaderConstants(Renderer& renderer, bool withLayers) const {
        renderer.PopShaderConstant(kBlendParametersConstant);
        renderer.PopShaderConstant(kTextureTransformConstant);
    }
    // The ocean render target's texture: none until the ocean draws.
    ResourceHandle GetTexture() const { return INVALID_RESOURCE_HANDLE; }

    static constexpr uint32_t kTextureTransformConstant = 0xF4743A1B;
    static constexpr uint32_t kBlendParametersConstant = 0x33C51807;
    float mTextureTransform[4] = {};
    float mBlendParameters[4] = {};

private:
    Renderer* mRenderer;
    MapComponent* mMap;
    std::vector<std::string> mCalls;
};
