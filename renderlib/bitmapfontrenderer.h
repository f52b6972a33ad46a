#pragma once
// The font renderer: turns text in a bitmap font into vertex buffers and draws them. Text nodes
// build their buffers once (BuildTextBuffers) and draw them each frame (DrawTextBuffer); the
// debug layers draw camera-facing labels (DrawText); developer overlays draw bytes with colour
// markup (DrawImmediateText). One effect per font mode.
#include <array>
#include <cstdint>

#include "mathlib/matrix.h"
#include "renderlib/textlayout.h"
#include "util/resourcemanager.h"

class FontManager;
class Renderer;

// What BuildTextBuffers hands its caller, per batch slot; the caller releases the buffers.
struct TextBuffers {
    std::array<int32_t, TextBatch::kNumSlots> fonts;
    std::array<ResourceHandle, TextBatch::kNumSlots> vertexBuffers;
    std::array<int32_t, TextBatch::kNumSlots> modes;
};

class TextRendererBase {
public:
    virtual ~TextRendererBase() = default;
    virtual void DrawText(const TextRenderParams& params, const Vector3& position, const char* text) = 0;
    virtual void DrawImmediateText(int32_t font, int32_t secondFont, const Vector3& position, const char* text,
                                   uint32_t colour, uint32_t backgroundColour, bool fitOnScreen) = 0;
    virtual void BuildTextBuffers(const TextRenderParams& params, const char* text, TextBuffers& out) = 0;
    virtual void DrawTextBuffer(const Matrix4& world, int32_t font, int32_t mode, ResourceHandle buffer) = 0;
    virtual void Hook() {}
};

class BitmapFontRenderer : public TextRendererBase {
public:
    static constexpr int kNumModes = 4;

    BitmapFontRenderer(Renderer& renderer, FontManager& fonts);
    // Releases the vertex description and the effects.
    ~BitmapFontRenderer() override;
    BitmapFontRenderer(const BitmapFontRenderer&) = delete;
    BitmapFontRenderer& operator=(const BitmapFontRenderer&) = delete;

    // Facing the camera at the position; only the font's own glyphs (slot 0) are drawn.
    void DrawText(const TextRenderParams& params, const Vector3& position, const char* text) override;
    void DrawImmediateText(int32_t font, int32_t secondFont, const Vector3& position, const char* text,
                           uint32_t colour, uint32_t backgroundColour, bool fitOnScreen) override;
    // A text of MAX_NUM_CHARS bytes or more is reported; its first MAX_NUM_CHARS code points are
    // laid out.
    void BuildTextBuffers(const TextRenderParams& params, const char* text, TextBuffers& out) override;
    void DrawTextBuffer(const Matrix4& world, int32_t font, int32_t mode, ResourceHandle buffer) override;

    ResourceHandle GetEffect(int32_t mode) const {
        return mode >= 0 && mode < kNumModes ? mEffects[mode] : INVALID_RESOURCE_HANDLE;
    }
    ResourceHandle GetVertexDescription() const { return mVertexDescription; }
    TextBatch& GetBatch() { return mBatch; }

private:
    // Draws slot 0 of the batch with the world matrix through a buffer released at once.
    void DrawSlotZero(const Matrix4& world, int32_t font);

    TextBatch mBatch;
    Renderer& mRenderer;
    FontManager& mFonts;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    std::array<ResourceHandle, kNumModes> mEffects;
};
