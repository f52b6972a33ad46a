-- Gloamreach sample game: one campfire through a short night.
--
-- The engine calls these globals: Start once after this file has run; WallUpdate every frame
-- with the real frame time; StaticUpdate and Update once per fixed tick of 1/30 s; PostUpdate
-- after each tick; PostPhysicsWallUpdate with the frame's simulated time cut into slices.
-- RequestShutdown runs before the program ends, and DisplayError shows the first script error.

local TICKS_PER_SECOND = 30
local NIGHT_LENGTH = 4.0 -- simulated seconds until dawn; the sample then quits
local LOG_BURN_TIME = 1.2 -- simulated seconds one log feeds the fire

local world = {
    time = 0, -- simulated seconds
    ticks = 0,
    static_ticks = 0,
    wall_time = 0, -- real seconds
    frames = 0,
    fire = { fuel = LOG_BURN_TIME, logs = 2, lit = true },
}

local function report(format, ...)
    print(string.format("[%5.2fs] " .. format, world.time, ...))
end

local function burn(fire, dt)
    if not fire.lit then
        return
    end
    fire.fuel = fire.fuel - dt
    if fire.fuel > 0 then
        return
    end
    if fire.logs > 0 then
        fire.logs = fire.logs - 1
        fire.fuel = fire.fuel + LOG_BURN_TIME
        report("a log goes on the fire (%d left)", fire.logs)
    else
        fire.lit = false
        fire.fuel = 0
        report("the fire burns out; the dark creeps closer")
    end
end

function Start()
    report("Gloamreach sample (build %s on %s): a campfire through a short night", APP_VERSION, PLATFORM)
    report("the fire is lit with %d logs in reserve", world.fire.logs)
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
    if world.time >= NIGHT_LENGTH then
        RurIze:Quit()
    end
end

function PostUpdate() end

function PostPhysicsWallUpdate(dt) end

function RequestShutdown()
    report("dawn: %d ticks (%d static) in %d frames, %.2fs of wall time",
        world.ticks, world.static_ticks, world.frames, world.wall_time)
end

function DisplayError(text)
    print("Script error:\n" .. text)
end
