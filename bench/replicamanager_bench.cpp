// The host's replication pass: 5,000 replicated objects, 16 connected users, 10 % of the objects
// changed each pass (their 96-bit update goes to every user), against the pass in which nothing
// changed (the ratio shows what the pass costs beyond the updates it sends). Bytes per client
// and pass are the frame bytes one user receives. Each pass is measured twice: with objects that
// the pass has to ask every time, and with objects that report their changes (the manager then
// leaves an unchanged one alone). The same two passes run over the game's own entities: 5,000
// entities with their Network and Transform components, 10 % of them moved each pass.
//
// And tearing the world down: 5,000 objects held by 16 users, destroyed one by one.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_replica.h"
#include "bench/host_bench_support.h"
#include "bench/peer_traffic.h"
#include "game/components/networkcomponent.h"
#include "game/components/transformcomponent.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/replication/networkreplicamanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "transport/rakpeer.h"

namespace {

constexpr int kObjects = 5000;
constexpr int kUsers = 16;

class BenchReplica : public benchsupport::StandingReplica {
public:
    bool dirty = false;

    explicit BenchReplica(bool reportsChanges) {
        mReportsScopeChanges = reportsChanges;
        mReportsUpdateChanges = reportsChanges;
    }
    void MarkDirty() {
        dirty = true;
        ReportChanged();
    }
    void OnUserReplicaPreSerializeTick() override { dirty = false; }

protected:
    bool Changed() const override { return dirty; }
};

// The users connected to the host, their objects set up (and ready for entities).
void AddUsers(cNetworkManager& net, bool ready) {
    for (int user = 0; user < kUsers; ++user) benchsupport::AddUser(net, user, ready);
}

// A host with its users connected and every object constructed at each of them.
struct World {
    benchsupport::TempDir root{"replication-bench"};
    std::unique_ptr<cNetworkManager> net;
    std::vector<std::unique_ptr<BenchReplica>> objects;
    size_t bytes = 0;

    explicit World(bool reportsChanges) {
        PersistentStorage::SetStorageRoot(root.Path());
        net = std::make_unique<cNetworkManager>();
        net->SetRoles(true, false);
        net->SetMyGUID(1);
        cNetworkReplicaManager& rm = net->GetReplicaManager();
        rm.SetSender(
            [this](cNetworkConnection&, const RakNet::BitStream& frame) { bytes += frame.GetNumberOfBytesUsed(); });
        AddUsers(*net, false);
        for (int i = 0; i < kObjects; ++i) {
            objects.push_back(std::make_unique<BenchReplica>(reportsChanges));
            rm.Reference(objects.back().get(), ~uint64_t{0});
        }
        rm.RunPass();
        rm.RunPass();
    }
    ~World() {
        objects.clear();
        net.reset();
        PersistentStorage::ResetState();
    }
};

void Pass(benchmark::State& state, int dirtyPercent, bool reportsChanges) {
    World world(reportsChanges);
    cNetworkReplicaManager& rm = world.net->GetReplicaManager();
    const int dirty = kObjects * dirtyPercent / 100;
    size_t next = 0;
    world.bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < dirty; ++i) world.objects[next++ % kObjects]->MarkDirty();
        rm.RunPass();
    }
    state.counters["bytes_per_client"] =
        static_cast<double>(world.bytes) / static_cast<double>(state.iterations()) / kUsers;
}

void BM_PassTenPercentChanged(benchmark::State& state) { Pass(state, 10, false); }
void BM_PassNothingChanged(benchmark::State& state) { Pass(state, 0, false); }
void BM_PassTenPercentChangedReporting(benchmark::State& state) { Pass(state, 10, true); }
void BM_PassNothingChangedReporting(benchmark::State& state) { Pass(state, 0, true); }

// A host simulation whose entities are constructed at every user.
struct EntityWorld : benchsupport::HostSimulation {
    std::vector<Entity*> entities;

    EntityWorld() : HostSimulation("entity-replication-bench") {
        cEntityManager& manager = *sim->GetEntityManager();
        manager.GetFactory().RegisterPool<cNetworkComponent>(kObjects);
        manager.GetFactory().RegisterPool<TransformComponent>(kObjects);
        cNetworkReplicaManager& rm = net.GetReplicaManager();
        AddUsers(net, true);
        for (int i = 0; i < kObjects; ++i) {
            Entity* e = manager.CreateEntity();
            e->SetPrefabName("thing");
            manager.AddComponent<cNetworkComponent>(e);
            manager.AddComponent<TransformComponent>(e)->SetPosition({float(i % 100), 0.0f, float(i / 100)});
            net.ReferenceReplica(e);
            entities.push_back(e);
        }
        rm.RunPass();
        rm.RunPass();
    }
};

void EntityPass(benchmark::State& state, int movedPercent) {
    EntityWorld world;
    cNetworkReplicaManager& rm = world.net.GetReplicaManager();
    const int moved = kObjects * movedPercent / 100;
    size_t next = 0;
    float step = 0.0f;
    world.bytes = 0;
    for (auto _ : state) {
        step += 0.25f;
        for (int i = 0; i < moved; ++i) {
            Entity* e = world.entities[next++ % kObjects];
            e->GetComponent<TransformComponent>()->SetPosition({step, 0.0f, float(i)});
        }
        rm.RunPass();
    }
    state.counters["bytes_per_client"] =
        static_cast<double>(world.bytes) / static_cast<double>(state.iterations()) / kUsers;
}

void BM_PassNothingChangedEntities(benchmark::State& state) { EntityPass(state, 0); }
void BM_PassTenPercentMovedEntities(benchmark::State& state) { EntityPass(state, 10); }

// What a pass through a peer adds for 16 users: a look at what waits for each user's link (the
// pass gives nothing new to a link that still holds what it was sent), with the links idle and
// with each user sent a frame of 1 KB after every look, as a pass does (a fixed count of passes:
// the time spent sending is not counted, and would otherwise pile up frames without end).
void LinkLooks(benchmark::State& state, bool sending) {
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    RakNet::RakPeer host;
    host.Startup(kUsers, &socket, 1);
    host.SetMaximumIncomingConnections(kUsers);
    std::vector<std::unique_ptr<RakNet::RakPeer>> users;
    std::vector<RakNet::RakNetGUID> guids;
    for (int user = 0; user < kUsers; ++user) {
        users.push_back(std::make_unique<RakNet::RakPeer>());
        users.back()->Startup(1, &socket, 1);
        users.back()->Connect("127.0.0.1", host.GetMyBoundAddress().GetPort(), nullptr, 0);
        RakNet::RakNetGUID guid;
        benchpeers::WaitFor(host, RakNet::ID_NEW_INCOMING_CONNECTION, &guid);
        guids.push_back(guid);
    }
    std::vector<char> frame(1024, 'f');
    frame[0] = static_cast<char>(RakNet::ID_USER_PACKET_ENUM);
    uint64_t waiting = 0;
    for (auto _ : state) {
        for (const RakNet::RakNetGUID& guid : guids)
            waiting += host.GetSendBacklog(RakNet::AddressOrGUID(guid)).value_or(RakNet::RakPeer::SendBacklog{}).waiting;
        if (!sending) continue;
        // The pass's frames, and the users reading them as players do between passes.
        state.PauseTiming();
        for (const RakNet::RakNetGUID& guid : guids)
            host.Send(frame.data(), static_cast<int>(frame.size()), RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0,
                      RakNet::AddressOrGUID(guid), false);
        for (auto& user : users)
            while (RakNet::Packet* p = user->Receive()) user->DeallocatePacket(p);
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(waiting);
    for (auto& user : users) user->Shutdown(0);
    host.Shutdown(0);
}

void BM_LinkLooksIdle(benchmark::State& state) { LinkLooks(state, false); }
void BM_LinkLooksSending(benchmark::State& state) { LinkLooks(state, true); }

// Every object destroyed, in the order they were made, while all 16 users hold them.
void BM_TearDownHeldObjects(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<World>(false);
        state.ResumeTiming();
        world->objects.clear();
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_PassTenPercentChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassNothingChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassTenPercentChangedReporting)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassNothingChangedReporting)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassNothingChangedEntities)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassTenPercentMovedEntities)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkLooksIdle)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LinkLooksSending)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(3000);
BENCHMARK(BM_TearDownHeldObjects)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
