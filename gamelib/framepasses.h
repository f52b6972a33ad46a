#pragma once
// The game's render passes that the frame (game_frame.cpp) drives but the game above this library
// implements (game/render/, game/): the light buffer, the map's minimap and ocean textures, the
// post processor and the developer UI. The game-specific game makes them in render command 3; a
// game without them draws the world straight to the screen and no developer UI.
#include <cstdint>

class Simulation;
struct WorldRenderData;

class LightBufferPass {
public:
    virtual ~LightBufferPass() = default;
    // Caching, under the simulation lock: the frame's lights from the simulation's Light
    // components, its visual ambient colour and its main camera.
    virtual void CacheLights(Simulation& simulation) = 0;
    // First of the world's passes: the light buffer from the cached lights.
    virtual void Render() = 0;
    virtual void EndFrame() = 0;
    // Around the interface's drawing.
    virtual void BeginUI() = 0;
    virtual void EndUI() = 0;
    // The game's targets were made again at the window's size: the pass's own follow.
    virtual void Resize() = 0;
    // The graphics options' light-map switch: whether the map component's light map is used.
    virtual void SetUseMapComponent(bool on) = 0;
};

// The two map passes drawn before the world's: the minimap's picture ("MiniMapRender") and the
// ocean's textures ("OceanTextureRender"). Only the simulation's first MiniMap and Map components
// are drawn.
class MapPass {
public:
    virtual ~MapPass() = default;
    // Caching, under the simulation lock: the first MiniMap component's command for this frame,
    // kept for RenderMiniMap; false when there is none.
    virtual bool CacheMiniMap(Simulation& simulation) = 0;
    // The command the last CacheMiniMap kept, drawn and forgotten.
    virtual void RenderMiniMap() = 0;
    // Caching, under the simulation lock: the first Map component's ocean renderer, kept for
    // RenderOceanTextures; false when there is none.
    virtual bool CacheOcean(Simulation& simulation) = 0;
    // The kept ocean's textures, with "matrixpvw" pushed by the frame; the ocean is then forgotten.
    virtual void RenderOceanTextures() = 0;
};

class PostProcessPass {
public:
    virtual ~PostProcessPass() = default;
    // Caching: the scripts' values become the render side's.
    virtual void CacheForRender(const WorldRenderData& world) = 0;
    // Before the world's passes: the chain's targets for this frame.
    virtual void PrepareFrame() = 0;
    // The "Bloom" pass's target; -1 skips the pass.
    virtual int32_t GetBloomTarget() const = 0;
    // To the screen from the texture the "Normal" pass drew.
    virtual void Render(int32_t sourceTexture) = 0;
    virtual void Resize() = 0;
};

class DeveloperUiPass {
public:
    virtual ~DeveloperUiPass() = default;
    // Last in the frame, over everything else: closes the developer UI's frame and draws it.
    virtual void Render() = 0;
};
