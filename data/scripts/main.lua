-- Gloamreach sample game: a campfire through short nights, seen from above.
--
-- The engine calls these globals: Start once after this file has run; WallUpdate every frame
-- with the real frame time; StaticUpdate and Update once per fixed tick of 1/30 s; PostUpdate
-- after each tick; PostPhysicsWallUpdate with the frame's simulated time cut into slices.
-- RequestShutdown runs before the program ends, and DisplayError shows the first script error
-- (on the client's screen too, as game time stops with it). The player's keys, text, mouse
-- buttons, gestures and the window's focus arrive through OnInputKey, OnInputText,
-- OnMouseButton, OnGesture, OnFocusLost and OnFocusGained; the arrow keys and W, A, S, D walk the
-- player's figure, which the camera follows.
--
-- The client shows the camp (scene.lua): the generated world's ground under a camera that follows
-- the player's figure as it walks round the fire, the stones and other figures, and a line of
-- interface text. It plays until its window is closed; a client that joins a server shows the
-- server's world, fire and stones instead of a camp of its own.
--
-- On the dedicated server (PLATFORM "WIN32") the nights go on until the server is stopped: each
-- console line runs through ExecuteConsoleCommand (c_shutdown() ends the server), and the server
-- calls SaveAndShutdown (or Shutdown, without saving) as it stops. The server also hosts the camp
-- for players with its wandering stones and keeps it in session snapshots (multiplayer.lua): a
-- restart resumes the newest snapshot instead of generating a new world.

-- How figures walk, then the multiplayer part's globals (the network's calls among them): all
-- exist before Start runs.
Walk = dofile("scripts/walk.lua")
dofile("scripts/multiplayer.lua")
dofile("scripts/scene.lua")

local TICKS_PER_SECOND = 30
local NIGHT_LENGTH = 4.0 -- simulated seconds until dawn; then the next night falls
local LOG_BURN_TIME = 1.2 -- simulated seconds one log feeds the fire
local RECORD_NAME = "campfire_nights" -- persistent string in the client save folder

local world = {
    map = nil, -- { width, height } once the generated world has arrived
    time = 0, -- simulated seconds
    ticks = 0,
    static_ticks = 0,
    wall_time = 0, -- real seconds
    frames = 0,
    fire = { fuel = LOG_BURN_TIME, lit = true },
    nights = 0, -- nights survived in earlier runs, kept between runs as a persistent string
}

local function report(format, ...)
    print(string.format("[%5.2fs] " .. format, world.time, ...))
end

-- The camp is made of entities: the campfire, and the logs in reserve as its children, all
-- tagged so that the fire can find its fuel. Entities live in the engine; Ents[guid] is the
-- scripts' table of each, holding the engine handle as its field Entity.
local function spawn(name, tags, parent)
    local entity = RurIze:CreateEntity()
    entity:SetName(name)
    local transform = entity:AddTransform()
    for _, tag in ipairs(tags) do
        entity:AddTag(tag)
    end
    if parent then
        entity:SetParent(parent)
    end
    return entity, transform
end

local function build_camp(log_count)
    -- A prefab with its light, so that a joined player sees the server's fire.
    local campfire = Multiplayer.SpawnFire()
    campfire:SetName("campfire")
    campfire:AddTag("fire")
    campfire:AddTag("lightsource")
    for i = 1, log_count do
        spawn("log " .. i, { "log", "burnable" }, campfire)
    end
    return campfire
end

-- The engine reports on the entities through these globals: events such as "entitywake",
-- sleep and wake, the retirement of a retired entity's children, and the final removal of an
-- entity.
function PushEntityEvent(guid, event, data) end

-- The player's input: the pointer's position, the game's controls, keys, typed text, mouse
-- buttons and moves, gestures, the window's focus and the end of a control's remapping. Only the
-- walking keys do something (Update reads them); the rest has nothing to do in the sample.
function OnPosition(x, y) end

function OnControl(control, down, value) end

function OnInputKey(key, down)
    Walk.Key(key, down)
end

function OnInputText(text) end

function OnMouseButton(button, down, x, y) end

function OnMouseMove(x, y) end

function OnGesture(value) end

function OnFocusLost()
    Walk.ReleaseKeys()
end

function OnFocusGained() end

function OnControlMapped(...) end

function OnEntitySleep(guid) end

function OnEntityWake(guid) end

function RemoveEntity(guid)
    local ent = Ents[guid]
    if ent then
        ent.Entity:Retire()
    end
end

function OnRemoveEntity(guid)
    Ents[guid] = nil
end

local function logs_near_fire()
    return RurIze:FindEntities(0, 0, 0, 4, { "log" })
end

local function burn(fire, dt)
    if not fire.lit then
        return
    end
    fire.fuel = fire.fuel - dt
    if fire.fuel > 0 then
        return
    end
    local logs = logs_near_fire()
    if #logs > 0 then
        local log = logs[#logs].Entity
        report("%s goes on the fire (%d left)", log:GetName(), #logs - 1)
        log:Retire()
        fire.fuel = fire.fuel + LOG_BURN_TIME
    else
        fire.lit = false
        fire.fuel = 0
        RurIze:FindFirstEntityWithTag("fire").Entity:RemoveTag("lightsource")
        report("the fire burns out; the dark creeps closer")
    end
end

local DEDICATED = PLATFORM == "WIN32"

-- The world arrives as the text of a Lua chunk that rebuilds the recipe's table of pieces (or,
-- when the recipe failed, yields its error message). Its grids go into the map of the world
-- entity (with the client's ground layers, sea and roads), which is then finalised; the camp reads
-- a tile back to show the map holds the world.
local function load_map(map_piece)
    local entity = RurIze:CreateEntity()
    entity:SetName("world")
    -- Its ground shows wherever the player is, however far from the fire (at the world's origin).
    entity:SetCanSleep(false)
    entity:AddTransform()
    local layers = entity:AddMapLayerManager()
    local roads = entity:AddRoadManager()
    local map = entity:AddMap()
    map:SetSize(map_piece.width, map_piece.height)
    map:SetFromString(map_piece.tiles)
    map:SetMapDataFromString(map_piece.flags)
    map:SetNodeIdTileMapFromString(map_piece.node_ids)
    if not DEDICATED then
        Scene.AddGroundLayers(layers, map)
        Scene.AddRoads(roads, map_piece.roads or {})
    end
    map:Finalize()
    Walk.SetMap(map)
    return map
end

-- The generated world's pieces from the text of its chunk.
local function read_world(text)
    local chunk, problem = loadstring(text, "=generated world")
    -- In a table of its own: the chunk of a failed run sets a global named error.
    local result = chunk and setfenv(chunk, {})() or problem
    if type(result) ~= "table" or not result.map then
        error("world generation failed: " .. tostring(result))
    end
    return result
end

-- A client that joins loads the server's world as the server sent it.
function Multiplayer.OnWorld(text)
    world.map = load_map(read_world(text).map)
    local width, height = world.map:GetSize()
    report("the server's world of %d x %d tiles is loaded", width, height)
end

-- The client's camp, once its world has arrived: the ring of stones, the
-- player's figure walking round the fire (or where the keys walk it) and a few other figures
-- resting by it. Where each stands and how far each animation has played follow from nothing but
-- the ticks since the world arrived and the keys.
local WALK_RADIUS = 6 -- world units
local RESTING = { { -3, 2 }, { 2.5, 3 }, { 3, -2.5 } }

local function people_the_camp()
    Multiplayer.SpawnCampStones()
    for i, place in ipairs(RESTING) do
        local figure, transform = spawn("figure " .. i, { "figure" })
        transform:SetPosition(place[1], 0, place[2])
        Scene.Animate(figure, "figure")
    end
    local player, transform = spawn("player", { "player" })
    world.walker = Walk.New(transform, 0, 0, WALK_RADIUS)
    transform:SetPosition(WALK_RADIUS, 0, 0)
    Scene.Animate(player, "figure")
    Scene.SetPlayer(player, transform, "You")
end

local function walk(dt)
    if world.walker then
        Walk.Steer(world.walker, Walk.KeyWay())
        Walk.Step(world.walker, dt)
    end
end

local function on_world_generated(text)
    local result = read_world(text)
    world.map = load_map(result.map)
    local width, height = world.map:GetSize()
    report("a world of %d x %d tiles is loaded; the camp stands on tile %d", width, height,
        world.map:GetTileAtPoint(0, 0, 0))
    if DEDICATED then
        Multiplayer.WorldReady(text)
    else
        people_the_camp()
    end
end

local function generate_world(parameters)
    RurIze:GenerateNewWorld(parameters, "", on_world_generated)
end

-- The server hosts: its world comes back from the newest snapshot or is generated anew.
local function host(online)
    local resumed = Multiplayer.StartServer(generate_world, online)
    if resumed then
        on_world_generated(resumed.world_text)
    elseif not Multiplayer.IsHosting() and not Multiplayer.Failed() then
        generate_world("")
    end
end

-- The engine calls this once the account service has confirmed the cluster token of an online
-- cluster.
function StartDedicatedServer()
    report("the cluster token is confirmed: hosting online")
    host(true)
end

function Start()
    report("Gloamreach sample (build %s on %s): a campfire through a short night", APP_VERSION, PLATFORM)
    -- The tile types first: the world generator paints with them.
    dofile("scripts/tilegroups.lua")
    Multiplayer.ReadSettings()
    if DEDICATED then
        Scene.LoadAnimations()
    else
        Scene.Load()
        Scene.ShowLine()
    end
    if not DEDICATED and Multiplayer.Joins() then
        -- A client that joins a server plays in the server's world, without a camp of its own.
        world.joining = true
        Multiplayer.StartClient()
        return
    end
    if DEDICATED then
        -- An offline cluster hosts at once; an online one waits for StartDedicatedServer.
        if TheNet:IsDedicatedOfflineCluster() then
            host(false)
        else
            report("waiting for the account service to confirm the cluster token")
        end
    else
        generate_world(Multiplayer.WorldParameters(true))
    end
    RurIze:GetPersistentString(RECORD_NAME, function(success, text)
        world.nights = success and tonumber(text) or 0
        report("nights survived before: %d", world.nights)
    end)
    world.campfire = build_camp(2)
    report("the fire is lit with 2 logs in reserve")
end

local function save_record()
    RurIze:SetPersistentString(RECORD_NAME, tostring(world.nights), true, function(success)
        report(success and "the camp's record now counts %d night%s" or "could not save the record of %d night%s",
            world.nights, world.nights == 1 and "" or "s")
    end)
end

local function dawn()
    world.nights = world.nights + 1
    world.dawns = (world.dawns or 0) + 1
    save_record()
    if not DEDICATED and world.dawns == Multiplayer.QuitAtDawn() then
        RurIze:Quit()
        return
    end
    -- The camp goes on: night falls again with fresh logs.
    world.dawn = false
    world.time = 0
    world.fire.fuel, world.fire.lit = LOG_BURN_TIME, true
    RurIze:FindFirstEntityWithTag("fire").Entity:AddTag("lightsource")
    for i = 1, 2 do
        spawn("log " .. i, { "log", "burnable" }, world.campfire)
    end
    report("night %d falls", world.nights + 1)
end

-- A console line of the dedicated server, run as a chunk of Lua.
function ExecuteConsoleCommand(line)
    local chunk, problem = loadstring(line, "=console")
    if not chunk then
        print("console: " .. problem)
        return
    end
    local ok, failure = pcall(chunk)
    if not ok then
        print("console: " .. tostring(failure))
    end
end

-- Stops the server after this frame; it saves on the way out unless save is false.
function c_shutdown(save)
    world.save_on_shutdown = save ~= false
    report("c_shutdown: the server stops")
    RurIze:Quit()
end

function SaveAndShutdown()
    if world.save_on_shutdown == false then
        return Shutdown()
    end
    report("SaveAndShutdown: %d night%s survived", world.nights, world.nights == 1 and "" or "s")
    save_record()
    Multiplayer.Save(world.nights, "shutdown")
end

function Shutdown()
    report("Shutdown: the camp is left without saving")
end

function WallUpdate(dt)
    world.wall_time = world.wall_time + dt
    world.frames = world.frames + 1
    -- In real time: a message on screen counts down even where game time stands still.
    Multiplayer.WallUpdate(dt)
end

function StaticUpdate(dt)
    world.static_ticks = world.static_ticks + 1
end

function Update(dt)
    world.ticks = world.ticks + 1
    world.time = world.time + dt
    Multiplayer.Update(dt, world.nights)
    if not DEDICATED then
        Scene.Update()
    end
    if world.joining then
        -- The server walks this player's figure: the keys go there.
        Multiplayer.Steer(Walk.KeyWay())
        return
    end
    walk(dt)
    burn(world.fire, dt)
    if world.ticks % TICKS_PER_SECOND == 0 then
        local fire = world.fire
        report("tick %d: the fire is %s (%.1fs of fuel)", world.ticks, fire.lit and "burning" or "out", fire.fuel)
    end
    -- Dawn waits for the world, which is generated while the night passes.
    if world.time >= NIGHT_LENGTH and world.map and not world.dawn then
        world.dawn = true
        dawn()
    end
end

function PostUpdate() end

function PostPhysicsWallUpdate(dt) end

function RequestShutdown()
    report("dawn: %d ticks (%d static) in %d frames, %.2fs of wall time, entities left: %d",
        world.ticks, world.static_ticks, world.frames, world.wall_time, RurIze:GetNumberOfEntities())
end

-- The first script error: game time stops with it, so the client shows it where the player
-- looks, not only in the log.
function DisplayError(text)
    print("Script error:\n" .. text)
    if not DEDICATED then
        Scene.ShowMessage("Script error:\n" .. text)
    end
end
