// A user joining a world of 5,000 small entities that stand round its figure: what the host's
// passes spend on constructing them. Whole: one pass constructs them all in one frame, as a host
// without a link to pace does (the passes of the replication benchmarks). Paced: the passes give
// them through the host's link in pieces, nearest first, one once the user acknowledged the last;
// the user is on this machine, or behind a line of 30 KB a second. The time is that of the passes
// alone (the join's wall time is the line's); counters: the passes that gave a piece, what one of
// them cost on average and at most, and the passes in all (those waiting for a piece cost a look
// at the link, as an idle pass does).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bench/bench_replica.h"
#include "bench/bench_support.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/replication/networkreplicamanager.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "tests/support/placed_entity.h"
#include "tests/transport/delay_relay.h"
#include "transport/rakpeer.h"

namespace {

constexpr int kEntities = 5000;

// An entity of the world: a component replica of an entity standing at its place, with an update
// of twelve bytes that it reports when it changes.
class Thing : public cComponent, public benchsupport::StandingReplica {
public:
    Thing(float x, float z) : mBody(x, z) {
        mReportsScopeChanges = true;
        mReportsUpdateChanges = true;
        mEntity = &mBody.entity;
    }
    uint32_t ComponentID() const override { return 0; }
    const char* GetName() const override { return "Thing"; }

private:
    testsupport::PlacedEntity mBody;
};

// The host, its world in a disc round the origin, and the user's figure at the origin; with a
// link (linked), the host hosts on this machine and the user's peer joins it (through a line of
// the rate given, when not 0); without, the frames are only counted.
struct Join {
    benchsupport::TempDir root{"pacing-bench"};
    Logger logger;
    std::unique_ptr<cNetworkManager> net;
    std::vector<std::unique_ptr<Thing>> world;
    testsupport::PlacedEntity figure{0.0f, 0.0f};
    RakNet::RakPeer user;
    std::optional<peertest::DelayRelay> line;
    RakNet::RakNetGUID guid{100};
    int slot = 0;

    Join(bool linked, uint32_t lineRate) {
        logger.SetStdoutEnabled(false);
        SetLogger(&logger);
        PersistentStorage::SetStorageRoot(root.Path());
        NetworkCommandLine command;
        command.port = 0;
        command.bindAddress = "127.0.0.1";
        net = std::make_unique<cNetworkManager>(command);
        if (linked) {
            if (!net->StartServer()) std::abort();
            unsigned short port = net->GetPeer()->GetMyBoundAddress().GetPort();
            if (lineRate != 0) {
                line.emplace(port, peertest::LineShape{std::chrono::milliseconds(25), lineRate, 64 * 1024});
                port = line->Port();
            }
            RakNet::SocketDescriptor socket(0, "127.0.0.1");
            user.Startup(1, &socket, 1);
            user.Connect("127.0.0.1", port, nullptr, 0);
            while (net->GetPeer()->NumberOfConnections() == 0) {
                net->Update(0.01);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            guid = user.GetMyGUID();
        } else {
            net->SetRoles(true, false);
            net->SetMyGUID(1);
            net->GetReplicaManager().SetSender([](cNetworkConnection&, const RakNet::BitStream&) {});
        }
        cNetworkClientObject2& client = net->AssignClientSlot(std::make_unique<cNetworkClientObject2>(guid));
        client.MarkAuthenticated();
        client.SetPlayerEntity(&figure.entity);
        slot = std::countr_zero(client.GetClientSlotBit());
        net->GetReplicaManager().PushConnection(
            net->GetPeer() ? net->GetPeer()->GetSystemAddressFromGuid(guid) : RakNet::UNASSIGNED_SYSTEM_ADDRESS, guid);
        for (int i = 0; i < kEntities; ++i) {
            const float r = 28.0f * std::sqrt((static_cast<float>(i) + 0.5f) / kEntities);
            const float angle = static_cast<float>(i) * 2.39996323f;
            world.push_back(std::make_unique<Thing>(r * std::cos(angle), r * std::sin(angle)));
            net->GetReplicaManager().Reference(world.back().get(), ~uint64_t{0});
        }
    }
    ~Join() {
        if (cNetworkClientObject2* client = net->GetClientObjectByGUID(guid)) client->SetPlayerEntity(nullptr);
        world.clear();
        net->ShutdownNetwork(false);
        net.reset();
        user.Shutdown(0);
        line.reset();
        SetLogger(nullptr);
        PersistentStorage::ResetState();
    }
    bool Done() { return net->GetReplicaManager().Pending(slot).empty(); }
};

void BM_JoinWhole(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto join = std::make_unique<Join>(false, 0);
        state.ResumeTiming();
        join->net->GetReplicaManager().RunPass();
        state.PauseTiming();
        if (!join->Done()) std::abort();
        join.reset();
        state.ResumeTiming();
    }
}

void JoinPaced(benchmark::State& state, uint32_t lineRate) {
    using Clock = std::chrono::steady_clock;
    double piecePasses = 0, pieceSeconds = 0, worst = 0, passes = 0;
    for (auto _ : state) {
        Join join(true, lineRate);
        cNetworkReplicaManager& rm = join.net->GetReplicaManager();
        double seconds = 0;
        while (!join.Done()) {
            const size_t pending = rm.Pending(join.slot).size();
            const Clock::time_point start = Clock::now();
            rm.RunPass();
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            seconds += took;
            ++passes;
            if (rm.Pending(join.slot).size() != pending) {
                ++piecePasses;
                pieceSeconds += took;
                worst = std::max(worst, took);
            }
            // The user reads what comes, as a player does between the host's passes.
            while (RakNet::Packet* packet = join.user.Receive()) join.user.DeallocatePacket(packet);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        state.SetIterationTime(seconds);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["piece_passes"] = piecePasses / iterations;
    state.counters["piece_pass_us"] = piecePasses ? 1e6 * pieceSeconds / piecePasses : 0.0;
    state.counters["worst_pass_us"] = 1e6 * worst;
    state.counters["passes"] = passes / iterations;
}

void BM_JoinPacedOnThisMachine(benchmark::State& state) { JoinPaced(state, 0); }
void BM_JoinPacedAt30KBs(benchmark::State& state) { JoinPaced(state, 30000); }

BENCHMARK(BM_JoinWhole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JoinPacedOnThisMachine)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_JoinPacedAt30KBs)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(2);

}  // namespace
