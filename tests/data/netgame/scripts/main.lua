-- A host or a client of a network game for the network manager's process tests (tools/netgame).
-- The program calls NetgameStart(options) once the scripts run; everything after that is the
-- network manager calling the globals below, which report what they saw through report(text).

local options = {}
local notify_done_loading = false

function NetgameStart(o)
    options = o
    if o.role == "host" then
        if not TheNet:StartServer(false) then
            report("startfailed")
            return
        end
        TheNet:NotifyLoadingState(1, "")
        TheNet:BeginSession()
        TheNet:DoneLoadingMap()
        TheNet:NotifyLoadingState(4, "")
        if o.loading then
            TheNet:NotifyLoadingState(1, "reloading")
        end
        if o.world then
            BuildWorld()
        end
    elseif o.password ~= "" then
        report("startclient " .. tostring(TheNet:StartClient(o.address, o.port, nil, o.password)))
    else
        report("startclient " .. tostring(TheNet:StartClient(o.address, o.port)))
    end
end

-- Host: a client's admission is complete; the next frame tells every client that the world is
-- loaded, which starts the new client's session and its loading.
function ClientAuthenticationComplete(userid)
    report("authenticated " .. userid)
    notify_done_loading = true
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

-- The simulation's own calls.
function Start() end

function WallUpdate(dt)
    if mover ~= nil then
        mover_x = (mover_x + 2 * dt) % 30
        mover:SetPosition(mover_x, 0, 0)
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
function OnEntitySleep(guid) end
function OnEntityWake(guid) end
-- The world of -world: entities built as their prefab names say, on the host by SpawnPrefab and
-- on a client by the replica manager; a client retires what the host destroys.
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
    spawned[e:GetGUID()] = name
    handles[e:GetGUID()] = e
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
