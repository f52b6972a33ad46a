// Saving a session through TheNet on a hosting server: one save of a 1 MB world and 64 players of
// 64 KB each into a plain save folder, and a regular truncation of a session of 50 snapshots
// with 64 players.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <lua.hpp>

#include "bench/bench_support.h"
#include "networklib/thenet/networkluaproxy.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/saves/sessionsnapshots.h"
#include "simlib/simulation.h"
#include "systemlib/persistentstorage.h"

namespace {

constexpr int kPlayers = 64;
constexpr uint32_t kSnapshots = 50;

class BenchSimulation : public Simulation {
public:
    using Simulation::Simulation;

protected:
    void RegisterScriptBindings() override { NetworkLuaProxy::Install(this); }
};

// A server hosting on 127.0.0.1 with its save path in a temporary storage root; made once.
class Server {
public:
    Server() {
        PersistentStorage::SetStorageRoot(mRoot.Sub("storage"));
        PersistentStorage::CreateAgreementsFolders();
        PersistentStorage::CreateUserFolders();
        NetworkCommandLine commandLine;
        commandLine.port = 0;
        commandLine.bindAddress = "127.0.0.1";
        mNet = std::make_unique<cNetworkManager>(commandLine);
        cNetworkManager::SetInstance(mNet.get());
        if (!mNet->StartServer()) std::abort();
        mSave = PersistentStorage::GetUserStoragePath() + "/Cluster_1/Master/save/";
        std::filesystem::create_directories(mSave + "session");
        PersistentStorage::SetSavePathOverride(mSave);
        mNet->BeginSession("BENCH");
        mSim = std::make_unique<BenchSimulation>(nullptr);
        mSim->CreateLuaState();
    }
    ~Server() {
        mSim.reset();
        mNet.reset();
    }

    lua_State* L() const { return mSim->GetLuaState(); }
    cNetworkManager& Net() { return *mNet; }
    const std::string& Save() const { return mSave; }
    void Run(const char* code) {
        if (luaL_dostring(L(), code) != 0) std::abort();
    }

private:
    benchsupport::TempDir mRoot{"glr-bench-saves"};
    PersistentStorage mStorage;
    std::unique_ptr<cNetworkManager> mNet;
    std::unique_ptr<BenchSimulation> mSim;
    std::string mSave;
};

Server& TheServer() {
    static Server server;
    return server;
}

void BM_SaveWorldAndPlayers(benchmark::State& state) {
    Server& server = TheServer();
    server.Run(R"lua(
        world = string.rep("w", 1024 * 1024)
        player = string.rep("p", 64 * 1024)
        ids = {}
        for i = 1, 64 do ids[i] = "QU_player" .. i end
        function save()
            TheNet:SerializeWorldSession(world, "BENCH", nil, nil, "")
            for i = 1, #ids do TheNet:SerializeUserSession(ids[i], player, true, nil, "") end
        end
    )lua");
    // Each save rewrites the same snapshot, as a server does between two advances of the counter.
    for (auto _ : state) server.Run("save()");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1024 + kPlayers * 64) * 1024);
}
BENCHMARK(BM_SaveWorldAndPlayers)->Unit(benchmark::kMillisecond)->UseRealTime();

// Plain writes without syncing: the setup should leave no journal work behind for the timed part.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) std::abort();
}

void BM_TruncateFiftySnapshotsOfSixtyFourPlayers(benchmark::State& state) {
    Server& server = TheServer();
    const std::string session = server.Save() + "session/TRUNC";
    const std::string content(256, 's');
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(session);
        std::filesystem::create_directories(session);
        for (uint32_t n = 1; n <= kSnapshots; ++n) WriteFile(SnapshotPath(session, n), content);
        for (int p = 0; p < kPlayers; ++p) {
            const std::string player = session + "/QU_player" + std::to_string(p) + "_";
            std::filesystem::create_directories(player);
            for (uint32_t n = 2; n <= kSnapshots; ++n) WriteFile(SnapshotPath(player, n), content);
        }
        server.Net().GetSnapshotCounter().SetCurrent(kSnapshots);
        state.ResumeTiming();
        server.Run("TheNet:TruncateSnapshots('TRUNC', 0)");
    }
}
BENCHMARK(BM_TruncateFiftySnapshotsOfSixtyFourPlayers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
