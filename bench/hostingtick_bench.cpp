// A dedicated server's frame with 64 client objects in game, online over a started game server of
// the local store: each Update runs the hosting tick (the lobby step and what the store is told of
// the server and its 64 players), against the same server whose online flag is taken away after
// its start, so that its frames run everything else (the store's peer-to-peer socket included)
// but not the tick.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_support.h"
#include "networklib/web/accountclient.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "platform/store/gameserver.h"
#include "simlib/httpclient.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"

namespace {

constexpr int kClients = 64;

struct OnlineServer {
    benchsupport::TempDir root{"hostingtick-bench"};
    std::unique_ptr<StoreGameServer> store = std::make_unique<StoreGameServer>();
    std::unique_ptr<cNetworkManager> net;

    explicit OnlineServer(bool tick) {
        SetProcessFlavour(ProcessFlavour::DedicatedServer);
        PersistentStorage::SetStorageRoot(root.Path());
        std::filesystem::create_directories(root.Sub("registry"));
        const std::string settings = root.Sub("gameserver.ini");
        std::ofstream(settings) << "[GAMESERVER]\nregistry = " << root.Sub("registry") << "\n";
        ::setenv(StoreGameServer::kSettingsVariable, settings.c_str(), 1);
        for (uint16_t port = 41000; port < 41100 && !store->IsStarted(); ++port) store->Init(0, 0, 0, port, 2, "1");
        ::unsetenv(StoreGameServer::kSettingsVariable);
        store->LogOnAnonymous();
        store->RunCallbacks();
        if (!store->BLoggedOn()) std::abort();

        GetAccountClient().SetLoggedIn("QU_bench", "bench-token");
        NetworkCommandLine line;
        line.port = 0;
        line.bindAddress = "127.0.0.1";
        line.players = kClients;
        net = std::make_unique<cNetworkManager>(line);
        cNetworkManager::SetInstance(net.get());
        // An online host asks its gateway for a port mapping: here there is none.
        net->GetPortMapper().SetDiscovery([](int) -> UPNPDev* { return nullptr; });
        net->GetPunchthrough().SetGameServer(store.get());
        net->SetOnlineMode(true);
        if (!net->StartServer() || !net->IsOnline()) std::abort();
        for (uint64_t i = 1; i <= kClients; ++i) {
            auto client = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(1000 + i));
            NetID netId;
            netId.FromSteamID(76561190000000000ull + i);
            client->SetNetID(netId);
            client->SetName("player " + std::to_string(i));
            client->SetUserID("OU_" + std::to_string(76561190000000000ull + i));
            client->MarkAuthenticated();
            net->AssignClientSlot(std::move(client));
        }
        net->NotifyLoadingState(cNetworkManager::kLoading, "", nullptr);
        net->DoneLoadingMap();
        net->NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
        // The first frames write the lobby row (which fails: no web client runs here) and tell the
        // store everything; from then on the frames are the server's steady state.
        for (int frame = 0; frame < 3; ++frame) {
            net->Update(1.0 / 60.0);
            GetHttpClient().Update();
        }
        net->SetOnline(tick);
    }
    ~OnlineServer() {
        net.reset();
        store.reset();
        GetAccountClient().LogOut();
        PersistentStorage::ResetState();
        SetProcessFlavour(ProcessFlavour::Client);
    }
};

// Argument 1: with the hosting tick; 0: without.
void BM_DedicatedServerUpdateWith64Clients(benchmark::State& state) {
    const bool tick = state.range(0) != 0;
    OnlineServer server(tick);
    for (auto _ : state) server.net->Update(1.0 / 60.0);
    if (server.store->GetDetails().players.size() != kClients) state.SkipWithError("players not told");
    state.SetLabel(tick ? "hosting tick" : "no tick");
}
BENCHMARK(BM_DedicatedServerUpdateWith64Clients)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
