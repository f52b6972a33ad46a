-- A dedicated server's world for the hosting tests: an offline cluster hosts as its scripts start,
-- an online one when the engine calls StartDedicatedServer; it tells the network manager its world
-- is loaded, and reports the players who come and go and who paused it. Console lines and an
-- admin's remote commands run as Lua; c_shutdown() stops the server, which saves through
-- SaveAndShutdown.

local function report(format, ...)
    print("[hosting] " .. string.format(format, ...))
end

local loaded_notice_pending = false

-- The world is loaded at once.
local function host(online)
    if not TheNet:StartServer(online) then
        report("hosting failed")
        return
    end
    TheNet:NotifyLoadingState(1, "")
    -- The world's entity carries the cluster-wide state between the worlds of a cluster.
    RurIze:CreateEntity():AddShardNetwork()
    TheNet:BeginSession()
    TheNet:DoneLoadingMap()
    TheNet:NotifyLoadingState(4, "")
    report("hosting %s", online and "online" or "offline")
end

function Start()
    report("starting on %s", PLATFORM)
    if TheNet:IsDedicatedOfflineCluster() then
        host(false)
    end
end

function StartDedicatedServer()
    report("StartDedicatedServer")
    host(true)
end

-- A client's admission is complete; the next frame tells it the world is loaded.
function ClientAuthenticationComplete(userid)
    report("authenticated %s", userid)
    loaded_notice_pending = true
end

-- The announcements every world hears when a user joins or leaves (or is kicked or banned).
function Networking_JoinAnnouncement(name, colour) end
function Networking_LeaveAnnouncement(name, colour) end
function Networking_KickAnnouncement(name, colour) end
function Networking_BanAnnouncement(name, colour) end

function ClientDisconnected(userid)
    report("left %s", userid)
end

function GetClientMetricsData()
    return { play_instance = 1, install_id = 1 }
end

function JoinServerFilter(userid)
    return true
end

function DataDumper(players)
    local names = {}
    for index, player in pairs(players) do
        names[#names + 1] = index .. "=" .. player.name
    end
    table.sort(names)
    local text = table.concat(names, ",")
    report("players %s", text)
    return text
end

function ExecuteConsoleCommand(line)
    local chunk, problem = loadstring(line, "=console")
    if not chunk then
        report("console: %s", problem)
        return
    end
    local ok, failure = pcall(chunk)
    if not ok then
        report("console: %s", tostring(failure))
    end
end

function c_shutdown(save)
    RurIze:Quit()
end

function SaveAndShutdown()
    report("SaveAndShutdown")
end

function Shutdown()
    report("Shutdown")
end

function WallUpdate(dt)
    if loaded_notice_pending then
        loaded_notice_pending = false
        TheNet:NotifyLoadingState(4, "")
    end
end

function Update(dt) end

function StaticUpdate(dt) end

function PostUpdate() end

function PostPhysicsWallUpdate(dt) end

function RequestShutdown() end

-- A pause someone asked for (an admin, or the console) is reported with its source.
function OnServerPauseDirty(paused, autopaused, held, reason)
    if paused then
        report("paused by %s", tostring(reason))
    end
end

function PushEntityEvent(guid, event, data) end

function OnEntitySleep(guid) end

function OnEntityWake(guid) end

function RemoveEntity(guid) end

function OnRemoveEntity(guid) end

function DisplayError(text)
    print("Script error:\n" .. text)
end
