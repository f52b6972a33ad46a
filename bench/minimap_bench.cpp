// The minimap's share of the render-state copy: MiniMapComponent::CacheForRender (with
// MiniMapRenderer::BuildCommands) for a visible minimap whose local explorer remembers 2,000
// icons around the player, against copying the same 2,000 records into frame scratch memory.
// Targets: no allocation through the engine's allocator while it runs, and within 2 times the
// plain copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "game/components/mapcomponent.h"
#include "game/components/mapexplorercomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/components/minimapcomponent.h"
#include "game/components/minimapentitycomponent.h"
#include "game/components/minimaprenderer.h"
#include "game/components/transformcomponent.h"
#include "game/gloamreachsim.h"
#include "gamelib/framescratch.h"
#include "renderlib/atlas.h"
#include "renderlib/atlasmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "simlib/entitymanager.h"
#include "simlib/networkservice.h"
#include "tests/game/playing_game.h"

namespace {

// Runs the minimap's per-frame work and a plain record copy under the same conditions and reports
// time and allocations for both. Each benchmark builds its own MiniMapWorld, a client game on a
// null render device, and first checks that the explorer holds exactly kIcons records, since any
// other number would spoil the comparison. Both then pass their frame to RunFrames, which resets
// the scratch arena before every frame, warms up, and counts allocations only around the timed
// loop.
constexpr int kIcons = 2000;
constexpr int kTiles = 64;

// Overrides only the client query; ClientGame hands it out by reference from a member, so it lives
// as long as the game.
struct ClientNetwork : NetworkService {
    bool IsClient() const override { return true; }
};

struct ClientGame : PlayingGame {
    NetworkService& GetNetworkService() override { return network; }
    ClientNetwork network;
};

// A 64 x 64 map with its minimap shown, and a player whose explorer has remembered kIcons icons
// of markers within 25 units of it (and then lost the markers).
class MiniMapWorld {
public:
    // Builds in stages: services and renderer, the map, the minimap, the player with its explorer,
    // then the markers. PostUpdate runs after each group of entities, before the next stage builds
    // on them.
    MiniMapWorld() : mData("") {
        mApplication.HandTo(mGame);
        mApplication.tileGroups.AddRole(TileRole::Land, 1, 9);
        mGame.SetRenderer(&mRenderer);
        mGame.SetWindowSize(800, 600);
        mRenderer.mWindowWidth = 800;
        mRenderer.mWindowHeight = 600;
        // No benchmark state is at hand here to report an error to, so a failed start ends the
        // process.
        if (!mRenderer.InitializeOffMainThread()) std::abort();
        CreateFrameScratchArena();
        // Entered under the same name that the minimap's AddAtlas is given further down.
        mGame.GetAtlasManager()->AddNamed(new Atlas("icons.xml"), "icons.xml");
        mSim = std::make_unique<GloamreachSim>(&mGame);
        mSim->CreateLuaState();
        cEntityManager& manager = *mSim->GetEntityManager();

        Entity* world = manager.CreateEntity();
        world->SetCanSleep(false);
        manager.AddComponent<TransformComponent>(world);
        auto* map = manager.AddComponent<MapComponent>(world);
        map->SetRenderer(&mRenderer);
        auto* layers = manager.AddComponent<MapLayerManagerComponent>(world);
        layers->SetServices(&mRenderer, nullptr);
        map->SetSize(kTiles, kTiles);
        // Tile 1 lies in the Land range of 1 to 9 set above, so the whole map is land.
        std::fill_n(map->GetTileGrid().Tiles(), map->GetTileGrid().CellCount(), Tile{1});
        world->CallPrefabConstructionComplete();
        manager.PostUpdate();

        Entity* holder = manager.CreateEntity();
        holder->SetCanSleep(false);
        mMiniMap = manager.AddComponent<MiniMapComponent>(holder);
        mMiniMap->AddRenderLayer(
            static_cast<uint32_t>(layers->CreateRenderLayer(1, "layer_atlas.xml", "layer_mask.tex", "layer_noise.tex")));
        holder->CallPrefabConstructionComplete();
        manager.PostUpdate();
        mMiniMap->AddAtlas("icons.xml");

        Entity* player = manager.CreateEntity();
        player->SetCanSleep(false);
        manager.AddComponent<TransformComponent>(player);
        Entity* child = manager.CreateEntity();
        child->SetCanSleep(false);
        // The explorer sits on a child entity that is given no transform here; the player it is
        // parented to has one.
        mExplorer = manager.AddComponent<MapExplorerComponent>(child);
        child->SetParent(player, false);
        manager.PostUpdate();

        std::vector<Entity*> markers;
        for (int i = 0; i < kIcons; ++i) {
            Entity* entity = manager.CreateEntity();
            // The square root spreads the markers evenly over the disc, each step adding the same
            // area. The radius runs from about 0.4 for the first marker to just under 25 for the
            // last, inside the 64 x 64 map.
            const float angle = 2.399963f * static_cast<float>(i), r = 25.0f * std::sqrt((i + 0.5f) / kIcons);
            manager.AddComponent<TransformComponent>(entity)->SetPosition(
                Vector3(r * std::cos(angle), 0.0f, r * std::sin(angle)));
            auto* marker = manager.AddComponent<MiniMapEntityComponent>(entity);
            // Every third marker, starting with the first, is a "well": 667 of them against 1,333
            // "camp". Priorities cycle through 0 to 4, 400 markers each.
            marker->SetIcon(i % 3 ? "camp" : "well");
            marker->SetPriority(static_cast<int8_t>(i % 5));
            markers.push_back(entity);
        }
        manager.PostUpdate();
        mExplorer->ActivateLocalMiniMap();
        mExplorer->SetCollectIcons(true);
        // Collecting must be switched on, and this update run, while the markers are alive.
        // Destroying them afterwards leaves the remembered records as what the benchmarks work
        // from.
        mExplorer->WallUpdate(0.0f);
        for (Entity* entity : markers) manager.DestroyEntity(entity);
        manager.PostUpdate();
        // A toggle, so it is called exactly once; a second call would flip the visibility back.
        mMiniMap->GetRenderer()->ToggleVisibility();
    }
    // The simulation goes first, while the game and renderer it uses still exist. The game's
    // renderer pointer is then cleared because mRenderer, declared after mGame, is destroyed
    // before it.
    ~MiniMapWorld() {
        mSim.reset();
        mGame.SetRenderer(nullptr);
    }

    MiniMapComponent& MiniMap() { return *mMiniMap; }
    const MapExplorerComponent& Explorer() const { return *mExplorer; }

private:
    // Declared first, so the folder is ready before the other members are built and outlasts them
    // all.
    benchsupport::ScriptDataFolder mData;
    ApplicationObjects mApplication;
    ClientGame mGame;
    GameRenderer mRenderer{std::make_unique<NullRenderDevice>()};
    std::unique_ptr<GloamreachSim> mSim;
    // This and mExplorer are borrowed from the simulation's entities and dangle once mSim is
    // reset.
    MiniMapComponent* mMiniMap = nullptr;
    MapExplorerComponent* mExplorer = nullptr;
};

// The icons the frame's commands carry.
size_t QueuedIcons(const MiniMapRenderSnapshot* snapshot) {
    size_t icons = 0;
    // A missing snapshot or command list counts as 0 icons, which the caller then reports as an
    // error.
    if (snapshot && snapshot->commands)
        for (uint32_t i = 0; i < snapshot->commands->numQueuedCommands; ++i)
            icons += snapshot->commands->commands[i]->icons.size();
    return icons;
}

// Runs the frame twice first (the renderer's icon lists take their size), then counts
// allocations while the benchmark runs it.
template <class Frame>
void RunFrames(benchmark::State& state, Frame&& frame) {
    FrameScratchArena& scratch = CreateFrameScratchArena();
    for (int i = 0; i < 2; ++i) {
        scratch.Reset();
        frame();
    }
    // Created after the warm-up, so first-time growth is not counted against the timed frames.
    benchsupport::AllocationCounter counter;
    counter.Start();
    for (auto _ : state) {
        // Both benchmarks pay for this reset inside the timing. Without it, scratch use would pile
        // up from one iteration to the next.
        scratch.Reset();
        frame();
        benchmark::ClobberMemory();
    }
    benchsupport::ReportAllocationsPerFrame(state, counter.Stop());
    state.SetItemsProcessed(state.iterations() * kIcons);
}

void BM_MiniMapCacheForRender(benchmark::State& state) {
    MiniMapWorld world;
    if (world.Explorer().GetRememberedIcons().Count() != kIcons) {
        state.SkipWithError(("the explorer remembered " + std::to_string(world.Explorer().GetRememberedIcons().Count()) +
                             " icons")
                                .c_str());
        return;
    }
    size_t queued = 0;
    // The count is taken within the frame, before the next reset. It reads one size per command
    // rather than visiting icons, so it adds little to the time.
    RunFrames(state, [&] { queued = QueuedIcons(world.MiniMap().CacheForRender()); });
    state.counters["icons_queued"] = static_cast<double>(queued);
    // Checks the last frame run; a shortfall would mean that less work was timed than the item
    // count claims.
    if (queued != kIcons) state.SkipWithError("not every icon was queued");
}
BENCHMARK(BM_MiniMapCacheForRender)->Unit(benchmark::kMicrosecond);

// The floor: the remembered records copied into frame scratch memory as they are.
void BM_CopyIconRecordsToScratch(benchmark::State& state) {
    MiniMapWorld world;
    const std::span<const MiniMapIconRecord> remembered = world.Explorer().GetRememberedIcons().Records();
    // Copied out of the explorer before timing, so the timed loop reads one contiguous vector.
    const std::vector<MiniMapIconRecord> records(remembered.begin(), remembered.end());
    if (records.size() != kIcons) {
        state.SkipWithError("the explorer did not remember every icon");
        return;
    }
    RunFrames(state, [&] {
        std::span<MiniMapIconRecord> copy = FrameScratchArray<MiniMapIconRecord>(records.size());
        std::copy(records.begin(), records.end(), copy.begin());
        // Together with the ClobberMemory in RunFrames this keeps the copy, whose result nothing
        // reads, from being removed.
        benchmark::DoNotOptimize(copy.data());
    });
}
BENCHMARK(BM_CopyIconRecordsToScratch)->Unit(benchmark::kMicrosecond);

}  // namespace
