#pragma once
// A world entity with its map (land tiles 1-9, ocean 10-12, invalid 0), map layer manager, ground
// creep and path finder in a game simulation whose network service lists the players the test
// places; and creep spawners.
#include <memory>
#include <vector>

#include "game/components/groundcreepcomponent.h"
#include "game/components/groundcreepentitycomponent.h"
#include "game/components/mapcomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/components/pathfindercomponent.h"
#include "game/components/transformcomponent.h"
#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "script_fixture.h"
#include "simlib/luahost.h"
#include "simlib/networkservice.h"
#include "simlib/ticktime.h"
#include "support/recording_renderer.h"

namespace creeptest {

class PlayersNetwork : public NetworkService {
public:
    const std::vector<User>& GetUsers() const override { return users; }
    std::vector<User> users;
};

struct NetworkedGame : PlayingGame {
    NetworkService& GetNetworkService() override { return network; }
    PlayersNetwork network;
};

class CreepWorld : public ::testing::Test {
protected:
    static constexpr Tile kLand = 1, kOcean = 10, kInvalid = 0;

    CreepWorld() {
        ResetLuaError();
        application.HandTo(game);
        groups.AddRole(TileRole::Land, 1, 9);
        groups.AddRole(TileRole::Ocean, 10, 12);
        groups.AddRole(TileRole::Invalid, 0, 0);
        groups.SetInvalidTile(kInvalid);
        sim = std::make_unique<scripttest::ScriptSimulation>(&game);
        sim->CreateLuaState();
        EXPECT_EQ(Run(scripttest::kPrelude), "");
    }
    ~CreepWorld() override {
        sim.reset();
        ResetLuaError();
    }

    cEntityManager& manager() { return *sim->GetEntityManager(); }
    lua_State* L() { return sim->GetLuaState(); }
    std::string Run(const std::string& code) {
        lua_State* state = L();
        const int top = lua_gettop(state);
        std::string error;
        if (luaL_loadbuffer(state, code.data(), code.size(), "=test") != 0 || lua_pcall(state, 0, 0, 0) != 0)
            error = lua_isstring(state, -1) ? lua_tostring(state, -1) : "(error object)";
        lua_settop(state, top);
        return error;
    }

    // The world of w x h land tiles; a creep component unless told otherwise, and a layer for it.
    void MakeWorld(int w, int h, bool withCreep = true) {
        world = manager().CreateEntity();
        world->SetCanSleep(false);  // as the game keeps its world awake
        manager().AddComponent<TransformComponent>(world);
        map = manager().AddComponent<MapComponent>(world);
        map->SetRenderer(&renderer);
        layers = manager().AddComponent<MapLayerManagerComponent>(world);
        layers->SetServices(&renderer, nullptr);
        map->SetSize(w, h);
        std::fill_n(map->GetTileGrid().Tiles(), map->GetTileGrid().CellCount(), kLand);
        if (withCreep) creep = manager().AddComponent<GroundCreepComponent>(world);
        pathfinder = manager().AddComponent<PathfinderComponent>(world);
        world->CallPrefabConstructionComplete();
        manager().PostUpdate();  // the flush: the creep takes its grids
        if (creep) {
            layer = layers->CreateRenderLayer(1, "creep_atlas.xml", "creep_mask.tex", "creep_noise.tex");
            creep->AddRenderLayer(layer);
        }
    }
    void SetTile(int x, int y, Tile tile) { map->GetTileGrid().At(x, y) = tile; }
    // A point of world x, z at the centre of map tile (tx, ty).
    Vector3 TileCentre(int tx, int ty) const {
        return Vector3((tx - map->Width() * 0.5f) * 4.0f, 0.0f, (ty - map->Height() * 0.5f) * 4.0f);
    }

    Entity* AddSpawner(const Vector3& position, float radius) {
        Entity* entity = manager().CreateEntity();
        entity->SetCanSleep(false);
        manager().AddComponent<TransformComponent>(entity)->SetPosition(position);
        auto* spawner = manager().AddComponent<GroundCreepEntityComponent>(entity);
        spawner->SetRadius(radius);
        manager().PostUpdate();
        return entity;
    }
    Entity* AddPlayer(const Vector3& position) {
        Entity* entity = manager().CreateEntity();
        entity->SetCanSleep(false);
        manager().AddComponent<TransformComponent>(entity)->SetPosition(position);
        manager().PostUpdate();
        game.network.users.push_back({1, entity});
        return entity;
    }

    // One simulation tick. The test's scripts define no Update: the error that makes is forgotten,
    // or the simulation would soon freeze its time.
    void Tick() {
        ResetLuaError();
        sim->FrameUpdate(kTickLength, false);
    }

    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    ApplicationObjects application;
    NetworkedGame game;
    testsupport::InstalledTileGroups& groups = application.tileGroups;
    std::unique_ptr<scripttest::ScriptSimulation> sim;
    testsupport::RecordingRenderer renderer;
    Entity* world = nullptr;
    MapComponent* map = nullptr;
    MapLayerManagerComponent* layers = nullptr;
    GroundCreepComponent* creep = nullptr;
    PathfinderComponent* pathfinder = nullptr;
    uint32_t layer = 0;
};

}  // namespace creeptest
