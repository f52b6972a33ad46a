#pragma once
// A world entity with its map (land tile 1) and map layer manager in a game simulation whose
// network service plays the server or a client of a named session; players with their map
// explorers, minimap markers and the minimap on an entity of its own, over a logging game
// renderer and a frame scratch arena.
#include <memory>
#include <string>

#include "game/components/mapcomponent.h"
#include "game/components/mapexplorercomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/components/minimapcomponent.h"
#include "game/components/minimapentitycomponent.h"
#include "game/components/minimaprenderer.h"
#include "game/components/transformcomponent.h"
#include "game/components/wavecomponent.h"
#include "gamelib/framescratch.h"
#include "logging_game_renderer.h"
#include "maplib/tilegroupmanager.h"
#include "script_fixture.h"
#include "simlib/networkservice.h"
#include "util/pcg32.h"

namespace minimaptest {

class SessionNetwork : public NetworkService {
public:
    bool IsServer() const override { return server; }
    bool IsClient() const override { return !server; }
    const std::string& GetSessionIdentifier() const override { return session; }
    void SendDisableLoadingProtection() override { ++loadingProtectionMessages; }
    Entity* GetLocalPlayerEntity() const override { return localPlayer; }
    bool server = true;
    std::string session = "SESSION_A";
    int loadingProtectionMessages = 0;
    Entity* localPlayer = nullptr;
};

struct SessionGame : PlayingGame {
    NetworkService& GetNetworkService() override { return network; }
    SessionNetwork network;
};

// One simulation: a server or a client, over a game renderer of the given kind (made with no
// arguments and initialised off the main thread).
template <class RendererKind = rendertest::LoggingGameRenderer>
class BasicMiniMapWorld {
public:
    static constexpr Tile kLand = 1;

    explicit BasicMiniMapWorld(bool server) {
        ResetLuaError();
        application.HandTo(game);
        application.tileGroups.AddRole(TileRole::Land, 1, 9);
        game.network.server = server;
        game.SetRenderer(&renderer);
        game.SetWindowSize(800, 600);
        renderer.mWindowWidth = 800;
        renderer.mWindowHeight = 600;
        CreateFrameScratchArena();
        sim = std::make_unique<scripttest::ScriptSimulation>(&game);
        sim->CreateLuaState();
    }
    ~BasicMiniMapWorld() {
        sim.reset();
        game.SetRenderer(nullptr);
        ResetLuaError();
    }

    cEntityManager& manager() { return *sim->GetEntityManager(); }

    // A wave field of the water tests on an entity of its own, its geometry drawn from the seed;
    // the effect "shaders/waves.qsh" and the texture "images/waves.tex" are the test's to load.
    WaveComponent& AddWaves(uint32_t seed) {
        Entity* entity = manager().CreateEntity();
        WaveComponent& waves = *manager().template AddComponent<WaveComponent>(entity);
        waves.SetRenderer(&renderer);
        waves.SetWaveParams(4.0f, 10.0f, -1.0f);
        waves.SetWaveSize(8.0f, 2.0f);
        waves.SetWaveTexture("images/waves.tex");
        waves.SetWaveEffect("shaders/waves.qsh");
        pcg32_srand(seed);
        waves.BuildGeometry();
        return waves;
    }

    void MakeWorld(int w, int h) {
        world = manager().CreateEntity();
        world->SetCanSleep(false);
        manager().template AddComponent<TransformComponent>(world);
        map = manager().template AddComponent<MapComponent>(world);
        map->SetRenderer(&renderer);
        layers = manager().template AddComponent<MapLayerManagerComponent>(world);
        layers->SetServices(&renderer, nullptr);
        map->SetSize(w, h);
        std::fill_n(map->GetTileGrid().Tiles(), map->GetTileGrid().CellCount(), kLand);
        world->CallPrefabConstructionComplete();
        manager().PostUpdate();
    }
    MiniMapComponent* AddMiniMap(bool withLayer = true) {
        Entity* entity = manager().CreateEntity();
        entity->SetCanSleep(false);
        minimap = manager().template AddComponent<MiniMapComponent>(entity);
        if (withLayer) {
            layer = layers->CreateRenderLayer(kLand, "layer_atlas.xml", "layer_mask.tex", "layer_noise.tex");
            minimap->AddRenderLayer(static_cast<uint32_t>(layer));
        }
        entity->CallPrefabConstructionComplete();
        manager().PostUpdate();
        return minimap;
    }
    Entity* AddPlayer(const Vector3& position) {
        Entity* player = manager().CreateEntity();
        player->SetCanSleep(false);
        manager().template AddComponent<TransformComponent>(player)->SetPosition(position);
        Entity* child = manager().CreateEntity();
        child->SetCanSleep(false);
        manager().template AddComponent<MapExplorerComponent>(child);
        child->SetParent(player, false);
        manager().PostUpdate();
        return player;
    }
    static MapExplorerComponent* ExplorerOf(Entity* player) {
        for (Entity* child : player->GetChildren())
            if (auto* explorer = child->GetComponent<MapExplorerComponent>()) return explorer;
        return nullptr;
    }
    MiniMapEntityComponent* AddMarker(const Vector3& position, const char* icon, int8_t priority = 0) {
        Entity* entity = manager().CreateEntity();
        entity->SetCanSleep(false);
        manager().template AddComponent<TransformComponent>(entity)->SetPosition(position);
        auto* marker = manager().template AddComponent<MiniMapEntityComponent>(entity);
        marker->SetIcon(icon);
        marker->SetPriority(priority);
        manager().PostUpdate();
        return marker;
    }

    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    ApplicationObjects application;
    SessionGame game;
    RendererKind renderer;
    std::unique_ptr<scripttest::ScriptSimulation> sim;
    Entity* world = nullptr;
    MapComponent* map = nullptr;
    MapLayerManagerComponent* layers = nullptr;
    MiniMapComponent* minimap = nullptr;
    ResourceHandle layer = INVALID_RESOURCE_HANDLE;
};

using MiniMapWorld = BasicMiniMapWorld<>;

}  // namespace minimaptest
