/*
 * Lays text out into one member batch and turns the batch's slots into stream vertex buffers that
 * are drawn as triangle lists. DrawText, BuildTextBuffers and DrawImmediateText each reset that
 * batch before filling it, so its content lasts only until the next of them runs and the calls
 * must not overlap. The two Draw calls go on through DrawSlotZero to DrawTextBuffer at once, while
 * BuildTextBuffers hands its buffers out for a later DrawTextBuffer. The mode kept with each slot
 * picks the effect.
 */
#include "renderlib/bitmapfontrenderer.h"

#include <cstring>

#include "renderlib/bitmapfont.h"
#include "renderlib/fontmanager.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"

namespace {

// By font mode: red-channel fonts (mode 1) draw as plain ones.
constexpr const char* kEffectFiles[BitmapFontRenderer::kNumModes] = {
    "shaders/font.qsh", "shaders/font.qsh", "shaders/font_packed.qsh", "shaders/font_packed_outline.qsh"};

}  // namespace

BitmapFontRenderer::BitmapFontRenderer(Renderer& renderer, FontManager& fonts) : mRenderer(renderer), mFonts(fonts) {
    mEffects.fill(INVALID_RESOURCE_HANDLE);
    // The elements describe a vertex of 12 + 4 + 8 + 16 = 40 bytes and have to keep the order and
    // sizes of TextVertex, whose size is the stride of the buffers made below.
    if (VertexDescriptionManager* layouts = renderer.GetVertexDescriptionManager())
        mVertexDescription =
            layouts->Add(new HWVertexDescription({{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3},
                                                  {VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE_NORMALISED, 4},
                                                  {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2},
                                                  {VERTEX_USAGE_TEXCOORD0 + 1, VERTEX_ELEMENT_FLOAT, 4}}));
    if (EffectManager* effects = renderer.GetEffectManager())
        for (int mode = 0; mode < kNumModes; ++mode) mEffects[mode] = effects->Load(kEffectFiles[mode], true, false);
}

BitmapFontRenderer::~BitmapFontRenderer() {
    if (VertexDescriptionManager* layouts = mRenderer.GetVertexDescriptionManager())
        layouts->Release(mVertexDescription);
    // Modes 0 and 1 load the same path, yet each entry is given back on its own, so every load in
    // the constructor has its release here.
    if (EffectManager* effects = mRenderer.GetEffectManager())
        for (ResourceHandle effect : mEffects) effects->Release(effect);
}

void BitmapFontRenderer::DrawText(const TextRenderParams& params, const Vector3& position, const char* text) {
    if (!text || !*text) return;
    const BitmapFont* font = mFonts.GetResource(static_cast<ResourceHandle>(params.m_font));
    if (!font) return;
    mBatch.Reset(params.m_font, font->GetMode(), font);
    font->LayoutIntoBatch(text, params, Vector3(0.0f, 0.0f, 0.0f), MAX_NUM_CHARS, &mBatch);
    // The view's rotation transposed undoes it: the text faces the camera.
    const Matrix4& view = mRenderer.GetCurrentView();
    Matrix4 world;
    // Row and column swap places, so world[1] takes view[4]. The transpose equals the inverse only
    // while the upper 3x3 part of the view is a pure rotation without scale.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) world[row * 4 + column] = view[column * 4 + row];
    // Elements 3, 7 and 11 end the three rows, where this layout keeps the translation; the text
    // itself was laid out from the origin.
    world[3] = position.x;
    world[7] = position.y;
    world[11] = position.z;
    DrawSlotZero(world, params.m_font);
}

void BitmapFontRenderer::DrawSlotZero(const Matrix4& world, int32_t font) {
    const TextBatch::Slot& slot = mBatch[0];
    if (slot.count == 0) return;
    const ResourceHandle buffer =
        mRenderer.CreateVertexBuffer(BufferUsage::Stream, slot.count, sizeof(TextVertex), slot.vertices.get());
    DrawTextBuffer(world, font, slot.mode, buffer);
    // Released at once: the frame-delayed release keeps it through the frame.
    mRenderer.ReleaseVertexBuffer(buffer);
}

void BitmapFontRenderer::BuildTextBuffers(const TextRenderParams& params, const char* text, TextBuffers& out) {
    const size_t text_len = text ? std::strlen(text) : 0;
    ORVU_ASSERT(text_len < MAX_NUM_CHARS);
    // Set before the font lookup, so a missing font still leaves the caller with defined values:
    // no buffers, fonts of -1 and modes of 0.
    out.vertexBuffers.fill(INVALID_RESOURCE_HANDLE);
    out.fonts.fill(-1);
    out.modes.fill(0);
    const BitmapFont* font = mFonts.GetResource(static_cast<ResourceHandle>(params.m_font));
    if (!font) return;
    mBatch.Reset(params.m_font, font->GetMode(), font);
    font->LayoutIntoBatch(text ? text : "", params, Vector3(0.0f, 0.0f, 0.0f), MAX_NUM_CHARS, &mBatch);
    for (int i = 0; i < TextBatch::kNumSlots; ++i) {
        const TextBatch::Slot& slot = mBatch[i];
        // The font is recorded even for an empty slot, so a valid buffer handle, not the font,
        // tells the caller that there is something to draw.
        out.fonts[i] = slot.font;
        if (slot.count == 0) continue;
        out.vertexBuffers[i] =
            mRenderer.CreateVertexBuffer(BufferUsage::Stream, slot.count, sizeof(TextVertex), slot.vertices.get());
        out.modes[i] = slot.mode;
    }
}

void BitmapFontRenderer::DrawTextBuffer(const Matrix4& world, int32_t fontHandle, int32_t mode,
                                        ResourceHandle buffer) {
    const BitmapFont* font = mFonts.GetResource(static_cast<ResourceHandle>(fontHandle));
    // A mode outside 0 to 3 gives the invalid handle instead of reading past the effect table.
    mRenderer.SetEffect(GetEffect(mode));
    if (font && font->GetTextureHandle() != INVALID_RESOURCE_HANDLE) {
        mRenderer.SetTexture(0, font->GetTextureHandle());
        mRenderer.SetTextureAddressModeUV(0, TextureAddressMode::ClampToEdge, TextureAddressMode::ClampToEdge);
    }
    mRenderer.SetVertexDescription(mVertexDescription);
    mRenderer.SetVertexBuffer(buffer);
    mRenderer.SetBlendMode(BlendMode::Premultiplied);
    mRenderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
}

// The position goes to the font's Render, not into the world matrix as in DrawText; the second
// font handle is not used.
void BitmapFontRenderer::DrawImmediateText(int32_t fontHandle, int32_t, const Vector3& position, const char* text,
                                           uint32_t colour, uint32_t backgroundColour, bool fitOnScreen) {
    if (!text || !*text) return;
    const BitmapFont* font = mFonts.GetResource(static_cast<ResourceHandle>(fontHandle));
    if (!font) return;
    mBatch.Reset(fontHandle, font->GetMode(), font);
    font->Render(mBatch, position, text, colour, backgroundColour, fitOnScreen);
    Matrix4 world;
    DrawSlotZero(world, fontHandle);
}
