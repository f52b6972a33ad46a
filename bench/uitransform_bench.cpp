// What the interface and the cluster's player list cost per change: re-placing a 1000-entity
// interface tree on a window resize against the matrix products alone that it needs, and the
// ShardClient's delta of a 200-user cluster with one user changed against writing that one listing.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "game/components/shardclientcomponent.h"
#include "game/components/uitransformcomponent.h"
#include "gamelib/game.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "tests/game/playing_game.h"
#include "transport/bitstream.h"
#include "util/event.h"

namespace {

// A root, 10 panels under it and 989 items below the panels, parent-relative but for the root.
class InterfaceTree {
public:
    static constexpr int kPanels = 10;
    static constexpr int kEntities = 1000;

    InterfaceTree() {
        mLogger.SetStdoutEnabled(false);
        SetLogger(&mLogger);
        mGame.SetWindowSize(1280, 720);
        mSim = std::make_unique<Simulation>(&mGame);
        cEntityManager& manager = *mSim->GetEntityManager();
        manager.GetFactory().RegisterPool<UITransformComponent>(kEntities);
        Entity* root = manager.CreateEntity();
        mRoot = manager.AddComponent<UITransformComponent>(root);
        mRoot->SetScaleMode(2);
        std::vector<Entity*> panels;
        for (int i = 1; i < kEntities; ++i) {
            Entity* e = manager.CreateEntity();
            e->SetParent(i <= kPanels ? root : panels[i % kPanels], false);
            if (i <= kPanels) panels.push_back(e);
            auto* ui = manager.AddComponent<UITransformComponent>(e);
            ui->SetPosition({static_cast<float>(i % 37), static_cast<float>(i % 23), 0.0f});
            ui->SetRotation(static_cast<float>(i % 90));
        }
    }
    ~InterfaceTree() {
        mSim.reset();
        SetLogger(nullptr);
    }

    // The root re-places the whole tree.
    void Resize(int step) {
        mGame.SetWindowSize(step % 2 ? 1920.0f : 1280.0f, step % 2 ? 1080.0f : 720.0f);
        mRoot->UpdateTransform();
    }
    // The resize event as the game's update sends it: every entity hears it and re-places its
    // own subtree.
    void DispatchResize(int step) {
        mGame.SetWindowSize(step % 2 ? 1920.0f : 1280.0f, step % 2 ? 1080.0f : 720.0f);
        cEvent resized;
        resized.type = UITransformComponent::kInputEventWindowResized;
        mGame.GetEventDispatcher()->Dispatch(resized);
    }

private:
    Logger mLogger;
    PlayingGame mGame;
    std::unique_ptr<Simulation> mSim;
    UITransformComponent* mRoot = nullptr;
};

void BM_UITreeResize(benchmark::State& state) {
    InterfaceTree tree;
    int step = 0;
    for (auto _ : state) tree.Resize(++step);
    state.SetItemsProcessed(state.iterations() * InterfaceTree::kEntities);
}
BENCHMARK(BM_UITreeResize);

void BM_UITreeResizeEvent(benchmark::State& state) {
    InterfaceTree tree;
    int step = 0;
    for (auto _ : state) tree.DispatchResize(++step);
    state.SetItemsProcessed(state.iterations() * InterfaceTree::kEntities);
}
BENCHMARK(BM_UITreeResizeEvent);

// The products one entity's update needs: T x S x R, its inverse, and the world pair.
void BM_UITreeMatrixProductsAlone(benchmark::State& state) {
    std::vector<Matrix4> worlds(InterfaceTree::kEntities), inverses(InterfaceTree::kEntities);
    int step = 0;
    for (auto _ : state) {
        ++step;
        for (int i = 0; i < InterfaceTree::kEntities; ++i) {
            Matrix4 t, s, r, local, localInverse;
            t.MakeTranslationXYZ(static_cast<float>(i % 37 + step % 2), static_cast<float>(i % 23), 0.0f);
            Matrix4ScaleVector(s, {1.5f, 1.5f, 1.5f});
            r.MakeRotationZ(static_cast<float>(i % 90));
            Matrix4Multiply(local, t, s);
            Matrix4Multiply(local, local, r);
            Matrix4::Inverse(localInverse, local);
            if (i == 0) {  // the screen-placed root
                worlds[0] = local;
                inverses[0] = localInverse;
                continue;
            }
            const int parent = i <= InterfaceTree::kPanels ? 0 : i % InterfaceTree::kPanels + 1;
            Matrix4Multiply(worlds[i], worlds[parent], local);
            Matrix4Multiply(inverses[i], localInverse, inverses[parent]);
        }
        benchmark::DoNotOptimize(worlds.data());
        benchmark::DoNotOptimize(inverses.data());
    }
    state.SetItemsProcessed(state.iterations() * InterfaceTree::kEntities);
}
BENCHMARK(BM_UITreeMatrixProductsAlone);

// A server's world with a ShardClient and a cluster of 200 users.
class ClusterList {
public:
    static constexpr int kUsers = 200;

    ClusterList() {
        mLogger.SetStdoutEnabled(false);
        SetLogger(&mLogger);
        mNet.SetRoles(true, false);
        mGame.SetNetworkManager(&mNet);
        mSim = std::make_unique<Simulation>(&mGame);
        cEntityManager& manager = *mSim->GetEntityManager();
        manager.GetFactory().RegisterPool<ShardClientComponent>(1);
        mList = manager.AddComponent<ShardClientComponent>(manager.CreateEntity());
        for (int i = 0; i < kUsers; ++i) Shards().PutUserRecord(Listing(i, 1));
        Shards().PlayerListChanged();
        RakNet::BitStream first;
        mList->Serialize(first, false);
        mList->ClearDirty();
    }
    ~ClusterList() {
        mSim.reset();
        SetLogger(nullptr);
    }

    static cPlayerListingData Listing(int user, uint32_t colour) {
        cPlayerListingData listing("QU_user" + std::to_string(user));
        listing.SetName("player " + std::to_string(user));
        listing.SetPrefab(HashedString("hero"));
        listing.SetColour(colour);
        listing.SetVanityItems({HashedString("cape")});
        return listing;
    }
    cShardManager& Shards() { return mNet.GetShardManager(); }
    ShardClientComponent& List() { return *mList; }

private:
    Logger mLogger;
    cNetworkManager mNet;
    PlayingGame mGame;
    std::unique_ptr<Simulation> mSim;
    ShardClientComponent* mList = nullptr;
};

// The delta once the tick has prepared the list: one record among 200 is written.
void BM_ShardClientDeltaOneOf200(benchmark::State& state) {
    ClusterList cluster;
    cluster.Shards().PutUserRecord(ClusterList::Listing(ClusterList::kUsers / 2, 2));
    cluster.Shards().PlayerListChanged();
    RakNet::BitStream out;
    cluster.List().Prepare();
    for (auto _ : state) {
        out.Reset();
        benchmark::DoNotOptimize(cluster.List().Serialize(out, false));
    }
}
BENCHMARK(BM_ShardClientDeltaOneOf200);

// The same with the tick's preparation: the 200 records brought up to the user table.
void BM_ShardClientPrepareAndDeltaOneOf200(benchmark::State& state) {
    ClusterList cluster;
    uint32_t colour = 2;
    RakNet::BitStream out;
    for (auto _ : state) {
        cluster.Shards().PutUserRecord(ClusterList::Listing(ClusterList::kUsers / 2, ++colour));
        cluster.Shards().PlayerListChanged();
        out.Reset();
        benchmark::DoNotOptimize(cluster.List().Serialize(out, false));
        cluster.List().ClearDirty();
    }
}
BENCHMARK(BM_ShardClientPrepareAndDeltaOneOf200);

// The one changed listing's fields alone.
void BM_ShardClientOneListingSerializeAll(benchmark::State& state) {
    cPlayerListingData listing = ClusterList::Listing(7, 1);
    listing.ClearDirty();
    listing.SetColour(2);
    RakNet::BitStream out;
    for (auto _ : state) {
        out.Reset();
        benchmark::DoNotOptimize(listing.SerializeAll(out, false));
    }
}
BENCHMARK(BM_ShardClientOneListingSerializeAll);

}  // namespace
