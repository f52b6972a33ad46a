/*
 * Checks the game's own simulation class: which component pools it registers, which types each
 * update pass visits, how pools grow, and what a reset sets up for cameras, scripts and services.
 * The first fixture builds a simulation without a script and calls its protected steps directly,
 * creating the Lua state before ResetSubclass. The second writes a small main script and goes
 * through the full Reset, twice where something must be made anew. In both, the services are
 * handed to the game before the simulation is constructed on it, and the simulation is destroyed
 * before the game.
 */
#include "game/gloamreachsim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <lua.hpp>

#include "animlib/vfxemitterpool.h"
#include "game/components/componentluaproxies.h"
#include "game/components/networkcomponent.h"
#include "game/inputluaproxy.h"
#include "game/playing_game.h"
#include "gamelib/game.h"
#include "simlib/cameracontroller.h"
#include "simlib/entitymanager.h"
#include "simlib/sleepmarkers.h"
#include "support/file_layer_fixture.h"
#include "support/test_support.h"
#include "systemlib/manifestmanager.h"

namespace {

// The game's simulation with its protected steps in reach.
class OpenGloamreachSim : public GloamreachSim {
public:
    using GloamreachSim::DoPostUpdate;
    using GloamreachSim::GloamreachSim;
    using GloamreachSim::ResetSubclass;
};

// The members depend on their order. The log and assert counters come first so they also cover the
// simulation's construction, and the simulation comes last so it is destroyed while the game and
// the services still exist.
class GloamreachSimTest : public ::testing::Test {
protected:
    cEntityManager& manager() { return *sim.GetEntityManager(); }
    ComponentFactory& factory() { return manager().GetFactory(); }

    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    ApplicationObjects application;
    PlayingGame game;
    // HandTo runs inside this initializer, so the game already holds the services when the
    // simulation's constructor receives it.
    OpenGloamreachSim sim{application.HandTo(game)};
};

// The name is what the component reports, which is not always the word its id is hashed from: the
// type that reports Light has the id of LightEmitter.
struct PoolRow {
    const char* name;
    uint32_t id;
    uint32_t capacity;
};

// The game's component types in registration order, with their ids and objects per chunk.
constexpr PoolRow kPools[] = {
    {"Transform", 0x36E2166C, 256},
    {"UITransform", 0xD74DAE38, 256},
    {"SoundEmitter", 0xEEA70EFF, 256},
    {"AnimState", 0x1F59DA00, 256},
    {"Physics", 0xEA2FFC07, 256},
    {"Network", 0x64D5C3EE, 256},
    {"ShardNetwork", 0xDC8BD110, 1},
    {"ShardClient", 0xE7A211E9, 1},
    {"Light", 0xB7134338, 32},
    {"ImageWidget", 0x38C7A65F, 32},
    {"VideoWidget", 0x3A06347F, 1},
    {"TextWidget", 0xAA926B71, 32},
    {"TextEditWidget", 0x1B47337B, 32},
    {"LightWatcher", 0x8A4EF7A6, 256},
    {"MapGenSim", 0x4D86F743, 1},
    {"Map", 0xFDF0D3A1, 1},
    {"ShadowManager", 0x4A610C8D, 1},
    {"MiniMap", 0xC36592C5, 1},
    {"PostProcessor", 0xF1424772, 1},
    {"Font", 0xC0CE008F, 1},
    {"WaveComponent", 0x2B4933C4, 1},
    {"GraphicsOptions", 0xAB1F3B13, 1},
    {"Twitch", 0x4EB52701, 1},
    {"AccountManager", 0x49B209A0, 1},
    {"Label", 0x79743574, 32},
    {"Image", 0xDB84D25B, 32},
    {"DynamicShadow", 0x56462BDF, 8192},
    {"MiniMapEntity", 0xDF465B08, 256},
    {"VFXEffect", 0x3690CE19, 256},
    {"ParticleEmitter", 0xE7781BC8, 256},
    {"EnvelopeComponent", 0x391CCFB0, 256},
    {"Follower", 0x3F8E281E, 256},
    {"DebugRenderComponent", 0x3D51DAD4, 256},
    {"GroundCreepEntity", 0x7EEBC81D, 64},
    {"RoadManagerComponent", 0xDF2FD08D, 1},
    {"MapLayerManager", 0xFE8CD8B8, 1},
    {"GroundCreep", 0x2DB82F5A, 1},
    {"Pathfinder", 0x595DF92B, 1},
    {"ClientSleepable", 0x739A3226, 1},
    {"ServerNonSleepable", 0x240F5687, 1},
    {"MapExplorer", 0xB66C4A9B, 64},
    {"PhysicsWaker", 0x248C82C7, 32},
    {"StaticShadow", 0x4FBE6A0E, 256},
};

// The factory lists its pools by ascending unsigned id, so a sorted copy of the table can be
// compared index by index. TextEditWidget, 0x1B47337B, comes first that way; if ids were compared
// as signed numbers, LightWatcher, 0x8A4EF7A6, would be negative and lead.
TEST_F(GloamreachSimTest, TheFactoryHoldsTheGamesPoolsByUnsignedId) {
    std::vector<PoolRow> expected(std::begin(kPools), std::end(kPools));
    ASSERT_EQ(expected.size(), 43u);
    std::sort(expected.begin(), expected.end(), [](const PoolRow& a, const PoolRow& b) { return a.id < b.id; });
    const std::vector<ComponentFactory::PoolStats> pools = factory().GetPoolStats();
    // This has to stop the test on a mismatch, because the loop below indexes the expected rows by
    // the pools' count.
    ASSERT_EQ(pools.size(), expected.size());
    for (size_t i = 0; i < pools.size(); ++i) {
        EXPECT_EQ(pools[i].id, expected[i].id) << expected[i].name;
        EXPECT_EQ(pools[i].objectsPerChunk, expected[i].capacity) << expected[i].name;
        // The statistics were taken before the loop, so the components made and destroyed in it do
        // not disturb this count.
        EXPECT_EQ(pools[i].liveCount, 0u) << expected[i].name;
        // Each pool makes its own type: the name and the id the component reports.
        cComponent* component = factory().Create(expected[i].id);
        ASSERT_NE(component, nullptr) << expected[i].name;
        EXPECT_STREQ(component->GetName(), expected[i].name);
        EXPECT_EQ(component->ComponentID(), expected[i].id) << expected[i].name;
        // No entity owns a component made straight from the factory, so the test gives it back
        // itself.
        factory().Destroy(component);
    }
    // The ids hashed from other words.
    EXPECT_EQ(LightComponent::kComponentID, HashStringNoCase("LightEmitter"));
    EXPECT_EQ(TwitchComponent::kComponentID, HashStringNoCase("Broadcasting"));
    EXPECT_EQ(EnvelopeComponent::kComponentID, HashStringNoCase("Envelope"));
    EXPECT_EQ(RoadManagerComponent::kComponentID, HashStringNoCase("roadmanager"));
    EXPECT_EQ(asserts.Count(), 0u);
}

// The order of types within a pass is the order in which they run, so a changed registration
// changes what a component finds already updated in that frame.
TEST_F(GloamreachSimTest, PassesVisitTheirTypesInRegistrationOrder) {
    using Pass = cEntityManager::UpdatePass;
    // The awakeOnly flag is false for types that are visited on sleeping entities too, here
    // ClientSleepable and PhysicsWaker.
    struct Row {
        Pass pass;
        uint32_t id;
        bool awakeOnly;
    };
    // The rows are grouped by pass in the order the loop below asks for them. A type may stand in
    // several passes, as AnimState does in three. The order belongs to the passes and not to the
    // pools: ClientSleepable precedes MiniMap in the wall pass although its pool is registered
    // later.
    const Row rows[] = {
        {Pass::kWall, TransformComponent::kComponentID, true},
        {Pass::kWall, cNetworkComponent::kComponentID, true},
        {Pass::kWall, ShardNetworkComponent::kComponentID, true},
        {Pass::kWall, ClientSleepable::kComponentID, false},
        {Pass::kWall, MiniMapComponent::kComponentID, true},
        {Pass::kWall, MapExplorerComponent::kComponentID, true},
        {Pass::kStatic, AnimStateComponent::kComponentID, true},
        {Pass::kUpdate, PhysicsComponent::kComponentID, true},
        {Pass::kUpdate, AnimStateComponent::kComponentID, true},
        {Pass::kUpdate, cLightWatcherComponent::kComponentID, true},
        {Pass::kUpdate, WaveComponent::kComponentID, true},
        {Pass::kUpdate, PathfinderComponent::kComponentID, true},
        {Pass::kUpdate, VFXEffectComponent::kComponentID, true},
        {Pass::kUpdate, ParticleEmitterComponent::kComponentID, true},
        {Pass::kUpdate, TextEditWidget::kComponentID, true},
        {Pass::kUpdate, GroundCreepComponent::kComponentID, true},
        {Pass::kUpdate, RoadManagerComponent::kComponentID, true},
        {Pass::kUpdate, PhysicsWakerComponent::kComponentID, false},
        {Pass::kPost, FollowerComponent::kComponentID, true},
        {Pass::kPost, cSoundEmitterComponent::kComponentID, true},
        {Pass::kPost, ClientSleepable::kComponentID, false},
        {Pass::kPaused, AnimStateComponent::kComponentID, true},
        {Pass::kPaused, DebugRenderComponent::kComponentID, true},
    };
    // Pass, id and flag are joined into one text per row, so a single comparison covers content,
    // order and count, and a failure prints both lists.
    std::vector<std::string> expected, traced;
    for (const Row& row : rows)
        expected.push_back(std::to_string(static_cast<int>(row.pass)) + ":" + std::to_string(row.id) + ":" +
                           (row.awakeOnly ? "awake" : "all"));
    for (Pass pass : {Pass::kWall, Pass::kStatic, Pass::kUpdate, Pass::kPost, Pass::kPaused})
        for (const ComponentTypeRecord* record : manager().GetPassTypes(pass))
            traced.push_back(std::to_string(static_cast<int>(pass)) + ":" + std::to_string(record->mID) + ":" +
                             (record->mOnlyForAwakeEntities ? "awake" : "all"));
    EXPECT_EQ(traced, expected);
    // The Network type's wall update is one call per pass; no other type has one.
    for (const ComponentTypeRecord* record : manager().GetPassTypes(Pass::kWall))
        EXPECT_EQ(record->mWallUpdateHandler != nullptr, record->mID == cNetworkComponent::kComponentID);
}

TEST_F(GloamreachSimTest, PoolsGrowByAChunkAndReuseTheSlotFreedLast) {
    // The statistics are a snapshot, so they are fetched again at each call.
    auto transformPool = [&] {
        for (const ComponentFactory::PoolStats& pool : factory().GetPoolStats())
            if (pool.id == TransformComponent::kComponentID) return pool;
        return ComponentFactory::PoolStats{};
    };
    std::vector<cComponent*> live;
    for (int i = 0; i < 256; ++i) live.push_back(factory().Create(TransformComponent::kComponentID));
    // Transform has 256 objects per chunk: the first 256 fill one chunk exactly, and the 257th
    // opens the second.
    EXPECT_EQ(transformPool().chunkCount, 1u);
    live.push_back(factory().Create(TransformComponent::kComponentID));
    EXPECT_EQ(transformPool().chunkCount, 2u);
    EXPECT_EQ(transformPool().liveCount, 257u);

    cComponent* freed = live[100];
    factory().Destroy(freed);
    live[100] = factory().Create(TransformComponent::kComponentID);
    // The second chunk still has 255 unused slots at this point, so getting the same address back
    // shows that the slot freed last is taken before the others.
    EXPECT_EQ(live[100], freed);
    // A one-object pool grows by one chunk per further object.
    cComponent* first = factory().Create(MapComponent::kComponentID);
    cComponent* second = factory().Create(MapComponent::kComponentID);
    for (const ComponentFactory::PoolStats& pool : factory().GetPoolStats()) {
        // Map has one object per chunk, so two live maps need two chunks.
        if (pool.id == MapComponent::kComponentID) { EXPECT_EQ(pool.chunkCount, 2u); }
    }
    factory().Destroy(first);
    factory().Destroy(second);
    for (cComponent* component : live) factory().Destroy(component);
    EXPECT_EQ(transformPool().chunkCount, 2u);  // chunks stay until the pool goes
}

// Transforms are refreshed when the main camera's heading differs from the one remembered at the
// last post update, and sleeping entities are left out.
TEST_F(GloamreachSimTest, AwakeTransformsAreRefreshedOncePerCameraTurn) {
    // ResetSubclass is called on its own here, without the full Reset, so the Lua state has to be
    // made by hand first.
    sim.CreateLuaState();
    ASSERT_TRUE(sim.ResetSubclass());
    auto makeWorldEntity = [&] {
        Entity* e = manager().CreateEntity();
        return manager().AddComponent<TransformComponent>(e);
    };
    TransformComponent* awake = makeWorldEntity();
    TransformComponent* other = makeWorldEntity();
    TransformComponent* sleeper = makeWorldEntity();
    manager().PostUpdate();
    manager().SetEntitySleeping(sleeper->GetEntity(), true);

    sim.DoPostUpdate();  // the default game camera faces heading 0: nothing turned
    EXPECT_EQ(awake->mHeadingRefreshes, 0);

    Camera* camera = sim.GetMainCamera();
    ASSERT_NE(camera, nullptr);
    camera->Init(camera->GetPosition(), Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f), 1.0f, 200.0f);
    // Guards the test itself: if this direction gave heading 0 again, nothing would have turned
    // and the counts below would mean nothing.
    ASSERT_NE(camera->GetHeading(), 0.0f);
    sim.DoPostUpdate();
    // The first of the two calls refreshes and remembers the new heading; the second finds it
    // unchanged, so the counts stay at 1 and do not reach 2.
    sim.DoPostUpdate();  // the heading stays
    EXPECT_EQ(awake->mHeadingRefreshes, 1);
    EXPECT_EQ(other->mHeadingRefreshes, 1);
    EXPECT_EQ(sleeper->mHeadingRefreshes, 0);
    // The remembered heading has to match the camera's, or the next post update would refresh the
    // transforms again.
    EXPECT_FLOAT_EQ(sim.GetLastCameraHeading(), camera->GetHeading());
}

TEST_F(GloamreachSimTest, DebugCameraOperationsReachTheDebugCameraOnceOneIsInstalled) {
    sim.SetDebugCameraRotation(90.0f);  // before the first reset: nothing to turn
    sim.SetDebugCameraTarget(Vector3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(sim.GetDebugCameraController(), nullptr);

    sim.CreateLuaState();
    ASSERT_TRUE(sim.ResetSubclass());
    FreeCameraController* debugCamera = sim.GetDebugCameraController();
    ASSERT_NE(debugCamera, nullptr);
    // The debug camera is the same object that the simulation holds as its free camera, not a
    // second one.
    EXPECT_EQ(sim.GetFreeCameraController(), debugCamera);
    EXPECT_NE(sim.GetCameraController(), nullptr);
    sim.SetDebugCameraRotation(90.0f);
    // The angle is given in degrees and kept in radians, so 90 becomes half of pi. Both the
    // current and the target heading are set, which leaves no difference for the camera to turn
    // through afterwards.
    EXPECT_FLOAT_EQ(debugCamera->GetHeadingRadians(), static_cast<float>(M_PI / 2));
    EXPECT_FLOAT_EQ(debugCamera->GetTargetHeadingRadians(), static_cast<float>(M_PI / 2));
    sim.SetDebugCameraTarget(Vector3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(debugCamera->GetTarget(), Vector3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(sim.GetInputHandler(), &sim.GetGameInputHandler());

    // A controller the simulation no longer holds is not reached.
    sim.SetFreeCameraController(nullptr);
    // The debug camera is tied to the controller the simulation currently holds, so clearing that
    // one makes the answer null and the rotation below a call without effect.
    EXPECT_EQ(sim.GetDebugCameraController(), nullptr);
    sim.SetDebugCameraRotation(45.0f);
    EXPECT_EQ(asserts.Count(), 0u);
}

// The game's simulation on a main script of its own, reset as the game resets it.
class GloamreachSimResetTest : public testsupport::FileLayerTest {
protected:
    // The simulation is already constructed when this runs, but the script is read at Reset, so
    // writing it here is early enough. The functions are empty because the tests need them to
    // exist, not to do anything.
    void SetUp() override {
        FileLayerTest::SetUp();
        WriteData("scripts/main.lua", R"lua(
            function Update() end
            function StaticUpdate() end
            function PostUpdate() end
            function WallUpdate() end
            function PostPhysicsWallUpdate() end
        )lua");
    }
    // The simulation goes first, while the file layer it was using is still set up.
    void TearDown() override {
        sim.reset();
        FileLayerTest::TearDown();
    }

    // Runs a chunk in the simulation's state; the empty text when it ran, else its error.
    std::string Run(const std::string& code) {
        // The error is copied into a string before the stack is cleared, because the pointer from
        // lua_tostring is good only while its value stays there. Clearing the stack keeps repeated
        // runs from piling values up.
        lua_State* L = sim->GetLuaState();
        std::string error;
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) error = lua_tostring(L, -1);
        lua_settop(L, 0);
        return error;
    }
    // The pointer stays good after the pop because the global still refers to the object. A reset
    // replaces the script objects, so it must be fetched again afterwards.
    template <class T>
    T* Global(const char* name) {
        lua_State* L = sim->GetLuaState();
        lua_getglobal(L, name);
        T* object = LuaBinder<T>::To(L, -1);
        lua_pop(L, 1);
        return object;
    }

    testsupport::AssertCounter asserts;
    ApplicationObjects application;
    PlayingGame game;
    // Held by pointer so that a test can end the simulation while the game lives on.
    std::unique_ptr<GloamreachSim> sim = std::make_unique<GloamreachSim>(application.HandTo(game));
};

TEST_F(GloamreachSimResetTest, EveryResetRegistersTheScriptClassesAndGlobalsAgain) {
    // The 43 Add methods match the 43 component pools; AddTag is left out because it adds no
    // component. Constructors are looked up with rawget so that a metatable cannot answer for a
    // missing entry. The script uses just what a reset provides, so the same text can run after
    // the first reset and after the second.
    const std::string checks = R"lua(
        local adds = 0
        for name in pairs(Entity) do
            if string.sub(name, 1, 3) == "Add" and name ~= "AddTag" then adds = adds + 1 end
        end
        assert(adds == 43, "Add methods: " .. adds)
        local e = RurIze:CreateEntity()
        local flat = e:AddStaticShadow()
        assert(flat ~= nil and rawget(Ents[e:GetGUID()], "StaticShadow") == flat, "StaticShadow stored")
        assert(e:AddImage() ~= nil and e:AddImage() ~= nil, "Image twice")
        for _, global in ipairs({"TheInputProxy", "TheSystemService", "TheGameService", "TheNet", "TheInventory",
                                 "TheItems", "TheLeaderboards", "ShadeRenderer", "ManifestManager",
                                 "TileGroupManager", "TheShard", "TheRawImgui"}) do
            assert(type(_G[global]) == "userdata", global)
        end
        for _, class in ipairs({"InputProxy", "SystemService", "GameService", "NetworkProxy", "InventoryProxy",
                                "ItemServerProxy", "EventLeaderboardProxy", "ShardProxy",
                                "RawImgui", "Transform", "TwitchOptions", "bit"}) do
            assert(rawget(_G[class], "new") == nil, class .. " has no constructor")
        end
        for _, class in ipairs({"net_float", "net_byte", "net_shortint", "net_ushortint", "net_int", "net_uint",
                                "net_bool", "net_hash", "net_string", "net_entity", "net_bytearray", "net_tinybyte",
                                "net_smallbyte", "net_smallbytearray"}) do
            assert(type(rawget(_G[class], "new")) == "function", class .. " is constructible")
            assert(getmetatable(_G[class]).__call ~= nil, class .. " is callable")
        end
        assert(net_float(e:GetGUID(), "health") ~= nil, "net_float(...)")
    )lua";
    ASSERT_TRUE(sim->Reset());
    EXPECT_EQ(Run(checks), "");
    // The services belong to the application and outlive a reset; the reset tells them which
    // simulation they now serve.
    EXPECT_EQ(application.systemService.GetSimulation(), sim.get());
    EXPECT_EQ(application.gameService.GetSimulation(), sim.get());
    // A mark on the first debug camera: the next one may be made where it was, so its address
    // cannot tell them apart.
    const Vector3 marked(1234.0f, 0.0f, 1234.0f);
    sim->GetDebugCameraController()->SetTarget(marked);
    EXPECT_EQ(Global<InputProxy>("TheInputProxy")->GetHandler(), &sim->GetGameInputHandler());
    EXPECT_EQ(asserts.Count(), 0u);

    // The second reset has to register classes and globals all over again, and the same checks
    // must pass without a leftover from the first.
    ASSERT_TRUE(sim->Reset());
    EXPECT_EQ(Run(checks), "");
    EXPECT_EQ(Global<InputProxy>("TheInputProxy")->GetHandler(), &sim->GetGameInputHandler());
    EXPECT_EQ(Run("TheSystemService:EnableAutosave(false) TheGameService:RegisterAchievement('night', 'ACH_NIGHT')"),
              "");
    EXPECT_FALSE(application.systemService.IsAutosaveEnabled());  // the script objects are new, the services not
    EXPECT_NE(application.gameService.FindAchievement("night"), nullptr);
    EXPECT_EQ(sim->GetInputHandler(), &sim->GetGameInputHandler());
    ASSERT_NE(sim->GetDebugCameraController(), nullptr);
    // A camera still aimed at the mark would be the old one carried over the reset.
    EXPECT_NE(sim->GetDebugCameraController()->GetTarget(), marked);
    EXPECT_EQ(sim->GetMainCamera()->GetHeading(), 0.0f);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(GloamreachSimResetTest, AFailedResetLeavesNoDebugCameraToTurn) {
    // A good reset comes first so that there is a debug camera for the failing one to take away.
    ASSERT_TRUE(sim->Reset());
    WriteData("scripts/main.lua", "this is not lua");
    EXPECT_FALSE(sim->Reset());
    EXPECT_EQ(sim->GetDebugCameraController(), nullptr);
    // These two calls have nothing to check afterwards: the point is that they return without
    // reaching the camera that is gone.
    sim->SetDebugCameraRotation(90.0f);
    sim->SetDebugCameraTarget(Vector3(1.0f, 0.0f, 0.0f));
}

TEST_F(GloamreachSimResetTest, TheRunningSimulationTicksTheGamesEmitterPoolAndEmptiesItAtItsEnd) {
    // The pool belongs to the game, so this reference stays good after the simulation is destroyed
    // at the end.
    VFXEmitterPool& pool = *game.GetVFXEmitterPool();
    ASSERT_TRUE(sim->Reset());
    // Two emitters are taken and one is given back, to tell freeing a released slot apart from
    // clearing the pool as a whole.
    const int released = pool.Allocate(), kept = pool.Allocate();
    pool.Release(released);
    // Freeing takes two ticks. The first finds the released emitter empty and marks it drained,
    // and the second, seeing the mark, frees the slot; the emitter that was kept is untouched by
    // both.
    sim->FrameUpdate(kTickLength, false);
    EXPECT_TRUE(pool.GetSlot(released).mDrained) << "the first tick found it empty";
    sim->FrameUpdate(kTickLength, false);
    EXPECT_FALSE(pool.GetSlot(released).mInUse) << "the second freed it";
    EXPECT_TRUE(pool.GetSlot(kept).mInUse);
    // The kept emitter was never released, so a count of 0 shows that the ending simulation
    // empties the pool itself.
    sim.reset();
    EXPECT_EQ(pool.CountInUse(), 0);
}

}  // namespace
