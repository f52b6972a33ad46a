-- Gloamreach sample, how a figure walks: where its player's keys point it, or, left alone for a
-- moment, by itself round its place (the camper alone round the fire, a joined player round its
-- own place by the fire). main.lua walks the camper, multiplayer.lua the server's players. A figure
-- walks only where there is ground to stand on: never onto the water or past the world's edge.

local TILES = dofile("scripts/worldtiles.lua")

local Walk = {}

local KEY_SPEED = 4 -- world units a simulated second while a key is held
local STROLL_SPEED = 1.5 -- world units a simulated second round its place
local CATCH_UP = 2 -- how much faster than the stroll it walks to the point it strolls to
local IDLE_AFTER = 2 -- simulated seconds without keys until the figure walks by itself

-- Before a world has arrived every point counts as ground.
local ground = function(x, z)
    return true
end

-- The world's map decides from now on: its land tiles are ground.
function Walk.SetMap(map)
    ground = function(x, z)
        local tile = map:GetTileAtPoint(x, 0, z)
        return tile >= TILES.GRASS and tile <= TILES.DIRT
    end
end

function Walk.IsGround(x, z)
    return ground(x, z)
end

-- A figure (its Transform) that strolls round (x, z) at the radius when nobody steers it.
function Walk.New(transform, x, z, radius)
    return { transform = transform, x = x, z = z, radius = radius, dx = 0, dz = 0, idle = IDLE_AFTER, angle = nil }
end

-- The way the keys point, each of dx and dz -1, 0 or 1 (under the sample's camera screen right is
-- -x and screen up is -z); 0, 0 leaves the figure to itself.
function Walk.Steer(walker, dx, dz)
    walker.dx, walker.dz = dx, dz
end

local function toward(x, z, tx, tz, step)
    local ox, oz = tx - x, tz - z
    local distance = math.sqrt(ox * ox + oz * oz)
    if distance <= step then
        return tx, tz
    end
    return x + ox / distance * step, z + oz / distance * step
end

-- Where a step from (x, z) to (tx, tz) ends: there when it is ground; else as far as one of its
-- two ways alone goes on ground, so that a figure slides along a shore; else where it stands. A
-- figure that stands off the ground (set down there) may only step closer to its place.
local function bounded(walker, x, z, tx, tz)
    if not ground(x, z) then
        local function far(px, pz)
            return (px - walker.x) ^ 2 + (pz - walker.z) ^ 2
        end
        if far(tx, tz) < far(x, z) then
            return tx, tz
        end
        return x, z
    end
    if ground(tx, tz) then
        return tx, tz
    elseif ground(tx, z) then
        return tx, z
    elseif ground(x, tz) then
        return x, tz
    end
    return x, z
end

-- One tick of dt simulated seconds.
function Walk.Step(walker, dt)
    local x, y, z = walker.transform:GetWorldPosition()
    if walker.dx ~= 0 or walker.dz ~= 0 then
        local length = math.sqrt(walker.dx * walker.dx + walker.dz * walker.dz)
        walker.idle, walker.angle = 0, nil
        x, z = bounded(walker, x, z, x + walker.dx / length * KEY_SPEED * dt, z + walker.dz / length * KEY_SPEED * dt)
        walker.transform:SetPosition(x, y, z)
        return
    end
    walker.idle = walker.idle + dt
    if walker.idle < IDLE_AFTER then
        return
    end
    -- The stroll goes on from the point of its circle nearest to where the figure stands.
    walker.angle = (walker.angle or math.atan2(z - walker.z, x - walker.x)) + STROLL_SPEED / walker.radius * dt
    local tx = walker.x + walker.radius * math.cos(walker.angle)
    local tz = walker.z + walker.radius * math.sin(walker.angle)
    x, z = bounded(walker, x, z, toward(x, z, tx, tz, STROLL_SPEED * CATCH_UP * dt))
    walker.transform:SetPosition(x, y, z)
end

-- The keys that walk a figure: the arrows and W, A, S, D, by the key codes of key events.
local KEY_WAYS = {
    [273] = { 0, -1 }, [119] = { 0, -1 }, -- up, w
    [274] = { 0, 1 }, [115] = { 0, 1 }, -- down, s
    [276] = { 1, 0 }, [97] = { 1, 0 }, -- left, a
    [275] = { -1, 0 }, [100] = { -1, 0 }, -- right, d
}

local held = {}

-- A key went down or up; false when it is no walking key.
function Walk.Key(key, down)
    if not KEY_WAYS[key] then
        return false
    end
    held[key] = down and true or nil
    return true
end

-- Keys held when the window lost the focus never report going up.
function Walk.ReleaseKeys()
    held = {}
end

-- The way the held keys point: dx, dz, each -1, 0 or 1.
function Walk.KeyWay()
    local dx, dz = 0, 0
    for key in pairs(held) do
        dx, dz = dx + KEY_WAYS[key][1], dz + KEY_WAYS[key][2]
    end
    return math.max(-1, math.min(1, dx)), math.max(-1, math.min(1, dz))
end

return Walk
