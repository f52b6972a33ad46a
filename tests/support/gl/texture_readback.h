#pragma once
// Reading a texture back on the off-screen context: through a render target of its own, made with
// a frame end and start of the renderer (which run its queued creation).
#include <cstdint>
#include <vector>

#include "renderlib/OpenGL/glfunctions.h"
#include "renderlib/renderer.h"

namespace testsupport {

// The texture's RGBA texels, row 0 at the bottom.
inline std::vector<uint8_t> ReadTexture(Renderer& renderer, ResourceHandle texture, int width, int height) {
    const ResourceHandle target =
        renderer.CreateRenderTarget(texture, INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE);
    renderer.EndFrame();
    renderer.BeginFrame();
    std::vector<uint8_t> texels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    renderer.BindRenderTarget(target, 0);
    gGL.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    renderer.UnbindRenderTarget();
    renderer.ReleaseRenderTarget(target);
    return texels;
}

}  // namespace testsupport
