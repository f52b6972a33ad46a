// The host's replication pass against the plain rules: a mixed world (entities that move, fall
// asleep and wake, go out of range of players and come back, take parents and platforms, go into
// limbo, are classified to one user, are made and destroyed; players who join, walk about and
// leave) runs pass after pass, and every frame each user is sent must be the frame the plain pass
// gives, which asks every awake replica not constructed at a user whether to construct it, every
// constructed one whether to destroy it and every held one for its update, every pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "component_sides.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/replication/networkreplicamanager.h"
#include "transport/bitstream.h"
#include "transport/messageidentifiers.h"

namespace componenttest {
namespace {

using RakNet::BitStream;
using RakNet::Replica3;
using testsupport::Bits;

constexpr uint64_t kHost = 1;

void WriteId(BitStream& out, RakNet::NetworkID id) {
    out.WriteBitsFromIntegerRange<uint32_t>(static_cast<uint32_t>(id & 0xFFFFFF), 0, 0xFFFFFF);
}

std::string Notice(uint8_t id) {
    BitStream out;
    out.Write(id);
    return Bits(out);
}

// The plain pass, on the host's own replicas and connections. It keeps its own record of what
// each user holds; what it asks the replicas is what the rules ask, so it runs before the
// replica manager's pass of the same world, and the replicas it serialized get their end-of-tick
// call after that pass.
class PlainPass {
public:
    // What each user is sent in this pass, message by message.
    std::map<uint64_t, std::vector<std::string>> Run(cNetworkManager& net, std::vector<Replica3*> replicas) {
        ++mPass;
        mSerialized.clear();
        std::sort(replicas.begin(), replicas.end());
        std::map<uint64_t, std::vector<std::string>> sent;
        std::map<uint64_t, BitStream> frames;
        const auto& connections = net.GetReplicaManager().GetConnections();
        for (const auto& connection : connections) {
            const uint64_t guid = connection->GetRakNetGUID().g;
            User& user = mUsers[guid];
            if (user.owesDownload) sent[guid].push_back(Notice(RakNet::ID_REPLICA_MANAGER_DOWNLOAD_STARTED));
            const cNetworkClientObject2* client = net.GetClientObjectByGUID(connection->GetRakNetGUID());
            if (!client || client->GetClientSlotBit() == 0) continue;
            const int slot = std::countr_zero(client->GetClientSlotBit());
            std::set<Replica3*>& constructed = mConstructed[slot];
            std::vector<Replica3*> create, destroy;
            for (Replica3* replica : replicas) {
                if ((replica->mReportedSleepMask & client->GetClientSlotBit()) || constructed.count(replica) ||
                    replica->IsReplicaRetired())
                    continue;
                if (replica->QueryConstruction(connection.get()) == RakNet::RM3CS_SEND_CONSTRUCTION)
                    create.push_back(replica);
            }
            constructed.insert(create.begin(), create.end());
            for (Replica3* replica : constructed)
                if (replica->QueryDestruction(connection.get()) == RakNet::RM3DS_SEND_DESTRUCTION)
                    destroy.push_back(replica);
            for (Replica3* replica : destroy) constructed.erase(replica);
            if (create.empty() && destroy.empty()) continue;
            BitStream& out = frames[guid];
            out.Write(static_cast<uint8_t>(ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE));
            for (size_t count : {create.size(), destroy.size()}) {
                out.Write(count != 0);
                if (count != 0) WriteCount(out, static_cast<uint32_t>(count));
            }
            for (Replica3* replica : create) {
                WriteId(out, replica->GetNetworkID());
                out.Write(true);
                BitStream data;
                data.Write(RakNet::RakNetGUID(kHost));
                replica->WriteAllocationID(connection.get(), &data);
                replica->SerializeConstruction(&data, connection.get());
                WriteCount(out, data.GetNumberOfBitsUsed());
                out.Write(data);
            }
            for (Replica3* replica : destroy) {
                WriteId(out, replica->GetNetworkID());
                out.Write(RakNet::RakNetGUID(kHost));
                std::erase_if(user.held, [replica](const Held& held) { return held.replica == replica; });
            }
            for (Replica3* replica : create) {
                user.held.emplace_back().replica = replica;
                Serialize(*connection, user.held.back(), out);
            }
        }
        for (const auto& connection : connections) {
            const uint64_t guid = connection->GetRakNetGUID().g;
            for (Held& held : mUsers[guid].held)
                if (!held.dropped && held.lastSerialized != mPass) Serialize(*connection, held, frames[guid]);
        }
        for (const auto& connection : connections) {
            const uint64_t guid = connection->GetRakNetGUID().g;
            User& user = mUsers[guid];
            if (frames[guid].GetNumberOfBitsUsed() > 0) sent[guid].push_back(Bits(frames[guid]));
            if (user.destroyed.GetNumberOfBitsUsed() > 0) sent[guid].push_back(Bits(user.destroyed));
            user.destroyed.Reset();
            if (user.owesDownload) sent[guid].push_back(Notice(RakNet::ID_REPLICA_MANAGER_DOWNLOAD_COMPLETE));
            user.owesDownload = false;
        }
        return sent;
    }
    // After the replica manager's pass: the end of the tick for whatever this pass serialized.
    void EndTick() {
        for (Replica3* replica : mSerialized) replica->OnUserReplicaPreSerializeTick();
    }
    // The replica is about to go: each user holding it hears of it with the next pass.
    void Destroyed(Replica3* replica) {
        for (auto& [guid, user] : mUsers) {
            const auto held = std::find_if(user.held.begin(), user.held.end(),
                                           [replica](const Held& entry) { return entry.replica == replica; });
            if (held == user.held.end()) continue;
            user.held.erase(held);
            if (user.destroyed.GetNumberOfBitsUsed() == 0)
                user.destroyed.Write(static_cast<uint8_t>(ID_GLR_REPLICA_MANAGER_DESTRUCTION));
            WriteId(user.destroyed, replica->GetNetworkID());
            user.destroyed.Write(RakNet::RakNetGUID(kHost));
        }
        for (auto& [slot, constructed] : mConstructed) constructed.erase(replica);
    }
    // The user's connection is gone, and its slot is free again.
    void Left(uint64_t guid, int slot) {
        mUsers.erase(guid);
        mConstructed.erase(slot);
    }

private:
    struct Held {
        Replica3* replica = nullptr;
        bool dropped = false;
        uint32_t lastSerialized = 0;  // a pass, 0 for never
        bool hasLastSent = false;
        std::string lastSent;
    };
    struct User {
        std::vector<Held> held;  // in the order they came
        bool owesDownload = true;
        BitStream destroyed;
    };

    void Serialize(cNetworkConnection& connection, Held& held, BitStream& frame) {
        Replica3* replica = held.replica;
        mSerialized.insert(replica);
        const RakNet::RM3QuerySerializationResult query = replica->QuerySerialization(&connection);
        if (query == RakNet::RM3QSR_NEVER_CALL_SERIALIZE) held.dropped = true;
        if (query != RakNet::RM3QSR_CALL_SERIALIZE) return;
        RakNet::SerializeParameters parameters;
        parameters.destinationConnection = &connection;
        parameters.whenLastSerialized = held.lastSerialized;
        parameters.curTime = mPass;
        const RakNet::RM3SerializationResult result = replica->Serialize(&parameters);
        const BitStream& state = parameters.outputBitstream[0];
        const std::string bits = Bits(state);
        switch (result) {
            case RakNet::RM3SR_DO_NOT_SERIALIZE:
                return;
            case RakNet::RM3SR_NEVER_SERIALIZE_FOR_THIS_CONNECTION:
                held.dropped = true;
                return;
            case RakNet::RM3SR_BROADCAST_IDENTICALLY:
            case RakNet::RM3SR_SERIALIZED_UNIQUELY:
            case RakNet::RM3SR_SERIALIZED_ALWAYS_IDENTICALLY:
                // Sent when it differs from what the user has (always for the last).
                if (held.hasLastSent && held.lastSent == bits && result != RakNet::RM3SR_SERIALIZED_ALWAYS_IDENTICALLY)
                    return;
                held.hasLastSent = true;
                held.lastSent = bits;
                break;
            default:
                break;
        }
        if (frame.GetNumberOfBitsUsed() == 0) frame.Write(static_cast<uint8_t>(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE));
        cNetworkReplicaManager::WriteRecordHeader(frame, replica->GetNetworkID(), state.GetNumberOfBitsUsed());
        frame.Write(BitStream::ReadOnlyView(state.GetData(), state.GetNumberOfBitsUsed()));
        held.lastSerialized = mPass;
    }

    uint32_t mPass = 0;
    std::map<uint64_t, User> mUsers;
    std::map<int, std::set<Replica3*>> mConstructed;
    std::set<Replica3*> mSerialized;
};

class ReplicationModelTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        server.net.SetSimulation(server.sim.get());
        server.net.SetMyGUID(kHost);
        rm().SetSender([this](cNetworkConnection& to, const BitStream& frame) {
            sent[to.GetRakNetGUID().g].push_back(Bits(frame));
        });
    }
    void TearDown() override {
        rm().Clear();
        server.net.SetSimulation(nullptr);
        SidesTest::TearDown();
    }
    cNetworkReplicaManager& rm() { return server.net.GetReplicaManager(); }
    float Uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(rng); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }
    template <class T>
    T& Pick(std::vector<T>& from) {
        return from[rng() % from.size()];
    }

    Entity* MakeEntity(const char* prefab = "thing") {
        Entity* e = server.Make(true, prefab);
        Side::T(e).SetPosition({Uniform(-150.0f, 150.0f), 0.0f, Uniform(-150.0f, 150.0f)});
        server.net.ReferenceReplica(e);
        return e;
    }
    void Join() {
        const uint64_t guid = nextGuid++;
        auto made = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(guid));
        made->SetUserID("OU_" + std::to_string(guid));
        made->SetNetID(NetID());
        made->SetName("player " + std::to_string(guid));
        made->SetServerAdmin(false);
        made->SetLANClient(true);
        made->SetMigratingIn(false);
        made->MarkAuthenticated();
        cNetworkClientObject2& client = server.net.AssignClientSlot(std::move(made));
        rm().PushConnection(RakNet::UNASSIGNED_SYSTEM_ADDRESS, RakNet::RakNetGUID(guid));
        Entity* player = MakeEntity("player");
        Side::T(player).SetPosition({Uniform(-90.0f, 90.0f), 0.0f, Uniform(-90.0f, 90.0f)});
        client.SetPlayerEntity(player);
        players[guid] = player;
        // Some take a pass or two before they are ready for entities.
        if (Chance(0.7)) client.MarkReadyAndJoined();
    }
    void Leave(uint64_t guid) {
        const cNetworkClientObject2* client = server.net.GetClientObjectByGUID(RakNet::RakNetGUID(guid));
        plain.Left(guid, std::countr_zero(client->GetClientSlotBit()));
        plain.Destroyed(const_cast<cNetworkClientObject2*>(client));
        rm().PopConnection(RakNet::RakNetGUID(guid));
        // Its figure stays in the world.
        entities.push_back(players[guid]);
        players.erase(guid);
    }
    // Retired now; destroyed at the next flush (one at a time, so that the order is known).
    void Retire(Entity* e) {
        std::erase(entities, e);
        std::erase(roots, e);
        e->Retire();
        retired = e;
    }
    void Flush() {
        if (retired) plain.Destroyed(&Side::N(retired));
        retired = nullptr;
        server.manager().Flush();
    }
    std::vector<Replica3*> Replicas() {
        std::vector<Replica3*> all;
        for (Entity* e : entities) all.push_back(&Side::N(e));
        for (const auto& [guid, player] : players) all.push_back(&Side::N(player));
        if (retired) all.push_back(&Side::N(retired));
        for (const auto& [guid, client] : server.net.GetClientObjects()) all.push_back(client.get());
        return all;
    }
    // Between passes: a few of every kind of change.
    void Change() {
        if (retired) Flush();
        if (Chance(0.3)) {
            entities.push_back(MakeEntity());
            roots.push_back(entities.back());
        }
        if (Chance(0.15) && players.size() < 6) Join();
        if (Chance(0.1) && players.size() > 1) Leave(std::next(players.begin(), rng() % players.size())->first);
        server.manager().Flush();
        for (auto& [guid, player] : players) {
            cNetworkClientObject2* client = server.net.GetClientObjectByGUID(RakNet::RakNetGUID(guid));
            if (!client->IsReady() && Chance(0.5)) client->MarkReadyAndJoined();
        }
        for (int i = 0; i < 3 && !entities.empty(); ++i) {
            Entity* e = Pick(entities);
            switch (rng() % 6) {
                case 0:
                    e->SetInLimbo(!e->IsInLimbo());
                    break;
                case 1: {
                    const uint64_t target = players.empty() || Chance(0.5) ? RakNet::UNASSIGNED_RAKNET_GUID.g
                                                                           : std::next(players.begin(), rng() % players.size())->first;
                    Side::N(e).SetClassifiedTarget(RakNet::RakNetGUID(target));
                    break;
                }
                case 2:
                case 3: {
                    // Under a root entity (never one under another), or back on its own.
                    if (e->GetParent() || e->GetPlatform()) {
                        e->SetParent(nullptr, false);
                        e->SetPlatform(nullptr);
                        roots.push_back(e);
                        break;
                    }
                    if (!e->GetChildren().empty() || !e->GetRiders().empty()) break;
                    std::erase(roots, e);
                    Entity* holder = roots.empty() ? nullptr : Pick(roots);
                    if (!holder || holder == e) {
                        roots.push_back(e);
                        break;
                    }
                    if (Chance(0.5))
                        e->SetParent(holder, false);
                    else
                        e->SetPlatform(holder);
                    break;
                }
                default:
                    server.manager().SetEntitySleeping(e, !e->IsSleeping());
                    break;
            }
        }
        // A childless entity that holds nothing goes: retired now, destroyed after the pass.
        if (Chance(0.25) && !entities.empty()) {
            Entity* e = Pick(entities);
            if (e->GetChildren().empty() && e->GetRiders().empty()) Retire(e);
        }
    }
    // A tick: some entities and every player move, and the sleep check runs.
    void Tick() {
        for (Entity* e : entities)
            if (!e->GetParent() && Chance(0.15))
                Side::T(e).SetPosition(e->GetWorldPosition() + Vector3(Uniform(-3.0f, 3.0f), 0.0f, Uniform(-3.0f, 3.0f)));
        for (auto& [guid, player] : players)
            Side::T(player).SetPosition(player->GetWorldPosition() + Vector3(Uniform(-6.0f, 6.0f), 0.0f, Uniform(-6.0f, 6.0f)));
        server.manager().CheckSleepers();
    }

    std::mt19937 rng{125};
    PlainPass plain;
    std::vector<Entity*> entities;
    std::vector<Entity*> roots;
    std::map<uint64_t, Entity*> players;
    Entity* retired = nullptr;
    uint64_t nextGuid = 100;
    std::map<uint64_t, std::vector<std::string>> sent;
};

TEST_F(ReplicationModelTest, EveryUserIsSentWhatThePlainPassSends) {
    for (int i = 0; i < 120; ++i) {
        entities.push_back(MakeEntity());
        roots.push_back(entities.back());
    }
    for (int i = 0; i < 4; ++i) Join();
    server.manager().Flush();
    size_t constructions = 0, destructions = 0, updates = 0;
    for (int pass = 0; pass < 80; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        if (pass % 4 == 3) {
            // A lone change of one entity's standing since the last pass: the walks that read
            // only what reported must not miss a single report.
            Entity* e = Pick(entities);
            e->SetInLimbo(!e->IsInLimbo());
        } else {
            Change();
            Tick();
            Tick();
        }
        const std::map<uint64_t, std::vector<std::string>> expected = plain.Run(server.net, Replicas());
        sent.clear();
        rm().RunPass();
        plain.EndTick();
        for (const auto& [guid, frames] : expected) {
            SCOPED_TRACE("user " + std::to_string(guid));
            ASSERT_EQ(sent[guid], frames);
            for (const std::string& frame : frames) {
                const std::string id = frame.substr(0, 8);
                constructions += id == testsupport::Field(ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE, 8);
                destructions += id == testsupport::Field(ID_GLR_REPLICA_MANAGER_DESTRUCTION, 8);
                updates += id == testsupport::Field(ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE, 8);
            }
        }
        for (const auto& [guid, frames] : sent) EXPECT_TRUE(expected.count(guid)) << guid;
    }
    // The world went through what it was made for.
    EXPECT_GT(constructions, 50u);
    EXPECT_GT(destructions, 5u);
    EXPECT_GT(updates, 100u);
}

}  // namespace
}  // namespace componenttest
