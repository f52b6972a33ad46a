/*
 * Draws the developer UI's frame through the game's renderer. Render closes the open frame and
 * passes its data to Draw, which makes the font texture if needed, sets the pipeline state once,
 * then streams each draw list into its own vertex and index buffers and issues a clipped draw call
 * for each visible command. The font texture's device name is written back to the UI, so that
 * commands recorded in later frames carry it.
 */
#include "game/developeruirenderer.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "game/developerui.h"
#include "mathlib/matrix.h"
#include "renderlib/hwtexture.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "util/hashedstring.h"

namespace {

constexpr uint32_t kMatrixPVW = HashStringNoCase("matrixpvw");

static_assert(sizeof(ImDrawIdx) == sizeof(uint16_t), "index buffers hold 16-bit indices");
// 8 bytes of position, 8 of uv and 4 of colour; the layout made in the constructor lists the same
// elements in this order.
static_assert(sizeof(ImDrawVert) == 20, "the vertex layout is position, uv and packed colour");

}  // namespace

DeveloperUiRenderer::DeveloperUiRenderer(Renderer& renderer) : mRenderer(renderer) {
    if (VertexDescriptionManager* layouts = renderer.GetVertexDescriptionManager())
        mVertexDescription =
            layouts->Add(new HWVertexDescription({{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 2},
                                                  {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2},
                                                  {VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE_NORMALISED, 4}}));
    if (EffectManager* effects = renderer.GetEffectManager()) mEffect = effects->Load(kEffectFile, true, false);
}

DeveloperUiRenderer::~DeveloperUiRenderer() {
    ReleaseFontTexture();
    if (VertexDescriptionManager* layouts = mRenderer.GetVertexDescriptionManager())
        layouts->Release(mVertexDescription);
    if (EffectManager* effects = mRenderer.GetEffectManager()) effects->Release(mEffect);
}

void DeveloperUiRenderer::Render() {
    DeveloperUi* ui = DeveloperUi::Get();
    if (!ui) return;
    // EndFrame returns null when no frame is open, and then nothing is drawn.
    if (const ImDrawData* data = ui->EndFrame()) Draw(*ui, *data);
}

void DeveloperUiRenderer::ReleaseFontTexture() {
    if (mFontTexture != INVALID_RESOURCE_HANDLE)
        if (TextureManager* textures = mRenderer.GetTextureManager()) textures->ReleaseTexture(mFontTexture);
    mFontTexture = INVALID_RESOURCE_HANDLE;
    // Cleared together with the handle, so the name never outlives the texture it came from.
    mFontDeviceName = 0;
}

void DeveloperUiRenderer::EnsureFontTexture(DeveloperUi& ui) {
    // The names differ when the UI's atlas holds another id, as a newly made UI does with 0; the
    // texture is then made again.
    if (mFontTexture != INVALID_RESOURCE_HANDLE && ui.GetFontTexture() == mFontDeviceName) return;
    ReleaseFontTexture();
    TextureManager* textures = mRenderer.GetTextureManager();
    const unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ui.GetFontPixels(pixels, width, height);
    if (!textures || !pixels || width <= 0 || height <= 0) return;
    // White glyphs with their coverage in alpha, premultiplied as every texture the effect samples.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    std::vector<unsigned char> premultiplied(bytes);
    for (size_t i = 0; i < bytes; i += 4) {
        const unsigned alpha = pixels[i + 3];
        // Adding 127 rounds to the nearest value: colour 101 at alpha 128 is 50.7 and becomes 51,
        // where plain division would give 50.
        for (size_t c = 0; c < 3; ++c) premultiplied[i + c] = static_cast<unsigned char>((pixels[i + c] * alpha + 127) / 255);
        premultiplied[i + 3] = static_cast<unsigned char>(alpha);
    }
    auto* texture = new HWTexture(&mRenderer, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                  PixelFormat::RGBA, TextureType::D2, 0);
    // On failure the texture has not been handed to the manager, so it is deleted here. The handle
    // stays invalid, and the next draw tries again.
    if (!mRenderer.InitializeTexture(texture, static_cast<uint32_t>(bytes), premultiplied.data(), false)) {
        delete texture;
        return;
    }
    // From here the texture is released through its handle, in ReleaseFontTexture.
    mFontTexture = textures->AddTexture(texture);
    mFontDeviceName = texture->mDeviceName;
    ui.SetFontTexture(mFontDeviceName);
}

void DeveloperUiRenderer::Draw(DeveloperUi& ui, const ImDrawData& data) {
    // Size in framebuffer pixels: a display 1280 wide at scale 1.5 gives 1920. The clip rectangles
    // below are scaled the same way.
    const float width = data.DisplaySize.x * data.FramebufferScale.x;
    const float height = data.DisplaySize.y * data.FramebufferScale.y;
    // Leaves before any state is set or the matrix is pushed, so there is nothing to undo.
    if (data.TotalVtxCount == 0 || width <= 0.0f || height <= 0.0f) return;
    // Comes before the commands, because those without a texture id fall back on mFontDeviceName.
    EnsureFontTexture(ui);
    Renderer& r = mRenderer;
    r.SetEffect(mEffect);
    r.SetVertexDescription(mVertexDescription);
    // Matches the colours that EnsureFontTexture multiplied by alpha.
    r.SetBlendMode(BlendMode::Premultiplied);
    r.SetCullMode(CullMode::None);
    r.SetDepthFunc(CompareFunction::TestOff);
    r.SetDepthWrite(false);
    r.SetStencilFunc(CompareFunction::TestOff, 0, 0xFFFFFFFFu);
    Matrix4 projection;
    // Vertices are in display units, so the projection spans DisplaySize from DisplayPos and
    // leaves out the framebuffer scale, which only the scissor needs.
    projection.MakeOrthographic(data.DisplayPos.x, data.DisplayPos.x + data.DisplaySize.x, data.DisplayPos.y,
                                data.DisplayPos.y + data.DisplaySize.y, -1.0f, 1.0f);
    r.PushShaderConstantMatrix(kMatrixPVW, projection);

    const ImVec2 origin = data.DisplayPos, scale = data.FramebufferScale;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        // An empty list has nothing to draw, and skipping it avoids creating buffers of size zero.
        if (list.VtxBuffer.Size == 0 || list.IdxBuffer.Size == 0) continue;
        const ResourceHandle vertices = r.CreateVertexBuffer(
            BufferUsage::Stream, static_cast<uint32_t>(list.VtxBuffer.Size), sizeof(ImDrawVert), list.VtxBuffer.Data);
        const ResourceHandle indices =
            r.CreateIndexBuffer(BufferUsage::Stream, static_cast<uint32_t>(list.IdxBuffer.Size), list.IdxBuffer.Data);
        r.SetVertexBuffer(vertices);
        r.SetIndexBuffer(indices);
        for (const ImDrawCmd& command : list.CmdBuffer) {
            if (command.UserCallback) {
                // The library's own marker asks for the state set above, which nothing has changed;
                // other callbacks are the caller's (the scripts' methods install none).
                if (command.UserCallback != ImDrawCallback_ResetRenderState) command.UserCallback(&list, &command);
                continue;
            }
            // The clip rectangle in framebuffer pixels, whose rows count up from the bottom.
            const float x0 = std::max((command.ClipRect.x - origin.x) * scale.x, 0.0f);
            const float y0 = std::max((command.ClipRect.y - origin.y) * scale.y, 0.0f);
            const float x1 = std::min((command.ClipRect.z - origin.x) * scale.x, width);
            const float y1 = std::min((command.ClipRect.w - origin.y) * scale.y, height);
            // After clamping to the framebuffer, a rectangle wholly outside it has no positive
            // width or height left.
            if (x1 <= x0 || y1 <= y0 || command.ElemCount == 0) continue;
            // Rounds outward so that partly covered pixels are kept: 10.4 to 20.2 becomes 10 to
            // 21.
            const int left = static_cast<int>(std::floor(x0)), top = static_cast<int>(std::floor(y0));
            const int right = static_cast<int>(std::ceil(x1)), bottom = static_cast<int>(std::ceil(y1));
            // Turns the top-down rectangle over: at height 720, top 100 and bottom 300 give a
            // lower edge of 420 and a height of 200.
            r.EnableScissor(left, static_cast<int>(height) - bottom, right - left, bottom - top);
            // No texture id is the font atlas: commands recorded before its texture was named.
            const auto texture = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(command.GetTexID()));
            r.SetTextureObject(0, texture ? texture : mFontDeviceName);
            // VtxOffset is not passed on: the library leaves it at 0 unless the backend flag for
            // vertex offsets is set, and the UI's constructor does not set it.
            r.DrawIndexed(command.IdxOffset, command.ElemCount, PrimitiveType::TriangleList);
        }
        // The frame-delayed release keeps both buffers until the device is done with the frame.
        r.ReleaseIndexBuffer(indices);
        r.ReleaseVertexBuffer(vertices);
    }
    // Scissor, index buffer and matrix are undone so that they don't carry over into later
    // drawing. Blend, cull, depth and stencil state stay as set above, so whatever draws next must
    // set its own.
    r.DisableScissor();
    r.SetIndexBuffer(INVALID_RESOURCE_HANDLE);
    r.PopShaderConstant(kMatrixPVW);
}
