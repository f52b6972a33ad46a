#pragma once
// The game's renderer: the Renderer with what the game's passes add: ten matrix sets with a stack
// of the set in use (gamerenderer_matrices.cpp), four shared vertex descriptions, numbered debug
// layers that queue labels, lines and shapes for the next frame (7 and 9 keep only labels and
// shapes, 10 everything), the font manager with the font and interface renderers, the game's
// atlas manager, the effects by name, the default effect of each render pass and a clock. The
// simulation reaches it as its render service (simlib/renderservice.h).
//
// Matrix sets 0 to 7 (the world sets) share one view and projection, sets 8 and 9 (the screen
// sets) another: setting a matrix through any world set changes it for all eight, while each set
// keeps its own stamps (the push counter when its matrix was last set), which readers compare
// with values they cached to learn whether the matrices changed.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "renderlib/atlasmanager.h"
#include "renderlib/bitmapfontrenderer.h"
#include "renderlib/debugrenderer.h"
#include "renderlib/fontmanager.h"
#include "renderlib/renderer.h"
#include "renderlib/spritebatch.h"
#include "renderlib/uirenderer.h"
#include "renderlib/texturemanager.h"
#include "simlib/renderservice.h"
#include "util/fixedstack.h"

class GameRenderer : public Renderer, public RenderService {
public:
    static constexpr int kDebugLayerCount = 11;
    static constexpr int kRenderPassCount = 3;
    static constexpr int kMatrixSetCount = 10;
    static constexpr size_t kMatrixStackDepth = 8;
    // SetMatrix's which.
    enum MatrixKind : int { kViewMatrix = 0, kProjectionMatrix = 1 };
    // The matrix sets the game's passes use.
    enum MatrixSetId : int {
        kSetOcean = 3,
        kSetCamera = 6,
        kSetWorldDebug = 7,
        kSetUI = 8,
        kSetScreenDebug = 9,
    };
    // The shared vertex descriptions: A position, normal, colour (28 bytes); B position, uv,
    // colour (24); C position, uv (20); D four-float position, uv (24).
    enum SharedDescription : int { kDescriptionA = 0, kDescriptionB, kDescriptionC, kDescriptionD, kDescriptionCount };
    // Shows a modal box over the desktop; the client registers one, elsewhere the text is only
    // logged.
    using MessageBoxPresenter = void (*)(const char* caption, const char* text);
    static void SetMessageBoxPresenter(MessageBoxPresenter presenter);
    static constexpr int32_t kInvalidEffect = -1;
    // The render passes, by index.
    enum Pass : int { kPassZPrepass = 0, kPassBloom = 1, kPassNormal = 2 };

    GameRenderer();
    explicit GameRenderer(std::unique_ptr<RenderDevice> device);
    // The shared vertex descriptions go back, the device finishes its work, then the layers and
    // the interface and font renderers go.
    ~GameRenderer() override;

    // Logs the text ("%s", level 2) and shows it in a box with one OK button when the program
    // has a presenter.
    void ShowMessageBox(const char* caption, const char* text) override;

    // Frame start: Renderer::BeginFrame, then every world set gets the 45-degree perspective of
    // the window, every screen set the pixel orthographic projection (y down), all views
    // identity.
    bool BeginFrame();
    // Makes the set current and pushes its projection as "matrixp", then its view as "matrixv".
    // A ninth nested push (or a set outside 0..9) is refused and reported; its pop is then
    // consumed without touching the stack, so that pushes and pops stay paired.
    void PushMatrixSet(int set);
    // Pops "matrixv" then "matrixp"; the set below becomes current.
    void PopMatrixSet();
    // The set on top; -1 (reported) when the stack is empty.
    int GetCurrentMatrixSet() const;
    // Copies the matrix into the storage the top set refers to and stamps it; pushes no constant:
    // the new matrix reaches the shaders with the next PushMatrixSet.
    void SetMatrix(int which, const Matrix4& matrix);
    // Of the top set (identity, reported, when the stack is empty).
    const Matrix4& GetMatrix(int which) const;
    // Of any set, without the stack.
    const Matrix4& GetSetMatrix(int which, int set) const;
    // The stamps of a set's view and projection.
    uint32_t GetViewStamp(int set) const { return mSets[ClampSet(set)].viewStamp; }
    uint32_t GetProjectionStamp(int set) const { return mSets[ClampSet(set)].projectionStamp; }
    size_t GetMatrixStackDepth() const { return mSetStack.Size(); }
    // The set made current last (none: -1).
    int GetCurrentSetId() const { return mCurrentSet; }

    // A shared vertex description's handle (-1 before InitializeOffMainThread).
    ResourceHandle GetSharedDescription(int which) const {
        return which >= 0 && which < kDescriptionCount ? mSharedDescriptions[static_cast<size_t>(which)]
                                                       : INVALID_RESOURCE_HANDLE;
    }
    // Seconds since construction.
    float GetTime() const;

    // Render thread, window initialisation: the device's information and first state.
    bool Initialize() { return Renderer::Initialize(); }
    // Render thread: the resource managers and the constant set, then the font renderer and the
    // interface renderer.
    bool InitializeOffMainThread();
    // The fonts and the font and interface renderers give their resources back before the
    // managers go.
    void DestroyResourceManagers() override;

    // Null for an index without a layer.
    DebugRenderer* GetDebugRenderer(int index) override;
    // While the render state is cached: the layer's lists handed to the snapshot, the layer left
    // empty (false, nothing changed, for no layer). Then ClearDebugLayers empties every layer but 10.
    bool CacheDebugLayer(int layer, DebugRenderer::Snapshot& snapshot);
    void ClearDebugLayers();
    // Render thread, under the matrix set numbered as the layer: the snapshot's labels, lines and
    // shapes, then the layer's immediate lines. Nothing for no snapshot or no layer.
    void RenderDebugLayer(int layer, const DebugRenderer::Snapshot* snapshot);
    void ClearImmediateDebugLines(int layer);
    void AddDebugText(int layer, const char* text, float x, float y, float z, float size, int32_t anchorX,
                      int32_t anchorY) override;
    void AddDebugLine(DebugRenderer* layer, const Vector3& from, const Vector3& to, uint32_t colour) override;

    FontManager& GetFontManager() { return mFonts; }
    // Null before InitializeOffMainThread.
    BitmapFontRenderer* GetFontRenderer() const { return mFontRenderer.get(); }
    UIRenderer* GetUIRenderer() const { return mUIRenderer.get(); }
    // The game object's atlas manager; null until it is handed over.
    AtlasManager* GetAtlasManager() const { return mAtlases; }
    void SetAtlasManager(AtlasManager* atlases) { mAtlases = atlases; }

    // The effect table: effect handles by name hash, filled as effects load.
    void RegisterEffect(uint32_t nameHash, int32_t handle) { mEffects[nameHash] = handle; }
    // kInvalidEffect for a name without an effect.
    int32_t FindEffect(uint32_t nameHash) const;
    // False (nothing stored) for a pass outside 0 (Z-prepass), 1 (bloom) and 2 (normal).
    bool SetDefaultEffect(int pass, int32_t handle);
    // kInvalidEffect for a pass without one.
    int32_t GetDefaultEffect(int pass) const;
    // A missing effect is reported as an assertion; a pass outside the table is logged and
    // refused rather than written past it.
    void SetRenderPassDefaultEffect(int pass, uint32_t effectHash) override;

    // Loads the font and registers it under the name, which then holds the font's one reference;
    // option set, the glyphs take the text colour. Failing to load logs "Failed to load font: %s
    // (%s)" and is reported as an assertion.
    void LoadFont(const char* file, const char* name, bool option) override;
    void UnloadFont(uint32_t nameHash) override { mFonts.UnloadFont(nameHash); }
    void AddFontFallback(uint32_t fontHash, uint32_t fallbackHash) override {
        mFonts.AddFallback(fontHash, fallbackHash);
    }
    void AdjustFontAdvance(uint32_t fontHash, float advance) override { mFonts.AdjustAdvance(fontHash, advance); }
    bool AtlasContains(uint32_t atlasHash, uint32_t elementHash) override {
        return mAtlases && mAtlases->AtlasContains(atlasHash, elementHash);
    }
    // The texture diagnostics answer nothing before the managers exist.
    void PrintTextureInfo(const char* fileName) override {
        if (TextureManager* textures = GetTextureManager()) textures->PrintTextureInfo(fileName);
    }
    void PrintLoadedTextureInfo() override {
        if (TextureManager* textures = GetTextureManager()) textures->PrintLoadedTextureInfo();
    }
    void SetTextureStreamingGroup(uint32_t textureHash, int32_t group) override {
        if (TextureManager* textures = GetTextureManager()) textures->SetStreamingGroup(textureHash, group);
    }

    // The interface renderer's sprite batch (not owned), none before the interface renderer
    // hands it over; SpriteBatch::Flush of it, which figures call before they draw.
    void SetSpriteBatch(SpriteBatch* batch) { mSpriteBatch = batch; }
    void FlushSpriteBatch() {
        if (mSpriteBatch) mSpriteBatch->Flush();
    }

    // The particle vertex layouts among the shared descriptions: position, texture coordinate
    // and colour (B, 24 bytes), and the same with the particle's age as a third texture
    // coordinate (A, 28 bytes).
    ResourceHandle GetParticleVertexDescription() const { return GetSharedDescription(kDescriptionB); }
    ResourceHandle GetVFXVertexDescription() const { return GetSharedDescription(kDescriptionA); }

    // The pass being drawn; set per pass.
    void SetCurrentPass(int pass) { mCurrentPass = pass; }
    int GetCurrentPass() const { return mCurrentPass; }
    // The effects of animated figures of interface entities (plain and hologram) and the colour
    // cube of the post-processor: none until those are made.
    ResourceHandle mUIAnimEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mUIHoloAnimEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mColourCubeTexture = INVALID_RESOURCE_HANDLE;

private:
    struct MatrixPair {
        Matrix4 view;
        Matrix4 projection;
    };
    struct MatrixSet {
        MatrixPair* pair = nullptr;
        uint32_t viewStamp = 0;
        uint32_t projectionStamp = 0;
    };
    static int ClampSet(int set) { return set < 0 ? 0 : set >= kMatrixSetCount ? kMatrixSetCount - 1 : set; }
    void InitializeMatrixSets();
    void MakeCurrent(int set);
    void CreateSharedDescriptions();
    void ReleaseSharedDescriptions();

    // Pairs 6 (the world pair) and 8 (the screen pair) are the ones the sets refer to.
    std::array<MatrixPair, kMatrixSetCount> mMatrixStorage{};
    std::array<MatrixSet, kMatrixSetCount> mSets{};
    FixedStack<int, kMatrixStackDepth> mSetStack;
    // Pushes refused beyond the stack's depth, whose pops are still to come.
    uint32_t mRefusedPushes = 0;
    int mCurrentSet = -1;
    std::array<ResourceHandle, kDescriptionCount> mSharedDescriptions{
        INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE};
    int64_t mTimerStart = 0;

    int mCurrentPass = kPassNormal;
    SpriteBatch* mSpriteBatch = nullptr;
    std::array<std::unique_ptr<DebugRenderer>, kDebugLayerCount> mDebugLayers;
    FontManager mFonts{this};
    std::unique_ptr<BitmapFontRenderer> mFontRenderer;
    std::unique_ptr<UIRenderer> mUIRenderer;
    AtlasManager* mAtlases = nullptr;
    std::map<uint32_t, int32_t> mEffects;
    std::array<int32_t, kRenderPassCount> mDefaultEffects = MakeNoEffects();

    static std::array<int32_t, kRenderPassCount> MakeNoEffects() {
        std::array<int32_t, kRenderPassCount> effects;
        effects.fill(kInvalidEffect);
        return effects;
    }
};
