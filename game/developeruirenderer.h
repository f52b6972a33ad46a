#pragma once
// The developer UI drawn through the render device: each frame's draw lists streamed into vertex
// and index buffers and drawn with "shaders/imgui.qsh", one draw per library command under its
// clip rectangle and with its texture (the font atlas, or an image's texture by its device name).
#include <cstdint>

#include "gamelib/framepasses.h"
#include "util/resourcemanager.h"

class DeveloperUi;
class Renderer;
struct ImDrawData;

class DeveloperUiRenderer : public DeveloperUiPass {
public:
    static constexpr const char* kEffectFile = "shaders/imgui.qsh";

    // Render thread: the effect and the vertex layout.
    explicit DeveloperUiRenderer(Renderer& renderer);
    ~DeveloperUiRenderer() override;
    DeveloperUiRenderer(const DeveloperUiRenderer&) = delete;
    DeveloperUiRenderer& operator=(const DeveloperUiRenderer&) = delete;

    // Closes the process's developer UI frame, when one is open, and draws it.
    void Render() override;
    // Draws one closed frame of that developer UI to the bound target.
    void Draw(DeveloperUi& ui, const ImDrawData& data);

private:
    // The font atlas as a texture, made once per developer UI and named to it as its texture id.
    void EnsureFontTexture(DeveloperUi& ui);
    void ReleaseFontTexture();

    Renderer& mRenderer;
    ResourceHandle mEffect = INVALID_RESOURCE_HANDLE;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    ResourceHandle mFontTexture = INVALID_RESOURCE_HANDLE;
    uint32_t mFontDeviceName = 0;
};
