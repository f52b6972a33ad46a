-- Gloamreach sample game: one campfire through a short night.
--
-- The engine calls these globals: Start once after this file has run; WallUpdate every frame
-- with the real frame time; StaticUpdate and Update once per fixed tick of 1/30 s; PostUpdate
-- after each tick; PostPhysicsWallUpdate with the frame's simulated time cut into slices.
-- RequestShutdown runs before the program ends, and DisplayError shows the first script error.

local TICKS_PER_SECOND = 30
local NIGHT_LENGTH = 4.0 -- simulated seconds until dawn; the sample then quits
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
    entity:AddTransform()
    for _, tag in ipairs(tags) do
        entity:AddTag(tag)
    end
    if parent then
        entity:SetParent(parent)
    end
    return entity
end

local function build_camp(log_count)
    local campfire = spawn("campfire", { "fire", "lightsource" })
    for i = 1, log_count do
        spawn("log " .. i, { "log", "burnable" }, campfire)
    end
    return campfire
end

-- The engine reports on the entities through these globals: events such as "entitywake",
-- sleep and wake, the retirement of a retired entity's children, and the final removal of an
-- entity.
function PushEntityEvent(guid, event, data) end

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

-- The world arrives as the text of a Lua chunk that rebuilds the recipe's table of pieces (or,
-- when the recipe failed, yields its error message). Loading the map into the world entity comes
-- with the map component; for now the camp notes the world's size.
local function on_world_generated(text)
    local chunk, problem = loadstring(text, "=generated world")
    -- In a table of its own: the chunk of a failed run sets a global named error.
    local result = chunk and setfenv(chunk, {})() or problem
    if type(result) ~= "table" or not result.map then
        error("world generation failed: " .. tostring(result))
    end
    world.map = { width = result.map.width, height = result.map.height }
    report("a world of %d x %d tiles has been generated", world.map.width, world.map.height)
end

function Start()
    report("Gloamreach sample (build %s on %s): a campfire through a short night", APP_VERSION, PLATFORM)
    -- The tile types first: the world generator paints with them.
    dofile("scripts/tilegroups.lua")
    RurIze:GenerateNewWorld("", "", on_world_generated)
    RurIze:GetPersistentString(RECORD_NAME, function(success, text)
        world.nights = success and tonumber(text) or 0
        report("nights survived before: %d", world.nights)
    end)
    world.campfire = build_camp(2)
    report("the fire is lit with 2 logs in reserve")
end

local function dawn()
    world.nights = world.nights + 1
    RurIze:SetPersistentString(RECORD_NAME, tostring(world.nights), true, function(success)
        report(success and "the camp's record now counts %d night%s" or "could not save the record of %d night%s",
            world.nights, world.nights == 1 and "" or "s")
    end)
    RurIze:Quit()
end

function WallUpdate(dt)
    world.wall_time = world.wall_time + dt
    world.frames = world.frames + 1
end

function StaticUpdate(dt)
    world.static_ticks = world.static_ticks + 1
end

function Update(dt)
    world.ticks = world.ticks + 1
    world.time = world.time + dt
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

function DisplayError(text)
    print("Script error:\n" .. text)
end
