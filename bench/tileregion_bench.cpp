// Network tile regions on the host: one changed region serialized to 16 ready users in one
// replication pass, against one run-length compression of its 256 values (the ratio shows what
// the pass adds to the one serialization every user shares). And the host's own
// frame-time grade, taken every frame: its allocations are counted.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "maplib/tilegrid.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/replication/networkreplicamanager.h"
#include "networklib/replication/networktileregion.h"
#include "networklib/replication/valueserializers.h"
#include "simlib/gameshell.h"
#include "systemlib/memorymanager.h"
#include "systemlib/persistentstorage.h"
#include "transport/bitstream.h"

namespace {

constexpr int kUsers = 16;
constexpr int kRegionsAcross = 1;

std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAllocations{0};

// Every engine allocation, operator new's included, goes through the memory manager's raw allocator.
void* CountingMalloc(size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

class BenchMap : public TileRegionMap {
public:
    explicit BenchMap(int regionsAcross = kRegionsAcross) : grid(regionsAcross * 16, regionsAcross * 16) {
        Tile* cells = grid.Tiles();
        for (size_t i = 0; i < grid.CellCount(); ++i) cells[i] = static_cast<Tile>((i * 7 / 5) % 12);
    }
    TileGrid& GetRegionTileGrid() override { return grid; }
    bool IsRegionTileType(Tile) const override { return true; }
    TileGrid grid;
};

struct World {
    BenchMap map;
    std::unique_ptr<cNetworkManager> net;
    std::vector<std::unique_ptr<NetworkTileRegion>> regions;
    size_t bytes = 0;

    explicit World(int regionsAcross = kRegionsAcross) : map(regionsAcross) {
        net = std::make_unique<cNetworkManager>();
        net->SetRoles(true, false);
        net->SetMyGUID(1);
        cNetworkReplicaManager& rm = net->GetReplicaManager();
        rm.SetSender(
            [this](cNetworkConnection&, const RakNet::BitStream& frame) { bytes += frame.GetNumberOfBytesUsed(); });
        for (int user = 0; user < kUsers; ++user) {
            const RakNet::RakNetGUID guid(100 + user);
            net->AssignClientSlot(std::make_unique<cNetworkClientObject2>(guid)).MarkReadyAndJoined();
            rm.PushConnection(RakNet::UNASSIGNED_SYSTEM_ADDRESS, guid);
        }
        for (int rx = 0; rx < regionsAcross; ++rx)
            for (int ry = 0; ry < regionsAcross; ++ry)
                regions.push_back(std::make_unique<NetworkTileRegion>(rx, ry, map, &rm));
        rm.RunPass();
        rm.RunPass();
    }
    ~World() {
        regions.clear();
        net.reset();
    }
};

// Passes in each of which one tile of the world's given region changes.
void ChangedRegionPasses(benchmark::State& state, World& world, size_t regionIndex) {
    cNetworkReplicaManager& rm = world.net->GetReplicaManager();
    NetworkTileRegion& region = *world.regions[regionIndex];
    Tile& cell = world.map.grid.At(region.GetColumn() * 16 + 3, region.GetRow() * 16 + 5);
    world.bytes = 0;
    for (auto _ : state) {
        cell = static_cast<Tile>((cell + 1) % 12);
        region.MarkChanged();
        rm.RunPass();
    }
    state.counters["bytes_per_user"] =
        static_cast<double>(world.bytes) / static_cast<double>(state.iterations()) / kUsers;
}

void BM_ChangedRegionToSixteenUsers(benchmark::State& state) {
    PersistentStorage::ResetState();
    World world;
    ChangedRegionPasses(state, world, 0);
}

// One changed region of a map of 8 x 8 that every user holds: the other 63 wait unchanged on
// each user's list, which a pass whose only change is that region need not walk.
void BM_OneOfManyRegionsChangedToSixteenUsers(benchmark::State& state) {
    PersistentStorage::ResetState();
    World world(8);
    ChangedRegionPasses(state, world, 27);
}

// The same pass with nothing changed: what every pass costs 16 users whatever the regions do.
// The changed pass less this one is what one changed region adds.
void BM_UnchangedPassSixteenUsers(benchmark::State& state) {
    PersistentStorage::ResetState();
    World world;
    cNetworkReplicaManager& rm = world.net->GetReplicaManager();
    world.bytes = 0;
    for (auto _ : state) rm.RunPass();
    state.counters["bytes_per_user"] =
        static_cast<double>(world.bytes) / static_cast<double>(state.iterations()) / kUsers;
}

void BM_CompressOneRegion(benchmark::State& state) {
    BenchMap map;
    std::array<Tile, NetworkTileRegion::kTiles> tiles;
    map.grid.GetRegionTiles({0, 0}, tiles);
    RakNet::BitStream out;
    for (auto _ : state) {
        tiles[3 + 5 * 16] = static_cast<Tile>((tiles[3 + 5 * 16] + 1) % 12);
        out.Reset();
        SerializeCompressedU16Array(out, tiles.data(), NetworkTileRegion::kTiles);
        benchmark::DoNotOptimize(out.GetData());
    }
}

// A game whose frames take 25 ms.
class SlowShell : public GameShell {
public:
    float GetAverageFrameTimeMs() const override { return 25.0f; }
};

void BM_HostFrameTimeGrade(benchmark::State& state) {
    SlowShell shell;
    cNetworkManager net;
    net.SetGame(&shell);
    net.SetRoles(true, false);
    net.SetMyGUID(1);
    for (int user = 0; user < kUsers; ++user)
        net.AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(1 + user)));
    MemoryManager::SetRawAllocator(&CountingMalloc);
    gAllocations = 0;
    gCounting = true;
    for (auto _ : state) net.UpdateFrameTimePerformance();
    gCounting = false;
    MemoryManager::SetRawAllocator(nullptr);
    state.counters["allocations_per_frame"] =
        static_cast<double>(gAllocations.load()) / static_cast<double>(state.iterations());
    net.SetGame(nullptr);
}

BENCHMARK(BM_ChangedRegionToSixteenUsers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneOfManyRegionsChangedToSixteenUsers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnchangedPassSixteenUsers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressOneRegion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrameTimeGrade);

}  // namespace
