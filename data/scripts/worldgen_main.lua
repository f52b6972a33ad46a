-- Gloamreach sample world recipe.
--
-- Runs on the world-generation thread in a Lua state of its own, driving the global WorldSim:
-- it builds a graph of rooms in themed areas, has the engine lay the graph out and cut it into
-- cells, paints the cells into a tile map (the meadow rooms point by point from noise), walls off
-- what must not connect and draws the lines and roads that must, grows a patch of mixed ground and
-- lays a hedge maze, cuts off land the start cannot reach, clears a camp at the centre and floods
-- the void along the shores, and returns the map as a table of Lua chunks,
-- each of which rebuilds one piece when the game runs it. GEN_PARAMETERS may hold "size=<tiles>"
-- for the side of the square map (425 by default) and "seed=<n>" for the seed in place of SEED,
-- the clock's. The world depends only on the seed: every random draw comes from the thread's own
-- generator.

local TILES = dofile("scripts/worldtiles.lua")
local world = WorldSim

local MAP_SIZE = tonumber(string.match(GEN_PARAMETERS or "", "size=(%d+)")) or 425
local ATTEMPTS = 4
local MAY_GET_BLANK = 2 -- node type: the layout may put an empty filler cell beside the room

local WORLD_SEED = tonumber(string.match(GEN_PARAMETERS or "", "seed=(%d+)")) or SEED

math.randomseed(math.floor(WORLD_SEED) % 2147483648)

local THEMES = {
    { name = "Forest", colour = { 0.1, 0.5, 0.1 }, tiles = { TILES.FOREST, TILES.FOREST, TILES.GRASS } },
    { name = "Rocks", colour = { 0.5, 0.5, 0.5 }, tiles = { TILES.ROCKY, TILES.DIRT } },
    { name = "Marsh", colour = { 0.3, 0.4, 0.3 }, tiles = { TILES.MARSH, TILES.GRASS } },
    { name = "Plains", colour = { 0.8, 0.7, 0.3 }, tiles = { TILES.SAVANNA, TILES.GRASS } },
    { name = "Meadow", colour = { 0.4, 0.8, 0.3 }, tiles = { TILES.MEADOW_NOISE } },
}

-- A meadow tile is grass, savanna or forest by the noise at its point.
local function resolve_noise(tile, noise)
    if tile ~= TILES.MEADOW_NOISE then
        return tile
    elseif noise < 0.45 then
        return TILES.GRASS
    elseif noise < 0.6 then
        return TILES.SAVANNA
    end
    return TILES.FOREST
end

-- Lines and walls are drawn with a room's ground: a meadow's is grass.
local function ground_tile(tile)
    if tile == TILES.MEADOW_NOISE then
        return TILES.GRASS
    end
    return tile
end

local function add_room(parent, name, theme, kind)
    local r, g, b = unpack(theme.colour)
    local tile = theme.tiles[math.random(#theme.tiles)]
    world:AddChild(parent, name, tile, r, g, b, 1, kind)
end

-- Areas in a chain from the court to the hamlet (the main road runs between them): each a hub
-- with rooms around it, some rooms linked to the one before, the last room of an area leading
-- on to the next hub. The players start in a room of the court. Returns the painted rooms in
-- order.
local function build_graph()
    world:ResetAll()
    world:AddChild("", "WORLD", TILES.IMPASSABLE, 0, 0, 0, 1)
    local rooms = {}
    local previous
    local areas = math.random(4, 6)
    for a = 1, areas do
        local theme = THEMES[math.random(#THEMES)]
        local hub = a == 1 and "BoarCourt" or a == areas and "BoarHamlet" or theme.name .. a
        add_room("WORLD", hub, theme, 0)
        rooms[#rooms + 1] = hub
        if a == 1 then
            -- The start takes its area's first tile: no draw, so the areas come out as without it.
            local r, g, b = unpack(theme.colour)
            world:AddChild(hub, "START", theme.tiles[1], r, g, b, 1, 0)
            world:AddLink(hub, "START")
            rooms[#rooms + 1] = "START"
        end
        if previous then
            world:AddLink(previous, hub)
        end
        local last
        for r = 1, math.random(3, 6) do
            local room = hub .. ":room" .. r
            add_room(hub, room, theme, math.random() < 0.3 and MAY_GET_BLANK or 0)
            world:AddLink(hub, room)
            if last and math.random() < 0.5 then
                world:AddLink(last, room)
            end
            rooms[#rooms + 1] = room
            last = room
        end
        previous = last
    end
    return rooms
end

local rooms
for attempt = 1, ATTEMPTS do
    local built = build_graph()
    world:WorldGen_InitializeNodePoints()
    if world:GenerateVoronoiMap() then
        rooms = built
        break
    end
    world:LuaPrint("[worldgen_main] layout " .. attempt .. " left a room without a cell")
end
if not rooms then
    error("no layout gave every room a cell")
end

world:SetResolveNoiseFunction(resolve_noise)
world:SetValidateGroundTileFunction(ground_tile)
world:ConvertToTileMap(MAP_SIZE)
world:SeparateIslands()
world:ForceConnectivity(false, false, TILES.DIRT)
world:SetRoadParameters(8, 1.0, 2.0, 0.5, 1.0, 0)
world:DrawRoads(false, TILES.DIRT)

-- The roads just drawn, as the game draws them over the ground: each a flat list of the world's
-- ground points x1, z1, x2, z2, ... where the road builder put them (four world units a tile, the
-- map's centre at the origin, rounded down to a tenth). A point repeating the one before is left
-- out: a road needs a direction at every point.
local function road_points()
    local width, height = world:GetWorldSize()
    local roads = {}
    for i = 0, world:GetRoad(0, false) - 1 do
        local _, _, xs, ys = world:GetRoad(i, false)
        local points = {}
        for k = 1, #xs do
            local x = math.floor((xs[k] - width * 0.5) * 40) / 10
            local z = math.floor((ys[k] - height * 0.5) * 40) / 10
            if x ~= points[#points - 1] or z ~= points[#points] then
                points[#points + 1] = x
                points[#points + 1] = z
            end
        end
        if #points >= 4 then
            roads[#roads + 1] = points
        end
    end
    return roads
end
local roads = road_points()

-- A patch of mixed ground grown from three seeds in one room (the automaton's levels 1 to 4 are
-- the tiles grass, forest, rocky and marsh), and a hedge maze in another.
local rock_room = rooms[#rooms]
world:RunCA(rock_room, 6, 0, 3)
local maze_room = rooms[math.floor(#rooms / 2)]
local dead_ends = select(3, world:RunMaze(4, 0, TILES.FOREST, TILES.DIRT, { maze_room })) or {}

-- Wormholes between the landmasses, then nothing the start cannot walk to.
local first_xs, first_ys, second_xs, second_ys = world:GetWormholesExtra()
local cut_off = world:DetectDisconnect()

-- The camp's clearing at the map's centre, where the world's origin lies: dirt round the fire in
-- a ring of grass, with a pool of shallow water at the ring's edge, in front of the fire and to its
-- side (offset in tiles, radius). Then the sea: every impassable tile within a few tiles of land
-- floods with shallows, so the shores, the channels between the rooms and the clearing's own
-- island show water.
local SEA_REACH = 3
local POOL = { -3, 2, 2 }
local function lay_clearing_and_sea(width, height)
    local cx, cy = math.floor(width / 2), math.floor(height / 2)
    local px, py, pool_radius = cx + POOL[1], cy + POOL[2], POOL[3]
    for y = cy - 8, cy + 8 do
        for x = cx - 8, cx + 8 do
            local d = math.sqrt((x - cx) ^ 2 + (y - cy) ^ 2)
            if math.sqrt((x - px) ^ 2 + (y - py) ^ 2) <= pool_radius then
                world:SetTile(x, y, TILES.OCEAN_SHALLOW, 0)
            elseif d <= 3.5 then
                world:SetTile(x, y, TILES.DIRT, 0)
            elseif d <= 6 then
                world:SetTile(x, y, TILES.GRASS, 0)
            end
        end
    end
    -- Distance from land in steps of four neighbours, up to the reach, one row of cells at a time.
    local distance = {}
    local frontier = {}
    for y = 0, height - 1 do
        for x = 0, width - 1 do
            local tile = world:GetTile(x, y)
            if tile ~= TILES.IMPASSABLE then
                distance[y * width + x] = 0
                frontier[#frontier + 1] = y * width + x
            end
        end
    end
    for step = 1, SEA_REACH do
        local next_frontier = {}
        for _, cell in ipairs(frontier) do
            local x, y = cell % width, math.floor(cell / width)
            for _, n in ipairs({ { x - 1, y }, { x + 1, y }, { x, y - 1 }, { x, y + 1 } }) do
                local nx, ny = n[1], n[2]
                local index = ny * width + nx
                -- The map's outermost ring stays the world's edge.
                if nx > 0 and ny > 0 and nx < width - 1 and ny < height - 1 and not distance[index] then
                    distance[index] = step
                    next_frontier[#next_frontier + 1] = index
                    world:SetTile(nx, ny, TILES.OCEAN_SHALLOW, 0)
                end
            end
        end
        frontier = next_frontier
    end
end
lay_clearing_and_sea(world:GetWorldSize())

world:CreateNodeIdTileMap(rooms)
local tiles, flags, mask, connections, node_ids = world:GetEncodedMap(true)
local width, height = world:GetWorldSize()

-- The room names as one chunk, built piece by piece in the save text.
world:InitSaveString()
world:AppendSaveString("return {")
for _, room in ipairs(rooms) do
    world:AppendSaveString(string.format("%q,", room))
end
world:RemoveLastCommaSaveString()
world:AppendSaveString("}")
local room_names = world:GetSaveString(false)

local function text(value)
    return string.format("return %q", value)
end

-- A list of lists of numbers as a chunk.
local function lists(rows)
    local out = {}
    for i, row in ipairs(rows) do
        out[i] = "{" .. table.concat(row, ",") .. "}"
    end
    return "return {" .. table.concat(out, ",") .. "}"
end

local wormholes = {}
for i = 1, #(first_xs or {}) do
    wormholes[i] = { first_xs[i] or -1, first_ys[i] or -1, second_xs[i] or -1, second_ys[i] or -1 }
end

world:LuaPrint(string.format("[worldgen_main] %d rooms and %d roads on %d x %d tiles", #rooms, #roads, width, height))
world:LuaPrint(string.format("[worldgen_main] %d maze dead ends, %d wormholes, %d tiles cut off", #dead_ends,
    #wormholes, cut_off))
return {
    map = {
        width = "return " .. width,
        height = "return " .. height,
        tiles = text(tiles),
        flags = text(flags),
        mask = text(mask),
        node_ids = text(node_ids),
        connections = lists(connections),
        wormholes = lists(wormholes),
        roads = lists(roads),
    },
    rooms = { names = room_names },
    seed = text(tostring(WORLD_SEED)),
}
