// With the threaded renderer the client's game makes every GL call on the RenderThread: start-up,
// a texture made on the main thread, a frame, and the game's end (the renderer's shutdown, the
// device's finish and teardown, the window's release).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "gamelib/renderjobthread.h"
#include "gloamreach/gloamreachgame.h"
#include "gloamreach/programvariants.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/OpenGL/glrecorder.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/texturemanager.h"
#include "simlib/processsettings.h"
#include "simlib/simulationlock.h"
#include "program_variants_scope.h"
#include "support/flavour_scope.h"
#include "support/test_support.h"
#include "systemlib/orvusemaphore.h"

namespace {

std::unique_ptr<RenderDevice> MakeDevice() {
    auto device = std::make_unique<GLES2RenderDevice>();
    device->SetRenderThreadQuery(&IsRenderThread);
    return device;
}

TEST(RenderThreadGL, NoGLCallIsMadeOffTheRenderThread) {
    testsupport::FlavourScope client(ProcessFlavour::Client);
    GLRecorder gl(GLRecorder::Mode::Count);
    testsupport::ProgramVariantsScope variants(nullptr, &MakeDevice);
    SetThreadedRendererEnabled(true);
    StartRenderThreads();
    ASSERT_TRUE(testsupport::WaitUntil([] { return GetRenderThread().GetThreadId() != 0; }, std::chrono::seconds(10)));
    gl.RequireThread(GetRenderThread().GetThreadId());

    auto game = std::make_unique<cGloamreachGame>();
    ASSERT_TRUE(game->InitializeOnMainThread(0));
    ASSERT_TRUE(game->InitializeOffMainThread());
    GameRenderer& renderer = *game->GetRenderer();
    // Made on the main thread: the device objects come at the next frame start.
    auto* texture = new HWTexture(&renderer, 4, 4, PixelFormat::RGBA, TextureType::D2, 0);
    const ResourceHandle handle = renderer.GetTextureManager()->AddTexture(texture);
    renderer.InitializeTexture(texture, 0, nullptr, false);
    const uint8_t vertices[3 * 12] = {};
    const ResourceHandle buffer = renderer.CreateVertexBuffer(BufferUsage::Static, 3, 12, vertices);
    RenderThreadArgs frame;
    frame.command = kRenderCommandFrame;
    frame.game = game.get();
    frame.frameSemaphore = &GetFrameSemaphore();
    PostRenderCommand(frame);
    EXPECT_NE(texture->mDeviceName, 0u);
    renderer.GetTextureManager()->ReleaseTexture(handle);
    renderer.ReleaseVertexBuffer(buffer);
    const uint64_t beforeEnd = gl.Count();
    game.reset();
    StopRenderThreads();
    SetThreadedRendererEnabled(false);

    EXPECT_GT(gl.Count(), beforeEnd);  // the end made its calls, the buffer's and texture's deletion among them
    EXPECT_EQ(gl.CallsOffThread(), 0u);
}

}  // namespace
