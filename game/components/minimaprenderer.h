#pragma once
// The minimap's graphics: a top-down picture of the ground ("MinimapBG", one texel per world
// unit), two fog masks ("MinimapMG": what was revealed before, "MinimapFG": what
// is revealed now; alpha 1 where revealed), and "MinimapMerged", the window-sized texture the
// finished minimap is composed on every frame from the ground, the icons and the fog.
//
// It never draws while the simulation runs: during the render-state copy BuildCommands turns the
// state into at most 32 commands in frame scratch memory, each with copies of what it needs
// (matrices, areas, icons, atlas names); the render thread executes them in the minimap pass.
// The textures and targets are made once by the "GenerateMap" job on the render thread; until
// then every command that would bind a target does nothing.
#include <cstdint>
#include <span>
#include <vector>

#include "game/components/mapexplorercomponent.h"
#include "mathlib/matrix.h"
#include "util/hashedstring.h"
#include "util/resourcemanager.h"

class AtlasManager;
class GameRenderer;
class MapLayerManagerComponent;
class MiniMapComponent;
class MiniMapEntityComponent;
class OceanRenderer;
class TileGrid;

struct MiniMapArea {
    float x = 0.0f, z = 0.0f, radius = 0.0f;
};

// One queued step of the minimap pass; trivially destructible, it lives in frame scratch memory.
struct MiniMapRenderCommand {
    enum Kind : uint8_t {
        kBegin,
        kRebuildRevealed,
        kReveal,
        kClearTarget,
        kEndReveal,
        kDrawBackground,
        kBeginView,
        kDrawQuad,
        kDrawIcons,
        kDrawIconsOverFog,
        kEndView,
        kEnd,
    };
    enum Target : uint8_t { kTargetMG, kTargetFG };
    Kind kind = kBegin;
    Target target = kTargetMG;
    bool clear = false;
    bool atlasReady = false;  // the first icon atlas was loaded when the command was built
    ResourceHandle effect = INVALID_RESOURCE_HANDLE;
    enum Texture : uint8_t { kNone, kBG, kMG, kFG };
    Texture texture0 = kNone, texture1 = kNone;
    std::span<MiniMapArea> areas;
    std::span<MiniMapIconRecord> icons;
    std::span<HashedString> atlases;
    std::span<uint32_t> layers;
    Matrix4 projection, view;
};

struct MiniMapCommandList {
    static constexpr uint32_t maxCommands = 32;
    MiniMapRenderCommand* commands[maxCommands] = {};
    uint32_t numQueuedCommands = 0;
};

class MiniMapRenderer {
public:
    static constexpr float kMinZoom = 1.0f, kMaxZoom = 20.0f;
    static constexpr uint32_t kShownAreaCapacity = 100;
    static constexpr float kBrushScale = 0.85f;
    static constexpr float kVisitedBrushHalf = 25.5f;
    static constexpr uint32_t kStampBatchVertices = 0x3FFF;
    static constexpr uint32_t kIconBatchVertices = 65535;
    static constexpr uint32_t kTileScaleConstant = 0x6EE44CC0;
    static constexpr uint32_t kGroundClearColour = 0xFF1F1815;

    MiniMapRenderer(GameRenderer* renderer, AtlasManager* atlases, MiniMapComponent* owner, OceanRenderer* ocean);
    ~MiniMapRenderer();
    MiniMapRenderer(const MiniMapRenderer&) = delete;
    MiniMapRenderer& operator=(const MiniMapRenderer&) = delete;

    void SetEffect(ResourceHandle effect) { mEffect = effect; }
    ResourceHandle GetEffect() const { return mEffect; }
    void AddAtlas(const HashedString& name);
    const std::vector<HashedString>& GetAtlases() const { return mAtlases; }

    // --- Script state ---
    void ToggleVisibility() { mVisible = !mVisible; }
    bool IsVisible() const { return mVisible; }
    void Zoom(float delta);
    float GetZoom() const { return mZoom; }
    void ApplyOffset(float dx, float dy);
    void ResetOffset() { mOffsetX = mOffsetZ = 0.0f; }
    float GetOffsetX() const { return mOffsetX; }
    float GetOffsetZ() const { return mOffsetZ; }
    void SetFogOfWar(bool on) { mFogOfWar = on; }
    bool GetFogOfWar() const { return mFogOfWar; }
    void SetDrawForgottenFogOfWar(bool on) { mDrawForgottenFogOfWar = on; }
    void ShowArea(float x, float z, float radius) { mShownAreas.push_back({x, z, radius}); }
    void ClearShownAreas() { mShownAreas.clear(); }
    size_t GetShownAreaCount() const { return mShownAreas.size(); }
    ResourceHandle GetMergedTexture() const { return mMergedTexture; }
    Vector3 WorldPosToMapPos(const Vector3& p) const;
    Vector3 MapPosToWorldPos(const Vector3& p) const;

    // --- From the explorer and the markers ---
    void SetLocalExplorer(MapExplorerComponent* explorer) { mLocalExplorer = explorer; }
    MapExplorerComponent* GetLocalExplorer() const { return mLocalExplorer; }
    void MarkRevealedDirty() { mRevealedDirty = true; }
    void AddFogRevealer(MiniMapEntityComponent* revealer) { mFogRevealers.push_back(revealer); }
    void RemoveFogRevealer(MiniMapEntityComponent* revealer) { std::erase(mFogRevealers, revealer); }
    const std::vector<MiniMapEntityComponent*>& GetFogRevealers() const { return mFogRevealers; }

    // --- Frame ---
    // Render-state copy: the merged texture at the window's new size; false leaves it without.
    bool RecreateMergedTarget(ResourceHandle& oldHandle, ResourceHandle& newHandle);
    // Render-state copy: the frame's commands, or null (not the normal pass, no map, no memory).
    MiniMapCommandList* BuildCommands();
    // Render thread.
    void ExecuteCommands(MiniMapCommandList* list);
    // Render thread, once: textures, targets, the ground picture and the world quad.
    bool GenerateMap(MapLayerManagerComponent* layers, std::span<const uint32_t> renderLayers);

    ResourceHandle GetTexture(MiniMapRenderCommand::Texture which) const;
    ResourceHandle GetBGTexture() const { return mBGTexture; }
    ResourceHandle GetMGTexture() const { return mMGTexture; }
    ResourceHandle GetFGTexture() const { return mFGTexture; }
    ResourceHandle GetMGTarget() const { return mMGTarget; }
    ResourceHandle GetFGTarget() const { return mFGTarget; }
    ResourceHandle GetMergedTarget() const { return mMergedTarget; }
    int GetLayerWidth() const { return mLayerWidth; }
    int GetLayerHeight() const { return mLayerHeight; }

    // The view frame of the merged texture around the player (camera heading, offset, zoom).
    void ViewMatrices(Matrix4& projection, Matrix4& view) const;

private:
    void SetMapMatrices();
    void PopMapMatrices();
    void WorldSize(float& w, float& h) const;
    Vector3 PlayerPosition() const;
    Vector3 LocalPlayerPosition() const;
    float CameraHeading() const;
    bool FirstAtlasLoaded() const;
    void WindowSize(float& w, float& h) const;
    MiniMapRenderCommand* Append(MiniMapCommandList& list, MiniMapRenderCommand::Kind kind);
    bool QueueReveal(MiniMapCommandList& list, MiniMapRenderCommand::Target target, bool clear, bool shownAreas);
    void QueueIcons(MiniMapCommandList& list, const Matrix4& view);
    void Execute(const MiniMapRenderCommand& command);
    ResourceHandle TargetOf(MiniMapRenderCommand::Target target) const {
        return target == MiniMapRenderCommand::kTargetMG ? mMGTarget : mFGTarget;
    }
    void ClearTarget(ResourceHandle target);
    void DrawQuads(ResourceHandle target, bool clear, const std::vector<float>& vertices, uint32_t batch,
                   int bufferUsage);
    void DrawRevealBrushes(const MiniMapRenderCommand& command);
    void RebuildRevealedLayers(bool atlasReady);
    void StampVisitedTiles(ResourceHandle target);
    void DrawBackground(MapLayerManagerComponent* layers, std::span<const uint32_t> renderLayers);
    void DrawIconLayer(const MiniMapRenderCommand& command, bool overFog);
    void DrawIcons(const Matrix4& view, std::span<const MiniMapIconRecord> records, std::span<const HashedString> atlases);
    void ReleaseTargets();

    ResourceHandle mEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mMinimapEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mBlendEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mBGTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mMGTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mFGTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mMergedTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mVisitedTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mBGTarget = INVALID_RESOURCE_HANDLE;
    ResourceHandle mMergedTarget = INVALID_RESOURCE_HANDLE;
    ResourceHandle mFGTarget = INVALID_RESOURCE_HANDLE;
    ResourceHandle mMGTarget = INVALID_RESOURCE_HANDLE;
    int mLayerWidth = 0;
    int mLayerHeight = 0;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mWorldQuad = INVALID_RESOURCE_HANDLE;
    MiniMapComponent* mMiniMap;
    GameRenderer* mRenderer;
    OceanRenderer* mOceanRenderer;
    AtlasManager* mAtlasManager;
    float mZoom = 3.0f;
    float mOffsetX = 0.0f, mOffsetZ = 0.0f;
    bool mFogOfWar = true;
    bool mDrawForgottenFogOfWar = false;
    std::vector<MiniMapArea> mShownAreas;
    MapExplorerComponent* mLocalExplorer = nullptr;
    std::vector<MiniMapEntityComponent*> mFogRevealers;
    bool mVisible = false;
    std::vector<HashedString> mAtlases;
    bool mRevealedDirty = false;
    // Vertex staging of the render thread, kept between frames.
    std::vector<float> mVertices;
};
