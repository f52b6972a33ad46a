// What drawing animated figures costs per figure: caching the render job (the copy of the node
// taken while the simulation stands still) and executing it on the null device, for 10,000
// figures of 12 elements each, half of them with a follower.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "animlib/animation.h"
#include "animlib/animbuild.h"
#include "game/render/animnode.h"
#include "game/render/animrenderjob.h"
#include "gamelib/framescratch.h"
#include "renderlib/gamerenderer.h"
#include "systemlib/logger.h"

namespace {

// Every pass plays one frame: for each node a render job is constructed, pointed at a shared
// figure, executed and destroyed between BeginFrame and EndFrame. The figure is built once and
// only referenced by the jobs, so it has to outlive the loop. Jobs and follower records live in
// the frame scratch arena, which is reset once the frame has ended.
constexpr int kFigures = 10000;
constexpr int kElements = 12;

// Holds pointers into its own vectors and members, so it must stay where it was constructed: a
// copy's anim.frames would still point at the original's frame.
struct Figure {
    Figure() {
        std::vector<std::string> names;
        for (int i = 0; i < kElements; ++i) names.push_back("symbol" + std::to_string(i));
        // Symbols and elements are appended in this order, so both lists ascend by hash and not by
        // number.
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return HashStringNoCase(a) < HashStringNoCase(b); });
        // Sized before the loop because each BuildSymbol keeps the address of its frame, and later
        // growth could move them.
        frames.resize(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            frames[i].duration = 1000;
            frames[i].firstVertex = static_cast<uint32_t>(6 * i);
            frames[i].vertexCount = 6;
            build.symbols.push_back(BuildSymbol{HashedString(names[i].c_str()), &frames[i], 1});
            AnimElement e;
            e.symbol = HashedString(names[i].c_str());
            e.layer = HashedString("body");
            e.SetMatrix(1.0f, 0.0f, 0.0f, 1.0f, static_cast<float>(i), 0.0f);
            elements.push_back(e);
        }
        build.textures = {1, 2};
        build.primaryVertexBuffer = 3;
        // Taken after the last push_back, which may have reallocated the elements.
        frame.elements = elements.data();
        frame.elementCount = kElements;
        anim.frames = &frame;
        anim.frameCount = 1;
        anim.frameRate = 30.0f;
        anim.duration = 1.0f / 30.0f;
    }
    std::vector<BuildFrame> frames;
    AnimBuild build;
    std::vector<AnimElement> elements;
    AnimFrame frame;
    Animation anim;
};

void BM_AnimJobPerFigure(benchmark::State& state) {
    Logger logger;
    logger.SetStdoutEnabled(false);
    SetLogger(&logger);
    Figure figure;
    GameRenderer renderer;
    renderer.InitializeOffMainThread();
    FrameScratchArena& arena = CreateFrameScratchArena();
    std::vector<std::unique_ptr<AnimNode>> nodes;
    for (int i = 0; i < kFigures; ++i) {
        nodes.push_back(std::make_unique<AnimNode>());
        // Every fourth node, 2,500 in all, gets the 0x80FFFFFF colour. Those have even indices, so
        // none of them carries a follower.
        nodes.back()->mColourParams.SetMultColour(PackedColour::FromUInt32(i % 4 ? 0xFFFFFFFFu : 0x80FFFFFFu));
    }
    const ViewData view;
    for (auto _ : state) {
        renderer.BeginFrame();
        for (int i = 0; i < kFigures; ++i) {
            void* memory = FrameScratchAlloc(sizeof(AnimRenderJob));
            auto* job = new (memory) AnimRenderJob(*nodes[static_cast<size_t>(i)], Matrix4());
            job->mFigure.mAnim = &figure.anim;
            job->mFigure.mBuild = &figure.build;
            if (i % 2) {
                // A follower copied as a job copies it: into the frame's scratch memory.
                auto* follower = new (FrameScratchAlloc(sizeof(AnimFollowerSnapshot))) AnimFollowerSnapshot();
                // Copied after mAnim and mBuild are set but before mFollowers is, so the follower
                // shows the same figure without referring to the list that holds it.
                static_cast<AnimFigureCopy&>(*follower) = job->mFigure;
                auto* list = new (FrameScratchAlloc(sizeof(FollowerList)))
                    FollowerList{figure.elements[3].symbol.GetHash(), std::span(follower, 1)};
                // Spans own nothing; they stay valid until the arena is reset.
                job->mFigure.mFollowers = std::span(list, 1);
            }
            job->Execute(renderer, view, nullptr);
            // Placement new needs an explicit destructor call; the memory itself goes back with
            // the arena.
            job->~AnimRenderJob();
        }
        renderer.EndFrame();
        // Without this, scratch use would grow by 10,000 jobs per pass.
        arena.Reset();
    }
    state.SetItemsProcessed(state.iterations() * kFigures);
    // The logger is a local, so the global pointer is cleared before it goes out of scope.
    SetLogger(nullptr);
}
// The time shown covers 10,000 figures, so 1 ms means 100 ns per figure.
BENCHMARK(BM_AnimJobPerFigure)->Unit(benchmark::kMillisecond);

}  // namespace
