// The sample's camp on the threaded client (the update thread steps the simulation while the
// render thread draws the frame before) while a fixture script keeps changing what the render
// thread draws from: maps made, sized, painted and finalised, sized again and dropped; ground
// layers made and released while frames list them; minimaps added and removed with their local
// explorers activated before and after them and gone before and after them; particle emitters
// made, refilled, cut short and removed. The test's own checks are few: ThreadSanitizer and
// AddressSanitizer are what see a race or a use of freed memory between the two threads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "client_run.h"

namespace screens {
namespace {

// Bounds, not expectations: the world is generated on a thread of its own, slowly under the
// sanitizers on a loaded machine.
constexpr int kMaxFrames = 20000;
constexpr auto kBound = std::chrono::seconds(240);

// Loaded after the sample's main.lua has defined its globals; it wraps the two it needs. The
// sample's own map and layer manager come to it through Scene.AddGroundLayers.
constexpr char kSoakScript[] = R"(
local TILES = dofile("scripts/worldtiles.lua")
local MASK_ATLAS, NOISE = "levels/tiles/ground.xml", "levels/textures/ocean_noise.tex"
-- The frames from the generated world's arrival to the soak's end.
local SOAK_FRAMES = 180

local soak = { frame = 0, maps = 0, resized = 0, released = 0, minimaps = 0, explorers = 0, emitters = 0,
    live_emitters = {}, painted = {} }

local add_ground = Scene.AddGroundLayers
function Scene.AddGroundLayers(layers, map)
    add_ground(layers, map)
    soak.layers, soak.world = layers, map
end

-- The particles' effect and picture, which the sample itself never loads.
local load_scene = Scene.Load
function Scene.Load()
    load_scene()
    RurIze:RegisterPrefab("soak_particles", { { type = "SHADER", file = "shaders/particle.qsh" },
        { type = "IMAGE", file = "images/circle.tex" } }, {})
    RurIze:LoadPrefabs({ "soak_particles" })
end

local function layer(tile, texture)
    return soak.layers:CreateRenderLayer(tile, MASK_ATLAS, "levels/tiles/" .. texture .. ".tex", NOISE)
end

local function release(handle)
    soak.layers:ReleaseRenderLayer(handle)
    soak.released = soak.released + 1
end

local function entity_at(x, z)
    local entity = RurIze:CreateEntity()
    entity:AddTransform():SetPosition(x, 0, z)
    return entity
end

-- A map of its own every 12 frames: sized, painted in stripes, two ground layers, finalised;
-- one layer released while it is drawn, tiles painted over, then sized again (and so left
-- unfinalised) before it goes.
local map_round = {}
local function step_map(phase)
    if phase == 0 then
        if map_round.entity then
            map_round.entity:Retire()
        end
        local entity = entity_at(0, 0)
        local map = entity:AddMap()
        local width, height = 16 + 8 * (soak.maps % 3), 16
        map:SetSize(width, height)
        for x = 0, width - 1 do
            for y = 0, height - 1 do
                map:SetTile(x, y, (x + y) % 4 < 2 and TILES.GRASS or TILES.DIRT)
            end
        end
        map_round = { entity = entity, map = map, layers = { layer(TILES.GRASS, "grass"), layer(TILES.DIRT, "dirt") } }
        for _, handle in ipairs(map_round.layers) do
            map:AddRenderLayer(handle)
        end
        map:Finalize()
        soak.maps = soak.maps + 1
    elseif phase == 4 then
        release(map_round.layers[2])
    elseif phase == 6 then
        for x = 2, 9 do
            map_round.map:SetTile(x, 3, TILES.OCEAN_DEEP)
        end
    elseif phase == 9 then
        map_round.map:SetSize(20, 12)
        map_round.map:SetTile(5, 5, TILES.GRASS)
        soak.resized = soak.resized + 1
    end
end

-- The sample's own map: a row of tiles near the camp changes each frame between land and ocean.
local function step_world(frame)
    local width, height = soak.world:GetSize()
    local x, y = width / 2 - 4 + frame % 8, height / 2 + 2
    local old = soak.world:GetTile(x, y)
    if soak.painted[x] == nil then
        soak.painted[x] = old
    end
    soak.world:SetTile(x, y, old == TILES.OCEAN_DEEP and soak.painted[x] or TILES.OCEAN_DEEP)
end

-- A minimap for 15 of every 30 frames, shown on a map screen, with layers of its own released as
-- it goes; an explorer
-- near the camp, activated before the minimap and gone after it in one round, after it and gone
-- before it in the next.
local minimap_round = {}
local function add_explorer()
    local player = entity_at(4, 4)
    local child = RurIze:CreateEntity()
    child:SetParent(player)
    child:AddMapExplorer():ActivateLocalMiniMap()
    minimap_round.explorer = { player = player, child = child }
    soak.explorers = soak.explorers + 1
end
local function remove_explorer()
    minimap_round.explorer.child:Retire()
    minimap_round.explorer.player:Retire()
    minimap_round.explorer = nil
end
local function step_minimap(phase, explorer_first)
    if phase == 0 and explorer_first then
        add_explorer()
    elseif phase == 5 then
        local entity = RurIze:CreateEntity()
        local minimap = entity:AddMiniMap()
        minimap_round.layers = { layer(TILES.GRASS, "grass"), layer(TILES.OCEAN_DEEP, "ocean") }
        for _, handle in ipairs(minimap_round.layers) do
            minimap:AddRenderLayer(handle)
        end
        minimap:ToggleVisibility()
        minimap_round.entity, minimap_round.minimap = entity, minimap
        soak.minimaps = soak.minimaps + 1
    elseif phase == 8 then
        -- The map screen: the minimap's picture in a corner, once the minimap has joined the world
        -- and drawn its first frames.
        local widget = RurIze:CreateEntity()
        widget:AddUITransform():SetPosition(540, 300, 0)
        local image = widget:AddImageWidget()
        image:SetTextureHandle(minimap_round.minimap:GetTextureHandle())
        image:SetSize(160, 90)
        minimap_round.widget = widget
    elseif phase == 10 and not explorer_first then
        add_explorer()
    elseif phase == 15 and not explorer_first then
        remove_explorer()
    elseif phase == 20 then
        minimap_round.widget:Retire()
        minimap_round.entity:Retire()
        for _, handle in ipairs(minimap_round.layers) do
            release(handle)
        end
    elseif phase == 25 and explorer_first then
        remove_explorer()
    end
end

-- A new emitter every third frame, at most six alive; each frame adds particles to the live ones,
-- and now and then one is cut down to fewer slots or cleared while its particles are drawn.
local function step_particles(frame)
    if frame % 3 == 0 then
        local entity = entity_at(frame % 7 - 3, frame % 5 - 2)
        local emitter = entity:AddParticleEmitter()
        emitter:SetRenderResources("images/circle.tex", "shaders/particle.qsh")
        emitter:SetMaxNumParticles(24)
        emitter:SetMaxLifetime(1.5)
        entity:CallPrefabConstructionComplete()
        table.insert(soak.live_emitters, { entity = entity, emitter = emitter })
        soak.emitters = soak.emitters + 1
        if #soak.live_emitters > 6 then
            table.remove(soak.live_emitters, 1).entity:Retire()
        end
    end
    for i, live in ipairs(soak.live_emitters) do
        live.emitter:AddParticle(0.5 + i * 0.1, 0, 0.5, 0, 0.3 * i, 1, 0)
    end
    local first = soak.live_emitters[1]
    if frame % 11 == 0 and first then
        first.emitter:SetMaxNumParticles(8 + frame % 16)
    elseif frame % 13 == 0 and first then
        first.emitter:ClearAllParticles()
    end
end

local sample_update = Update
function Update(dt)
    sample_update(dt)
    if not soak.world or soak.frame >= SOAK_FRAMES then
        return
    end
    local frame = soak.frame
    soak.frame = frame + 1
    step_world(frame)
    step_map(frame % 12)
    step_minimap(frame % 30, frame % 60 < 30)
    step_particles(frame)
    if soak.frame == SOAK_FRAMES then
        print(string.format("soak: %d frames, %d maps (%d sized again), %d layers released, %d minimaps, "
            .. "%d explorers, %d emitters", SOAK_FRAMES, soak.maps, soak.resized, soak.released, soak.minimaps,
            soak.explorers, soak.emitters))
        RurIze:Quit()
    end
end
)";

class Soak : public ClientRun {};

TEST_F(Soak, TheThreadedClientDrawsWhileAScriptChangesMapsLayersMinimapsAndParticles) {
    WriteClientSettings(true);
    CopySampleData();
    root.Write("storage/Gloamreach/client_save/multiplayer_settings", "world_seed = 3\nworld_size = 64\n");
    WriteData("scripts/soak.lua", std::string(kSoakScript));
    root.Write("data/scripts/main.lua",
               testsupport::ReadFile(root.Sub("data/scripts/main.lua")) + "\ndofile(\"scripts/soak.lua\")\n");
    ASSERT_NO_FATAL_FAILURE(Start());

    // The soak quits the game when it is done.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    int frames = 0;
    while (app.MessagePump(kStep)) {
        ASSERT_LT(++frames, kMaxFrames);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "after " << frames << " frames";
    }
    EXPECT_FALSE(IsLuaErrorReported());

    const std::string log = testsupport::ReadFile(root.Sub("storage/Gloamreach/client_log.txt"));
    // Every round ran whole: a map each 12 frames, each sized again; one of its layers and the
    // minimap's two released each round; a minimap and an explorer each 30 frames; an emitter
    // each third frame.
    EXPECT_NE(log.find("soak: 180 frames, 15 maps (15 sized again), 27 layers released, 6 minimaps, 6 explorers, "
                       "60 emitters"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Assert failure"), std::string::npos) << log;
}

}  // namespace
}  // namespace screens
