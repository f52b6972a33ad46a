-- Gloamreach sample, the multiplayer part: the dedicated server hosts the camp offline with a
-- herd of wandering stones, each moved by a Lua function of its own every tick, and keeps the
-- world in session snapshots. main.lua drives it through the global Multiplayer.
--
-- Settings come from the persistent string "multiplayer_settings" of the save folder (on the
-- server the shard's save folder), one "key = value" a line; missing keys keep their defaults:
--   scripted_entities  how many wandering stones a new world gets (100; a client camping alone
--                      sets up 12 unless this is given)
--   save_interval      simulated seconds between two saves of the world and its players (300)
--   world_size         side of a newly generated world in tiles (128; the world of a client
--                      camping alone keeps the recipe's own size unless this is given)
--   world_seed         whole number the newly generated world grows from, so that it can be made
--                      again; empty for the clock's (the world generator's own SEED); the camping
--                      client's world too
--   join               on the client: "address:port" of a server to join instead of camping
--                      alone; the client loads the server's world, shows its stones and players,
--                      reports the stones and the players' figures it sees, asks the server for
--                      its tick and reads the players' listing
--   quit_at_dawn       on a client camping alone: the dawn it quits at, counted in this run
--                      (0: it plays until its window is closed)
--   leave_when_done    on a client that joins: "true" to leave and quit once it has read the
--                      listing ("false": it stays until its window is closed)
--
-- A save writes the world snapshot (a Lua chunk that returns the whole world) and the record of
-- every player that has joined, under session/<identifier>/ with the snapshot's ten-digit
-- number; "multiplayer_session" names the session the next start resumes.
--
-- Each joined player is a figure with a place of its own by the fire: it walks there and strolls
-- round it by itself, or where its player's keys send it (the client tells the server the way its
-- keys point), on ground only. A joining client says on screen what it is doing (joining.lua),
-- and tries again by itself while the server still holds the player's last connection. A client
-- that loses its server, or that the server refuses, shows why for a few seconds and ends with a
-- failure status; a server that cannot host ends with one too.

Multiplayer = {}

local Joining = dofile("scripts/joining.lua")

local SETTINGS_NAME = "multiplayer_settings"
local SESSION_NAME = "multiplayer_session"
-- What a joining client downloads from the server before its world loads: the world's chunk.
local SERVER_WORLD = "server_temp/server_save"
local SNAPSHOT_VERSION = 1
local PLAYER = "figure" -- the players' prefab
local FIRE = "campfire" -- the fire the players' places are by
-- The listing's user flag of a player at the camp with its figure.
local WATCHING_FLAG = 1
-- The players' places by the fire: as many as the server takes players at most, round the fire
-- at PLACE_RADIUS; a new figure starts at ARRIVAL_RADIUS on its place's side and walks in.
local PLACES, PLACE_RADIUS, ARRIVAL_RADIUS, STROLL_RADIUS = 8, 4, 10, 1
-- The exit status of a game that ends on a failure (a lost or refusing server, no port to host).
local FAILURE = 1
-- Real seconds a client shows why its game ends before it quits.
local MESSAGE_SECONDS = 5
-- What the server's SpawnPrefabFromSim made, until its spawner takes it.
local made = {}

local settings = {
    scripted_entities = 100,
    save_interval = 300,
    world_size = 128,
    world_seed = "",
    join = "",
    leave_when_done = "false",
    quit_at_dawn = 0,
}

-- The remote call a client makes to learn the server's tick, and the server's answer; the one
-- that tells the server the way the player's keys point (dx, dz: -1, 0 or 1 each).
local RPC_ASK_TICK = 20
local RPC_TELL_TICK = 21
local RPC_WALK = 22
-- How long a joining client waits for each step before it gives up and quits (seconds).
local CLIENT_PATIENCE = 60

local state = {
    hosting = false,
    session = nil,
    stones = {}, -- { entity, transform, t } in spawn order
    steps = {}, -- each stone's own step, in the same order: a tick runs them straight from here
    players = {}, -- user id -> true, every player seen in this session
    player_order = {},
    online = {}, -- user id -> true while the player is connected
    visits = {}, -- user id -> how often the player came to the camp since the server started
    figures = {}, -- player figure's guid -> { user, walker, place }
    places = {}, -- place number -> the guid of the figure that has it
    since_save = 0,
    world_text = nil, -- the generated world's chunk, kept so a resumed world needs no generation
}

local function say(format, ...)
    print(string.format("[multiplayer] " .. format, ...))
end

-- The keys the settings named, whatever their value.
local given = {}

local function read_settings(text)
    for key, value in string.gmatch(text or "", "([%w_]+)%s*=%s*([^\r\n]*)") do
        value = string.match(value, "^(.-)%s*$")
        if settings[key] ~= nil then
            given[key] = true
        end
        if type(settings[key]) == "number" then
            settings[key] = tonumber(value) or settings[key]
        elseif settings[key] ~= nil then
            settings[key] = value
        else
            say("unknown setting %s ignored", key)
        end
    end
end

local function read_persistent(name)
    local result
    RurIze:GetPersistentString(name, function(success, text)
        -- A saved text may end in the zero byte that terminated it.
        result = success and text and string.gsub(text, "%z+$", "") or nil
    end)
    return result
end

-- A session identifier of 16 hex digits, unique enough for one machine's saves.
local function new_session_identifier()
    math.randomseed(os.time() + math.floor(os.clock() * 1000000))
    local digits = {}
    for i = 1, 16 do
        digits[i] = string.format("%x", math.random(0, 15))
    end
    return table.concat(digits)
end

-- A stone's own function: the anchor's work for one entity and tick.
local function make_step(stone)
    local transform = stone.transform
    return function(dt)
        local x, y, z = transform:GetWorldPosition()
        stone.t = stone.t + dt
        transform:SetPosition(x + 0.001 * math.sin(stone.t), y, z)
    end
end

local function spawn_stone(index, x, y, z, t)
    -- Spawned as a prefab, so the server replicates it; clients make their replica from its name.
    local guid = RurIze:SpawnPrefab("stone")
    local entity, transform = made[guid].entity, made[guid].transform
    made[guid] = nil
    entity:SetName("stone " .. index)
    entity:AddTag("stone")
    transform:SetPosition(x, y, z)
    local stone = { entity = entity, transform = transform, t = t }
    state.stones[#state.stones + 1] = stone
    state.steps[#state.steps + 1] = make_step(stone)
    return stone
end

-- The campfire: spawned as a prefab, so that the server replicates it and its light.
function Multiplayer.SpawnFire()
    local guid = RurIze:SpawnPrefab(FIRE)
    local entity = made[guid].entity
    made[guid] = nil
    return entity
end

local function spawn_new_stones(count)
    for i = 1, count do
        local angle = 2 * math.pi * i / count
        spawn_stone(i, 12 * math.cos(angle), 0, 12 * math.sin(angle), i * 0.01)
    end
end

local function position_text(stone)
    if not stone then
        return "none"
    end
    local x, y, z = stone.transform:GetWorldPosition()
    return string.format("%.6f %.6f %.6f", x, y, z)
end

-- The world as a Lua chunk returning its table; "complete" is written last.
local function world_chunk(nights)
    local out = { "return {\n", string.format("version = %d,\n", SNAPSHOT_VERSION) }
    out[#out + 1] = string.format("session = %q,\ntick = %d,\nnights = %d,\n", state.session, RurIze:GetTick(), nights)
    out[#out + 1] = string.format("world_text = %q,\n", state.world_text or "")
    out[#out + 1] = "players = {"
    for _, user in ipairs(state.player_order) do
        out[#out + 1] = string.format("%q,", user)
    end
    out[#out + 1] = "},\nstones = {\n"
    for _, stone in ipairs(state.stones) do
        local x, y, z = stone.transform:GetWorldPosition()
        out[#out + 1] = string.format("{ %.17g, %.17g, %.17g, %.17g },\n", x, y, z, stone.t)
    end
    out[#out + 1] = string.format("},\ncount = %d,\ncomplete = true,\n}\n", #state.stones)
    return table.concat(out)
end

local function load_world_chunk(text)
    local chunk, problem = loadstring(text, "=snapshot")
    if not chunk then
        return nil, problem
    end
    local ok, data = pcall(setfenv(chunk, {}))
    if not ok or type(data) ~= "table" then
        return nil, tostring(data)
    end
    if not data.complete or data.version ~= SNAPSHOT_VERSION or #data.stones ~= data.count then
        return nil, "an incomplete snapshot"
    end
    return data
end

function Multiplayer.IsHosting()
    return state.hosting
end

-- The server could not host and is stopping.
function Multiplayer.Failed()
    return state.failed == true
end

function Multiplayer.ReadSettings()
    -- A spawn request names its character by a hash both sides must know: registering a tag
    -- query registers the name.
    RurIze:RegisterFindTags({ PLAYER })
    read_settings(read_persistent(SETTINGS_NAME))
end

-- The world generator's parameters from the settings: "size=<tiles>" and, for a whole number,
-- "seed=<n>". The camp of a client playing alone passes camp: its world keeps the recipe's own
-- size unless the settings name one.
function Multiplayer.WorldParameters(camp)
    local parameters = {}
    if not camp or given.world_size then
        parameters[#parameters + 1] = string.format("size=%d", settings.world_size)
    end
    if string.match(settings.world_seed, "^%d+$") then
        parameters[#parameters + 1] = "seed=" .. settings.world_seed
    elseif settings.world_seed ~= "" then
        say("world_seed %s is no whole number: the clock's seed is used", settings.world_seed)
    end
    return table.concat(parameters, " ")
end

-- The ring of stones round a client's own camp: unhosted, they wander on the client alone.
function Multiplayer.SpawnCampStones()
    spawn_new_stones(given.scripted_entities and settings.scripted_entities or 12)
end

-- The dawn a client camping alone quits at (0: never by itself).
function Multiplayer.QuitAtDawn()
    return settings.quit_at_dawn
end

-- The client joins a server instead of camping alone.
function Multiplayer.Joins()
    return not state.hosting and settings.join ~= ""
end

local save_player
-- The saves made so far, and for each snapshot still told of none, the last save that wrote it.
local saves_made, last_save_of = 0, {}

-- Saves the world and the records of its players as the next snapshot of the session. In a shard
-- kept as its archive they wait in it until EndWorldSave writes it once; while a file of the
-- shard is being sent to a joining player the archive waits for that file, and the save is told
-- once it is written or has failed. The counter moves past a snapshot once it has landed, and only
-- once: a save made while an earlier one still waits writes the same snapshot again, its newer
-- world taking the place of the waiting one, which never reached the disk; a save that failed is
-- written again by the next one.
function Multiplayer.Save(nights, why)
    -- Until its world has arrived a new session has nothing a restart could resume.
    if not state.hosting or not state.session or not state.world_text then
        return false
    end
    local session = state.session
    -- What the save holds, told once the storage has written it or failed to.
    local holds = string.format("%d stones, the first at %s, %d player%s", #state.stones,
        position_text(state.stones[1]), #state.player_order, #state.player_order == 1 and "" or "s")
    -- Taken after StartWorldSave, which first tells an earlier save that has landed meanwhile.
    TheNet:StartWorldSave()
    local snapshot = TheNet:GetCurrentSnapshot()
    saves_made = saves_made + 1
    local save = saves_made
    last_save_of[snapshot] = save
    local function saved(success)
        if success and last_save_of[snapshot] ~= save then
            say("snapshot %d of session %s (%s) was written by a later save before it landed", snapshot, session, why)
        elseif success then
            say("saved snapshot %d of session %s (%s): %s", snapshot, session, why, holds)
        else
            say("could not save snapshot %d of session %s (%s)", snapshot, session, why)
        end
    end
    local written = TheNet:SerializeWorldSession(world_chunk(nights), session, nil, saved)
    for _, user in ipairs(state.player_order) do
        if state.online[user] then
            save_player(user)
        end
    end
    local function ended(landed)
        if last_save_of[snapshot] == save then
            last_save_of[snapshot] = nil
        end
        if not (written and landed) then
            say("the world could not be saved (%s)", why)
        elseif TheNet:GetCurrentSnapshot() == snapshot then
            -- The first save told of its snapshot moves past it; a later one that wrote it again
            -- finds the counter moved already.
            TheNet:TruncateSnapshots(session)
            TheNet:IncrementSnapshot()
        end
    end
    local landed = TheNet:EndWorldSave(ended)
    state.since_save = 0
    if landed == nil then
        say("snapshot %d of session %s (%s) waits for a file of the shard being sent to a player: it is written "
            .. "once that file is sent or cut off", snapshot, session, why)
    end
    return landed
end

save_player = function(user)
    TheNet:SerializeUserSession(user, string.format("return { user = %q, tick = %d }", user, RurIze:GetTick()), true)
end

local function remember_player(user)
    if user and user ~= "" and not state.players[user] then
        state.players[user] = true
        state.player_order[#state.player_order + 1] = user
    end
end

-- Hosts the sample (online when asked) and brings back the newest snapshot of the last session,
-- or starts a new session; new_world(parameters), of main.lua, generates a world. Answers the
-- resumed snapshot's data, or nil for a new world.
function Multiplayer.StartServer(new_world, online)
    if not TheNet:StartServer(online == true) then
        -- No network, no players: the camp has no reason to run. The engine's log names the port.
        say("the server could not start hosting (%s): it stops", state.start_failure or "no reason given")
        state.failed = true
        RurIze:Quit(FAILURE)
        return nil
    end
    state.hosting = true
    state.session = read_persistent(SESSION_NAME)
    if state.session == "" then
        state.session = nil
    end
    local path = state.session and TheNet:GetWorldSessionFile(state.session)
    local data, problem
    if path then
        local text = read_persistent(path)
        data, problem = load_world_chunk(text or "")
        if not data then
            error(string.format("cannot resume %s: %s", path, tostring(problem)))
        end
    end
    if not state.session then
        state.session = new_session_identifier()
        RurIze:SetPersistentString(SESSION_NAME, state.session, false)
        -- No snapshot yet: the counter starts the new session's numbers.
        TheNet:GetWorldSessionFile(state.session)
    end
    TheNet:BeginSession(state.session)
    if data then
        -- The next save follows the resumed snapshot.
        TheNet:IncrementSnapshot()
        state.world_text = data.world_text
        for i, stone in ipairs(data.stones) do
            spawn_stone(i, stone[1], stone[2], stone[3], stone[4])
        end
        for _, user in ipairs(data.players) do
            remember_player(user)
            local record = TheNet:GetUserSessionFile(state.session, user)
            say("player %s: %s", user, record or "no record")
        end
        say("resumed session %s from %s at tick %d: %d stones, the first at %s", state.session, path, data.tick,
            #state.stones, position_text(state.stones[1]))
    else
        spawn_new_stones(settings.scripted_entities)
        say("new session %s: %d stones", state.session, #state.stones)
        new_world(Multiplayer.WorldParameters(false))
    end
    return data
end

-- The generated world's chunk, kept for the snapshots; the world is loaded, so players may come.
function Multiplayer.WorldReady(world_text)
    if not state.hosting then
        return
    end
    state.world_text = state.world_text or world_text
    -- Written before the map is done: the uploads offered to clients are listed then.
    RurIze:SetPersistentString(SERVER_WORLD, state.world_text, false)
    TheNet:NotifyLoadingState(1, "")
    TheNet:DoneLoadingMap()
    TheNet:NotifyLoadingState(4, "")
    state.ready = true
    say("the world is ready: %d stones wander", #state.stones)
end

local client_update

-- One tick: every stone runs its own step, and the world is saved when the interval is over.
function Multiplayer.Update(dt, nights)
    local steps = state.steps
    for i = 1, #steps do
        steps[i](dt)
    end
    if state.client then
        client_update(dt)
        return
    end
    if not state.hosting then
        return
    end
    for _, figure in pairs(state.figures) do
        Walk.Step(figure.walker, dt)
    end
    if state.tell_loaded and state.ready then
        -- A player was admitted: the world it joins is loaded.
        state.tell_loaded = false
        TheNet:NotifyLoadingState(4, "")
    end
    state.since_save = state.since_save + dt
    if state.since_save >= settings.save_interval then
        Multiplayer.Save(nights, "interval")
    end
end

function ClientAuthenticationComplete(user)
    remember_player(user)
    state.online[user] = true
    state.tell_loaded = true
    say("ClientAuthenticationComplete: %s", tostring(user))
end

-- A player asks for the server's tick; the answer goes back to that player alone.
function HandleRPC(sender, parity, code, data)
    local user = type(sender) == "table" and sender.userid or sender
    if code == RPC_ASK_TICK then
        local tick = RurIze:GetTick()
        say("%s asks for the tick: %d", tostring(user), tick)
        TheNet:SendRPCToClient(RPC_TELL_TICK, user, tick)
    elseif code == RPC_WALK and type(data) == "table" then
        -- Only its own figure, and only a step's way: a client may send anything.
        local function way(value)
            value = tonumber(value) or 0
            return value > 0 and 1 or value < 0 and -1 or 0
        end
        for _, figure in pairs(state.figures) do
            if figure.user == user then
                Walk.Steer(figure.walker, way(data[1]), way(data[2]))
            end
        end
    end
end

function HandleModRPC(sender, parity, namespace, code, data) end

-- The server's listing carries its players as this text.
function DataDumper(players)
    local names = {}
    for _, player in pairs(players) do
        names[#names + 1] = player.name
    end
    table.sort(names)
    return table.concat(names, ",")
end

-- Every player may join. A player is a figure at the camp: the server keeps awake for each client
-- only what lies near its player, so without one the stones would sleep for it.
function JoinServerFilter(user)
    return true
end

function VerifySpawnNewPlayerOnServerRequest(user)
    return true
end

-- The user whose figure is being spawned: the spawn names only the entity, and a player's
-- calls reach the scripts with its entity's table, which answers to the user it carries.
local spawning_user

-- Every player is a figure; the skins it asked for stay as they were (the sample draws none).
function ValidateSpawnPrefabRequest(user, character, ...)
    spawning_user = user
    if string.lower(tostring(character)) == PLAYER then
        return PLAYER, ...
    end
    return PLAYER
end

local function free_place()
    for place = 1, PLACES do
        if not state.places[place] then
            return place
        end
    end
    -- More players than places: they share the last.
    return PLACES
end

-- A player with a figure is in the world: a server that pauses while empty runs for it. The
-- figure gets a free place by the fire and walks there from the camp's edge. Its listing shows
-- how often it came to the camp (as its age) and that it is there.
function SpawnNewPlayerOnServerFromSim(guid)
    local user = spawning_user
    Ents[guid].userid = user
    if user then
        TheNet:SetIsClientInWorld(user, true)
    end
    spawning_user = nil
    local figure = made[guid]
    made[guid] = nil
    if figure and user then
        state.visits[user] = (state.visits[user] or 0) + 1
        figure.network:SetPlayerAge(state.visits[user])
        figure.network:AddUserFlag(WATCHING_FLAG)
        local place = free_place()
        local angle = 2 * math.pi * (place - 1) / PLACES
        local x, z = PLACE_RADIUS * math.cos(angle), PLACE_RADIUS * math.sin(angle)
        local ax, az = ARRIVAL_RADIUS * math.cos(angle), ARRIVAL_RADIUS * math.sin(angle)
        -- A figure arrives on ground: where the camp's edge is water, at its place.
        if not Walk.IsGround(ax, az) then
            ax, az = x, z
        end
        figure.transform:SetPosition(ax, 0, az)
        state.places[place] = state.places[place] or guid
        state.figures[guid] = { user = user, walker = Walk.New(figure.transform, x, z, STROLL_RADIUS), place = place }
        say("%s walks to place %d by the fire", user, place)
    end
end

function RequestedLobbyCharacter(user, character) end

function MigrateToServer(listing) end

function OnServerListingUpdated(row) end

-- Chat and announcements: the chat log keeps them; the sample world shows no chat window.
function Networking_Say(guid, user, name, prefab, message, colour, whisper, emote, vanity) end
function Networking_Talk(guid, message, duration, number, text) end
function Networking_SystemMessage(message) end
function Networking_ModOutOfDateAnnouncement(mod) end
function Networking_JoinAnnouncement(name, colour) end
function Networking_LeaveAnnouncement(name, colour) end
function Networking_KickAnnouncement(name, colour) end
function Networking_BanAnnouncement(name, colour) end
function Networking_DeathAnnouncement(text, colour) end
function Networking_ResurrectAnnouncement(text, colour) end
function Networking_Announcement(text, colour, category) end
function Networking_SkinAnnouncement(name, colour, item) end
function Networking_RollAnnouncement(user, name, prefab, colour, rolls, sides) end
function Networking_VoteAnnouncement(command, target, passed) return "" end

function ForceAuthenticationDialog()
    say("the server asks for an online login")
end

-- The client's side: join, load, watch the stones, ask for the tick, leave.

local client = nil -- { phase, waited, stones = { guid -> transform }, first = { guid -> position } }

local function count_stones()
    local count = 0
    for guid in pairs(client.stones) do
        if Ents[guid] then
            count = count + 1
        end
    end
    return count
end

-- Where the stones and the players' figures stand, by guid.
local function read_positions()
    local positions = {}
    for guid, transform in pairs(client.stones) do
        if Ents[guid] then
            positions[guid] = { transform:GetWorldPosition() }
        end
    end
    for guid, figure in pairs(client.figures) do
        if Ents[guid] then
            positions[guid] = { figure.transform:GetWorldPosition() }
        end
    end
    return positions
end

-- The game ends: at once when it is done, else after showing why for a few seconds, with the
-- failure status.
local function end_game(why, failed)
    client.phase = "left"
    Joining.End()
    if not failed then
        RurIze:Quit()
        return
    end
    Scene.ShowMessage(why)
    say("the game ends in %d seconds: %s", MESSAGE_SECONDS, (string.gsub(why, "\n", " / ")))
    client.ending = MESSAGE_SECONDS
end

local function leave(why, failed)
    say("the client leaves: %s", why)
    TheNet:Disconnect(false)
    end_game(why, failed)
end

local function start_joining()
    if not TheNet:StartClient(client.address, client.port) then
        leave("Cannot join " .. settings.join, true)
    end
end

-- In real time, each frame: what the joining player reads, a new try when the server held the
-- player's last connection, and a shown reason counted down until the game quits.
function Multiplayer.WallUpdate(dt)
    if client and client.phase ~= "left" and Joining.Update(dt, Scene.HasPlayer()) then
        -- Each try has the whole patience: a slow check of the player's account takes much of it.
        client.waited = 0
        start_joining()
    end
    if client and client.ending then
        client.ending = client.ending - dt
        if client.ending <= 0 then
            client.ending = nil
            RurIze:Quit(FAILURE)
        end
    end
end

-- The way this player's keys point: the server walks the figure, so a change goes there.
function Multiplayer.Steer(dx, dz)
    if not client or client.phase == "left" or not Scene.HasPlayer() then
        return
    end
    if dx ~= client.dx or dz ~= client.dz then
        client.dx, client.dz = dx, dz
        TheNet:SendRPCToServer(RPC_WALK, dx, dz)
    end
end

function Multiplayer.StartClient()
    local address, port = string.match(settings.join, "^%s*([^:%s]+):(%d+)%s*$")
    client = { phase = "joining", waited = 0, stones = {}, figures = {}, stable = 0, seen = 0, dx = 0, dz = 0 }
    state.client = client
    if not address then
        leave("Cannot join " .. settings.join, true)
        return
    end
    client.address, client.port = address, tonumber(port)
    Joining.Begin(address .. ":" .. port)
    say("joining %s port %s", address, port)
    start_joining()
end

-- The camera follows this client's own figure once its replica carries the user.
local function find_own_figure()
    if Scene.HasPlayer() then
        return
    end
    local me = TheNet:GetUserID()
    for guid, figure in pairs(client.figures) do
        if Ents[guid] and figure.network:GetUserID() == me then
            Scene.SetPlayer(figure.entity, figure.transform, "You")
            say("the camera follows %s", tostring(me))
            return
        end
    end
end

client_update = function(dt)
    client.waited = client.waited + dt
    if client.phase ~= "left" then
        find_own_figure()
        local name = TheNet:GetServerName() or ""
        Scene.SetWorldName(name ~= "" and name or settings.join)
        Scene.SetPlayers(#(TheNet:GetClientTable() or {}))
    end
    if client.phase == "left" or client.phase == "playing" then
        return
    elseif client.waited > CLIENT_PATIENCE then
        leave("The server did not answer while " .. client.phase .. ".", true)
    elseif client.phase == "loaded" and not client.asked_spawn then
        client.asked_spawn = true
        TheNet:SendSpawnRequestToServer(PLAYER)
    elseif client.phase == "loaded" then
        -- The stones arrive in batches: wait until their number holds for half a second.
        local count = count_stones()
        client.stable = count > 0 and count == client.seen and client.stable + dt or 0
        client.seen = count
        if client.stable >= 0.5 then
            client.first = read_positions()
            client.phase, client.waited = "watching", 0
        end
    elseif client.phase == "watching" and client.waited >= 1 then
        local moved, figures, figures_moved = 0, 0, 0
        for guid, position in pairs(read_positions()) do
            local before = client.first[guid]
            local changed = before and (before[1] ~= position[1] or before[2] ~= position[2] or before[3] ~= position[3])
            if client.figures[guid] then
                figures = figures + 1
                figures_moved = figures_moved + (changed and 1 or 0)
            elseif changed then
                moved = moved + 1
            end
        end
        say("the client sees %d stones, %d of them moved; %d players' figures, %d of them moved", count_stones(), moved,
            figures, figures_moved)
        client.phase, client.waited = "asking", 0
        TheNet:SendRPCToServer(RPC_ASK_TICK)
    elseif client.phase == "listing" then
        -- The server's values for this player reach it with the players' listing.
        local me = TheNet:GetUserID()
        local rows = TheNet:GetClientTable() or {}
        for _, row in ipairs(rows) do
            if row.userid == me and row.playerage > 0 then
                say("the listing shows %d player%s", #rows, #rows == 1 and "" or "s")
                for _, listed in ipairs(rows) do
                    local watching = math.floor(listed.userflags / WATCHING_FLAG) % 2 == 1
                    say("listed %s%s: age %d, watching %s, admin %s", listed.userid,
                        listed.userid == me and " (me)" or "", listed.playerage, tostring(watching),
                        tostring(listed.admin))
                end
                if settings.leave_when_done == "true" then
                    leave("done", false)
                else
                    say("the client stays")
                    client.phase = "playing"
                end
                return
            end
        end
    end
end

-- The server's listing arrives: join it.
function JoinServer(listing, password)
    Joining.Step("connecting")
    TheNet:JoinServerResponse(false, listing.guid, "")
end

function ShowConnectingToGamePopup() end

function GetClientMetricsData()
    return {}
end

-- The server tells every client it is done loading whenever another player is admitted: a
-- client says its state only when it changes.
function NotifyLoadingState(state_number, text)
    if client and client.loading_state ~= state_number then
        client.loading_state = state_number
        say("loading state %d", state_number)
    end
end

function DownloadMods(listing)
    Joining.Step("loading")
    TheNet:ServerModsDownloadCompleted(true, "", "")
end

function LoadMapFile(path)
    local text = client and not client.world and read_persistent(path)
    if text and Multiplayer.OnWorld then
        client.world = true
        Multiplayer.OnWorld(text)
    elseif client and not client.world then
        say("no world came with the server's files (%s)", path)
    end
    TheNet:DoneLoadingMap()
    if client and client.phase == "joining" then
        client.phase, client.waited = "loaded", 0
        Joining.Step("arriving")
    end
end

-- Every prefab of the sample: on the server a stone, the campfire or a player's figure, on a
-- client the replica of a server's entity. Both sides make the same components, as replication
-- reads each replicated component's state into its own: a stone and a figure play their animation
-- and the fire its flame and light wherever they are.
function SpawnPrefabFromSim(name)
    local entity = RurIze:CreateEntity()
    entity:SetPrefabName(name)
    local transform = entity:AddTransform()
    local network = entity:AddNetwork()
    local guid = entity:GetGUID()
    if name == PLAYER then
        entity:AddTag("player")
        Scene.Animate(entity, "figure")
    elseif name == "stone" then
        Scene.Animate(entity, "stone")
    elseif name == FIRE then
        Scene.Fire(entity)
    end
    if client and name == "stone" then
        client.stones[guid] = transform
    elseif client and name == PLAYER then
        client.figures[guid] = { entity = entity, transform = transform, network = network }
    elseif not client then
        made[guid] = { entity = entity, transform = transform, network = network }
    end
    return guid
end

function HandleClientRPC(parity, code, data)
    if client and code == RPC_TELL_TICK then
        say("the server's tick is %s", tostring(data[1]))
        -- Only the answer to this player's own question moves it on: the server may tell the tick
        -- by itself (a console line) at any time, and a join or a load goes on from where it is.
        if client.phase == "asking" then
            client.phase, client.waited = "listing", 0
        end
    end
end

function HandleClientModRPC(parity, namespace, code, data) end

-- What a player reads when the server ends its game, by the reason the network gives.
local REASONS = {
    ID_DISCONNECTION_NOTIFICATION = "The server closed the connection.",
    ID_CONNECTION_LOST = "The connection to the server was lost.",
    ID_CONNECTION_ATTEMPT_FAILED = "The server did not answer.",
    ID_NO_FREE_INCOMING_CONNECTIONS = "The server is full.",
    ID_GLR_NO_FREE_PLAYER_SLOTS = "The server is full.",
    -- To a game the server lets go for a newer one, and to a second game of a player still there.
    ID_GLR_LOGGED_IN_SOMEWHERE_ELSE = "Another game of this player is on the server.",
    ID_GLR_INCOMING_CONNECTIONS_DISABLED = "The server lets no one join just now.",
    ID_GLR_USER_KICKED = "The server kicked this player.",
    ID_GLR_USER_BANNED = "The server banned this player.",
    ID_CONNECTION_BANNED = "The server banned this player.",
    ID_INVALID_PASSWORD = "The server's password is another.",
    ID_GLR_INCOMPATIBLE_PROTOCOL_VERSION = "The server runs another version.",
    ID_INCOMPATIBLE_PROTOCOL_VERSION = "The server runs another version.",
    ID_GLR_IDLE_TIMEOUT = "The server let this idle player go.",
    ID_CONNECTION_TOO_SLOW = "The connection is too slow for this server.",
    -- The world's download: refused by the server, broken, or no longer coming.
    DOWNLOAD_REFUSED = "The server will not send its world.",
    DOWNLOAD_INVALID = "The server sent a world this game cannot take.",
    DOWNLOAD_TIMED_OUT = "The server's world stopped coming.",
}

function OnNetworkDisconnect(reason, reset, keep, details)
    say("disconnected: %s %s", tostring(reason), tostring(details))
    if not client then
        -- The server's own network: a failed start of hosting comes this way.
        state.start_failure = details or reason
        return
    end
    if client.phase == "joining" and Joining.Refused(reason, details) then
        return
    elseif client.phase ~= "left" then
        local why = REASONS[reason] or ("The server ended the game (" .. tostring(reason) .. ").")
        -- What the network says of it besides (why a download ended, say), as the log has it.
        if details and details ~= "" then
            why = why .. "\n" .. string.gsub(details, "^%l", string.upper)
        end
        end_game(why, true)
    end
end

function OnPushPopupDialog(text)
    say("popup: %s", tostring(text))
end

function OnServerPauseDirty(paused, autopaused, held, reason) end

-- A dialogue closed on the way out (the disconnect's); the sample shows none.
function OnFloatingTextInputDismissed() end

-- A player leaves: its record is saved as it stands.
function ClientDisconnected(user)
    say("ClientDisconnected: %s", tostring(user))
    TheNet:SetIsClientInWorld(user, false)
    if state.online[user] then
        state.online[user] = nil
        save_player(user)
    end
end

-- What the network asks of the scripts around replication: the sample's entities need nothing
-- done when they are replicated, sleep or wake, and its players have no colours of their own.
function ReplicateEntity(guid) end

-- A player left the server: its figure goes, and its place by the fire is free again.
function OnPlayerLeave(guid, cleanly)
    local figure = state.figures[guid]
    if figure then
        state.figures[guid] = nil
        if state.places[figure.place] == guid then
            state.places[figure.place] = nil
        end
        say("%s left the camp%s: its figure goes", tostring(figure.user), cleanly and "" or " abruptly")
    end
    local ent = Ents[guid]
    if ent then
        ent.Entity:Retire()
    end
end

function GetAvailablePlayerColours()
    return { { 1, 1, 1 } }, { 1, 1, 1 }
end
