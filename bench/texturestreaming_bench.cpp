// What texture streaming costs the renderer: a GetTexture per draw with streaming on against off
// (arg 1/0) over 1,000 textures present on the device (the GL calls of the OpenGL ES 2 device go
// to a counting table), and the streaming update's eviction and counting pass over 10,000 resident
// textures brought in by the real loader threads, a third of them in streaming groups; a 60 Hz
// frame allows 16.7 ms, the pass should take under a twentieth of it (0.83 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/OpenGL/glrecorder.h"
#include "renderlib/asynctextureloader.h"
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "tools/animarchive/animarchive.h"
#include "util/hashedstring.h"

namespace {

void GetTexturePerDraw(benchmark::State& state) {
    GLRecorder gl(GLRecorder::Mode::Count);
    Renderer renderer(std::make_unique<GLES2RenderDevice>());
    renderer.CreateResourceManagers();
    TextureManager& textures = *renderer.GetTextureManager();
    TextureManager::SetStreamingEnabled(state.range(0) != 0);
    std::vector<ResourceHandle> handles;
    for (int i = 0; i < 1000; ++i) {
        auto* texture = new HWTexture(&renderer, 4, 4, PixelFormat::RGBA, TextureType::D2, 0);
        handles.push_back(textures.AddNamed(texture, ("images/t" + std::to_string(i) + ".tex").c_str(), nullptr));
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(textures.GetTexture(handles[next]));
        next = next + 1 == handles.size() ? 0 : next + 1;
    }
    TextureManager::SetStreamingEnabled(false);
    for (ResourceHandle handle : handles) textures.ReleaseTexture(handle);
    renderer.DestroyResourceManagers();
}
BENCHMARK(GetTexturePerDraw)->Arg(0)->Arg(1);

void EvictionAndCounting(benchmark::State& state) {
    benchsupport::ScriptDataFolder data("");
    const std::vector<uint8_t> bytes = animarchive::EncodeRgbaTexture(2, 2, 0x80808080u, 2);
    std::filesystem::create_directories("images");
    constexpr int kTextures = 10000;
    std::vector<std::string> names;
    for (int i = 0; i < kTextures; ++i) {
        names.push_back("images/t" + std::to_string(i) + ".tex");
        std::ofstream(names.back(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
    }
    GLRecorder gl(GLRecorder::Mode::Count);
    Renderer renderer(std::make_unique<GLES2RenderDevice>());
    renderer.CreateResourceManagers();
    TextureManager& textures = *renderer.GetTextureManager();
    TextureManager::SetStreamingEnabled(true);
    AsyncTextureLoader loader;
    SetAsyncTextureLoader(&loader);
    for (int i = 0; i < kTextures; i += 3)
        textures.SetStreamingGroup(HashStringNoCase(names[static_cast<size_t>(i)].c_str()), i % 64);
    std::vector<ResourceHandle> handles;
    for (const std::string& name : names) handles.push_back(textures.LoadTexture(name.c_str()));
    for (ResourceHandle handle : handles) textures.GetTexture(handle);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto resident = [&] {
        for (ResourceHandle handle : handles)
            if (!textures.IsResident(handle)) return false;
        return true;
    };
    while (!resident() && std::chrono::steady_clock::now() < deadline) {
        loader.ProcessAsyncQueueResults();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!resident()) state.SkipWithError("the loader did not bring every texture in");

    int64_t passes = 0;
    for (auto _ : state) {
        textures.EvictUnused(TextureManager::kEvictionLimit);
        textures.CountIdleUpdates();
        // Every texture is used again long before the limit: nothing is dropped.
        if (++passes % 500 == 0) {
            state.PauseTiming();
            for (ResourceHandle handle : handles) textures.GetTexture(handle);
            state.ResumeTiming();
        }
    }
    textures.ClearAsyncTextureLoader();
    TextureManager::SetStreamingEnabled(false);
    for (ResourceHandle handle : handles) textures.ReleaseTexture(handle);
    renderer.DestroyResourceManagers();
}
BENCHMARK(EvictionAndCounting)->Unit(benchmark::kMicrosecond);

}  // namespace
