// The per-entity cost of a server tick for entities with a Transform, an AnimState and a Network
// component: moving and turning each, advancing its animation, and building its delta update,
// with no AnimState change (its channel empty) and with every tenth figure recoloured (its channel
// written). And what picking a figure costs: the ray against the triangles of its elements, and
// against the frame's box alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "animlib/animmanager.h"
#include "bench_support.h"
#include "game/components/animstatecomponent.h"
#include "game/components/networkcomponent.h"
#include "game/components/transformcomponent.h"
#include "gamelib/game.h"
#include "networklib/manager/networkmanager.h"
#include "renderlib/gamerenderer.h"
#include "simlib/camera.h"
#include "simlib/cameracontroller.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "tests/game/playing_game.h"
#include "tools/animarchive/animarchive.h"

namespace {

constexpr int kEntities = 10000;

class World {
public:
    World() {
        mLogger.SetStdoutEnabled(false);
        SetLogger(&mLogger);
        mNet.SetRoles(true, false);
        mGame.SetNetworkManager(&mNet);
        mSim = std::make_unique<Simulation>(&mGame);
        cEntityManager& manager = *mSim->GetEntityManager();
        manager.GetFactory().RegisterPool<TransformComponent>(kEntities);
        manager.GetFactory().RegisterPool<AnimStateComponent>(kEntities);
        manager.GetFactory().RegisterPool<cNetworkComponent>(kEntities);
        for (int i = 0; i < kEntities; ++i) {
            Entity* e = manager.CreateEntity();
            auto* transform = manager.AddComponent<TransformComponent>(e);
            transform->SetFacingModel(TransformComponent::kFourFaced, false);
            transform->SetPosition({static_cast<float>(i % 100), 0.0f, static_cast<float>(i / 100)});
            manager.AddComponent<AnimStateComponent>(e)->PlayAnimation(HashedString("idle"), true);
            manager.AddComponent<cNetworkComponent>(e);
            e->SetPristine();
            mEntities.push_back(e);
        }
    }
    ~World() { SetLogger(nullptr); }

    // One tick: every entity moves, turns and animates (every tenth also takes another multiply
    // colour when recolouring); then its delta update is built and the tick's dirty state folded
    // away.
    void Tick(int tick, bool recolour) {
        const PackedColour colour = PackedColour::FromUInt32(tick % 2 ? 0xFF8080FFu : 0xFFFFFFFFu);
        for (size_t i = 0; i < mEntities.size(); ++i) {
            Entity* e = mEntities[i];
            auto* transform = static_cast<TransformComponent*>(e->GetTransformComponent());
            transform->OffsetPosition({0.1f, 0.0f, 0.0f});
            transform->SetRotation(static_cast<float>(tick % 360), true, true);
            auto* anim = static_cast<AnimStateComponent*>(e->GetAnimStateComponent());
            anim->Update(1.0f / 30.0f);
            if (recolour && i % 10 == 0) anim->SetMultColour(colour);
        }
        for (Entity* e : mEntities) {
            auto* network = static_cast<cNetworkComponent*>(e->GetNetworkComponent());
            RakNet::SerializeParameters parameters;
            parameters.whenLastSerialized = 1;
            benchmark::DoNotOptimize(network->Serialize(&parameters));
            network->OnUserReplicaPreSerializeTick();
        }
    }

private:
    Logger mLogger;
    cNetworkManager mNet;
    PlayingGame mGame;
    std::unique_ptr<Simulation> mSim;
    std::vector<Entity*> mEntities;
};

void ServerTicks(benchmark::State& state, bool recolour) {
    World world;
    int tick = 0;
    world.Tick(++tick, false);  // the first updates go out before the measured ticks
    for (auto _ : state) world.Tick(++tick, recolour);
    state.SetItemsProcessed(state.iterations() * kEntities);
}

void BM_ServerTickPerEntity(benchmark::State& state) { ServerTicks(state, false); }
BENCHMARK(BM_ServerTickPerEntity)->Unit(benchmark::kMillisecond);

void BM_ServerTickPerEntityEveryTenthRecoloured(benchmark::State& state) { ServerTicks(state, true); }
BENCHMARK(BM_ServerTickPerEntityEveryTenthRecoloured)->Unit(benchmark::kMillisecond);

// A camera-facing figure of twelve square pictures in a row, picked at the last one's centre: the
// element test rejects eleven elements by their boxes before it meets a triangle.
class PickWorld {
public:
    static constexpr int kElements = 12;

    PickWorld() : mData("") {
        animarchive::ArchiveSpec spec = animarchive::SampleArchive(4, 5, 1);
        spec.build->name = "hero";
        animarchive::AnimationSpec pose;
        pose.name = "pose";
        pose.bank = HashStringNoCase("hero");
        pose.frames.resize(1);
        pose.frames[0].w = 3.0f * kElements;
        pose.frames[0].h = 4.0f;
        for (int i = 0; i < kElements; ++i) {
            animarchive::SymbolSpec symbol = spec.build->symbols[0];
            symbol.hash = HashStringNoCase("piece" + std::to_string(i));
            if (i > 0) spec.build->symbols.push_back(symbol);
            animarchive::ElementSpec element;
            element.symbol = i > 0 ? symbol.hash : spec.build->symbols[0].hash;
            element.layer = HashStringNoCase("body");
            element.matrix[4] = 3.0f * static_cast<float>(i) - 1.5f * (kElements - 1);
            pose.frames[0].elements.push_back(element);
        }
        spec.anim->animations = {pose};
        if (!animarchive::WriteZip("hero.zip", animarchive::ArchiveMembers(spec))) std::abort();
        if (mAnims.Load("hero.zip", true, false) == INVALID_RESOURCE_HANDLE) std::abort();
        mGame.SetAnimManager(&mAnims);
        mGame.SetRenderer(&mRenderer);
        mSim = std::make_unique<Simulation>(&mGame);
        auto* controller = new CameraController(mSim.get());
        mSim->SetCameraController(controller);
        mCamera = controller->GetCamera();
        mCamera->Init({0.0f, 0.0f, -40.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, 1.0f, 200.0f);
        cEntityManager& manager = *mSim->GetEntityManager();
        manager.GetFactory().RegisterPool<TransformComponent>(1);
        manager.GetFactory().RegisterPool<AnimStateComponent>(1);
        Entity* e = manager.CreateEntity();
        manager.AddComponent<TransformComponent>(e);
        mFigure = manager.AddComponent<AnimStateComponent>(e);
        mFigure->SetBank("hero");
        mFigure->SetBuild(HashedString("hero"));
        mFigure->PlayAnimation(HashedString("pose"), true);
        mFigure->SetScale(150.0f, 150.0f);
        // The last element's centre, on screen.
        const Matrix4& view = mCamera->GetViewMatrix();
        const float x = 1.5f * (kElements - 1);
        const Vector2 ndc = mCamera->WorldToScreen(Vector3(view[0], view[1], view[2]) * x);
        mPoint = {(ndc.x + 1.0f) * 0.5f * mCamera->GetViewportWidth(),
                  (ndc.y + 1.0f) * 0.5f * mCamera->GetViewportHeight()};
    }

    bool Pick(bool boxOnly) {
        mFigure->SetRayTestOnBB(boxOnly);
        Vector3 hit;
        return mFigure->HitTest(true, mPoint, hit);
    }

private:
    benchsupport::ScriptDataFolder mData;
    GameRenderer mRenderer;
    AnimManager mAnims{&mRenderer};
    cGame mGame;
    std::unique_ptr<Simulation> mSim;
    Camera* mCamera = nullptr;
    AnimStateComponent* mFigure = nullptr;
    Vector2 mPoint;
};

void PickFigure(benchmark::State& state, bool boxOnly) {
    PickWorld world;
    if (!world.Pick(boxOnly)) state.SkipWithError("the figure was not hit");
    for (auto _ : state) benchmark::DoNotOptimize(world.Pick(boxOnly));
}

void BM_PickFigureByItsElements(benchmark::State& state) { PickFigure(state, false); }
BENCHMARK(BM_PickFigureByItsElements);

void BM_PickFigureByItsBox(benchmark::State& state) { PickFigure(state, true); }
BENCHMARK(BM_PickFigureByItsBox);

}  // namespace
