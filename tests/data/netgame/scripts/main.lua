-- A host or a client of a network game for the network manager's process tests (tools/netgame).
-- The program calls NetgameStart(options) once the scripts run; everything after that is the
-- network manager calling the globals below, which report what they saw through report(text).

local options = {}
local notify_done_loading = false
local rpc_countdown = nil
-- Online, each side first downloads its items, as a login does; then the host starts and the
-- client joins. The host watches its users' items.
local starting_after_download = false
local opened_gifts = {}
local online_users = {}
local PROBED_TYPES = { "hat", "scarf", "boots", "cape" }

-- The mod namespace of the remote calls below (registered when the scripts start).
MOD_RPC = { netgame_mod = {} }
Ents = {}

function NetgameStart(o)
    options = o
    if o.online then
        TheInventory:StartGetAllItems()
        starting_after_download = true
    elseif o.role == "host" then
        StartHost()
    else
        StartJoin()
    end
end

function StartHost()
    if not TheNet:StartServer(options.online == true) then
        report("startfailed")
        return
    end
    TheNet:NotifyLoadingState(1, "")
    TheNet:BeginSession()
    TheNet:DoneLoadingMap()
    TheNet:NotifyLoadingState(4, "")
    if options.loading then
        TheNet:NotifyLoadingState(1, "reloading")
    end
    if options.world then
        BuildWorld()
    end
end

function StartJoin()
    if options.password ~= "" then
        report("startclient " .. tostring(TheNet:StartClient(options.address, options.port, nil, options.password)))
    else
        report("startclient " .. tostring(TheNet:StartClient(options.address, options.port)))
    end
end

-- Host: a client's admission is complete; the next frame tells every client that the world is
-- loaded, which starts the new client's session and its loading.
function ClientAuthenticationComplete(userid)
    report("authenticated " .. userid)
    notify_done_loading = true
    if options.online then
        online_users[userid] = {}
        report("owns " .. userid .. " " .. OwnedTypes(userid))
        for _, client in ipairs(TheNet:GetClientTable()) do
            if client.userid == userid then
                report("vanity " .. userid .. " " .. table.concat(client.vanity, ","))
            end
        end
    end
end

-- Host: the probed types the user owns, in probe order.
function OwnedTypes(userid)
    local owned = {}
    for _, type in ipairs(PROBED_TYPES) do
        if TheInventory:CheckClientOwnership(userid, type) then
            owned[#owned + 1] = type
        end
    end
    return table.concat(owned, ",")
end

-- Online, every frame: once the items are downloaded the host starts and the client joins,
-- wearing its hat; the client opens every gift it is given; the host reports each type its users
-- come to own.
local function WatchItems()
    if starting_after_download and not TheInventory:IsDownloadingInventory() then
        starting_after_download = false
        -- The items of the service (the free ones every player owns have no id).
        local held = 0
        for _, item in ipairs(TheInventory:GetFullInventory()) do
            if item.item_id ~= "0" then
                held = held + 1
            end
        end
        report("inventory " .. held)
        if options.role == "host" then
            StartHost()
        else
            TheInventory:SetLocalVanityItems({ "hat" })
            StartJoin()
        end
    end
    if options.role == "join" then
        for _, item in ipairs(TheInventory:GetUnopenedItems()) do
            if not opened_gifts[item.item_id] then
                opened_gifts[item.item_id] = true
                report("gift " .. item.item_id .. " " .. item.item_type)
                TheInventory:SetItemOpened(item.item_id)
            end
        end
    end
    for userid, seen in pairs(online_users) do
        for _, type in ipairs(PROBED_TYPES) do
            if not seen[type] and TheInventory:CheckClientOwnership(userid, type) then
                seen[type] = true
                report("owned " .. userid .. " " .. type)
            end
        end
    end
end

function OnPlayerLeave(guid, cleanly) end

-- The announcements every world hears when a user joins or leaves (or is kicked or banned), or
-- opens a gift.
function Networking_JoinAnnouncement(name, colour) end
function Networking_LeaveAnnouncement(name, colour) end
function Networking_KickAnnouncement(name, colour) end
function Networking_BanAnnouncement(name, colour) end
function Networking_SkinAnnouncement(name, colour, item)
    report("skinannouncement " .. name .. " " .. item)
end

-- A player's name in announcements: its user's.
function GetEntityDisplayName(guid)
    return nil
end

function ClientDisconnected(userid)
    report("left " .. userid)
end

function JoinServerFilter(userid)
    return true
end

function DataDumper(players)
    local count = 0
    for _ in pairs(players) do
        count = count + 1
    end
    return "players=" .. count
end

-- Client: the join dialogue, the host's loading states, the mods and the world.
function ShowConnectingToGamePopup() end

function JoinServer(listing, password)
    report("joinserver " .. listing.name .. " " .. tostring(listing.has_password))
    TheNet:JoinServerResponse(false, listing.guid, options.password)
end

function GetClientMetricsData()
    return { play_instance = 3, install_id = 7 }
end

function NotifyLoadingState(state, text)
    report("loading " .. state)
end

function DownloadMods(listing)
    TheNet:ServerModsDownloadCompleted(true, "", "")
end

function LoadMapFile(path)
    report("loadmap " .. path)
    TheNet:DoneLoadingMap()
    if options.rpc then
        rpc_countdown = 30
    end
end

function OnNetworkDisconnect(reason, reset, keep, details)
    report("event " .. reason .. " " .. tostring(details))
end

function OnPushPopupDialog(text)
    report("popup " .. text)
end

function ForceAuthenticationDialog()
    report("authdialog")
end

function OnServerPauseDirty(paused, autopaused, held, reason) end
function OnSimPaused() end
function OnSimUnpaused() end

-- The simulation's own calls.
function Start()
    -- A spawn request names its character by a hash both sides must know, and the inventory
    -- keeps only item types it can name: registering a tag query registers the names.
    RurIze:RegisterFindTags({ "netgame_player" })
    RurIze:RegisterFindTags(PROBED_TYPES)
end

-- Every side reports the players TheNet lists as they change: the count, then the user ids.
local listed_players = nil
local function WatchPlayers()
    local ids = {}
    for _, client in ipairs(TheNet:GetClientTable() or {}) do
        ids[#ids + 1] = client.userid
    end
    table.sort(ids)
    local text = TheNet:GetPlayerCount() .. " " .. table.concat(ids, ",")
    if text ~= listed_players then
        listed_players = text
        report("players " .. text)
    end
end

function WallUpdate(dt)
    WatchPlayers()
    if options.online then
        WatchItems()
    end
    if mover ~= nil then
        mover_x = (mover_x + 2 * dt) % 30
        mover:SetPosition(mover_x, 0, 0)
    end
    if rpc_countdown then
        rpc_countdown = rpc_countdown - 1
        if rpc_countdown == 0 then
            rpc_countdown = nil
            StartRemoteCalls()
        end
    end
    if notify_done_loading then
        notify_done_loading = false
        TheNet:NotifyLoadingState(4, "")
    end
end

function StaticUpdate(dt) end
function Update(dt) end
function PostUpdate() end
function PostPhysicsWallUpdate(dt) end
function PushEntityEvent(guid, event, data) end
function ReplicateEntity(guid) end
function OnEntitySleep(guid) end
function OnEntityWake(guid) end
-- Entities built as their prefab names say (any but the world's rock and mover is a player), on
-- the host by SpawnPrefab and on a client by the replica manager; a client retires what the host
-- destroys.
local spawned = {}
local handles = {}
local transforms = {}
mover = nil
mover_x = 0

function SpawnPrefabFromSim(name)
    local e = RurIze:CreateEntity()
    e:SetPrefabName(name)
    transforms[e:GetGUID()] = e:AddTransform()
    e:AddNetwork()
    if name ~= "rock" and name ~= "mover" then
        e:AddTag("player")
    end
    spawned[e:GetGUID()] = name
    handles[e:GetGUID()] = e
    Ents[e:GetGUID()].entity = e
    report("spawn " .. name)
    return e:GetGUID()
end

function RemoveEntity(guid)
    local name = spawned[guid]
    if name == nil then
        return
    end
    spawned[guid] = nil
    report("remove " .. name)
    handles[guid]:Retire()
    handles[guid] = nil
    transforms[guid] = nil
end

function BuildWorld()
    for i, x in ipairs({ 5, -5 }) do
        local guid = RurIze:SpawnPrefab("rock")
        transforms[guid]:SetPosition(x, 0, 5)
    end
    local guid = RurIze:SpawnPrefab("mover")
    mover = transforms[guid]
end

function NetgameSpawnPlayer(userid)
    local guid = RurIze:SpawnPrefab("player")
    transforms[guid]:SetPosition(0, 0, 0)
    return guid
end

function GetAvailablePlayerColours()
    return { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }, { 1, 1, 1 }
end
function OnRemoveEntity(guid) end

function DisplayError(text)
    report("scripterror " .. tostring(text))
end

-- Remote calls (-rpc). The client calls its host once it is in the game and asks to resume its
-- saved player, else for a new one; the host reports what arrived and answers the caller; the
-- client reports the answer. Values are reported as "[position]=value" in position order, then
-- the size.
local function dump(data)
    local parts = {}
    for i = 1, data.size do
        if data[i] ~= nil then
            parts[#parts + 1] = "[" .. i .. "]=" .. tostring(data[i])
        end
    end
    parts[#parts + 1] = "size=" .. data.size
    return table.concat(parts, " ")
end

local function sender_id(sender)
    return type(sender) == "table" and sender.userid or sender
end

function StartRemoteCalls()
    TheNet:Say("hello host")
    TheNet:SendRPCToServer(7, nil, 5, false)
    TheNet:SendModRPCToServer("netgame_mod", 9, "text", -1, 2.5, 300, 70000)
    TheNet:SendResumeRequestToServer()
end

-- Every side reports the chat it hears: the speaker's user id and the line.
function Networking_Say(guid, userid, name, prefab, text, colour, whisper, emote)
    report("say " .. userid .. " " .. tostring(text))
end

function ResumeRequestLoadComplete(resumed)
    report("resumed " .. tostring(resumed))
    if not resumed then
        TheNet:SendSpawnRequestToServer("netgame_player", "netgame_player", nil, nil, nil, nil, {}, { 3 })
    end
end

function HandleRPC(sender, parity, code, data)
    report("rpc " .. sender_id(sender) .. " " .. code .. " " .. dump(data))
    TheNet:CallRPC(function(from, ...)
        report("callrpc " .. sender_id(from) .. " " .. select("#", ...))
    end, sender, data)
    TheNet:SendRPCToClient(code + 1, sender_id(sender), nil, "back", true)
end

function HandleModRPC(sender, parity, namespace, code, data)
    report("modrpc " .. namespace .. " " .. code .. " " .. dump(data))
    TheNet:SendModRPCToClient(namespace, code + 1, sender_id(sender), 1, 0, -300)
end

function HandleClientRPC(parity, code, data)
    report("clientrpc " .. code .. " " .. dump(data))
    TheNet:CallClientRPC(function(...)
        report("callclientrpc " .. select("#", ...))
    end, data)
end

function HandleClientModRPC(parity, namespace, code, data)
    report("clientmodrpc " .. namespace .. " " .. code .. " " .. dump(data))
end

-- The host's side of a spawn request: every user may spawn what it asked for, but wears the
-- mod's name as its first skin.
function VerifySpawnNewPlayerOnServerRequest(userid)
    return true
end

function ValidateSpawnPrefabRequest(userid, character, s1, s2, s3, s4, s5, seamless)
    return character, "netgame_mod", s2, s3, s4, s5
end

function SpawnNewPlayerOnServerFromSim(guid, s1, s2, s3, s4, s5, names, options)
    report("spawned " .. Ents[guid].entity:GetPrefabName() .. " " .. s1 .. " " .. options[1])
end

-- A saved session's text is the character's name.
function ParseUserSessionData(text)
    return { text = text }, text
end

function ResumeExistingUserSession(session, guid)
    report("resumed " .. session.text)
    return Ents[guid].entity
end
