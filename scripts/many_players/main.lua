-- The dedicated server's world for scripts/many_players.py: an offline cluster hosts at once and
-- holds N networked rocks in a disc of radius 28 round the origin, the first M of which step a
-- little round their home every tick; every player who asks for a character gets one at the
-- origin, so that every rock is in range of every player. N and M come from the persistent
-- string "many_players" of the save folder ("rocks = N", "movers = M").

local settings = { rocks = 10000, movers = 500 }
local loaded_notice_pending = false
local movers = {} -- { transform, x, z } of the rocks that move
local ticks = 0
Ents = {}

local function report(format, ...)
    print("[many] " .. string.format(format, ...))
end

local function read_settings()
    RurIze:GetPersistentString("many_players", function(success, text)
        if not success or not text then
            return
        end
        for key, value in string.gmatch(text, "([%w_]+)%s*=%s*(%d+)") do
            settings[key] = tonumber(value)
        end
    end)
end

local transforms = {}

function SpawnPrefabFromSim(name)
    local e = RurIze:CreateEntity()
    e:SetPrefabName(name)
    transforms[e:GetGUID()] = e:AddTransform()
    e:AddNetwork()
    if name ~= "rock" then
        e:AddTag("player")
    end
    return e:GetGUID()
end

-- n rocks in the disc, the first movers of them moving. The console may make more at once:
-- add_rocks(15000).
function add_rocks(n, moving)
    for i = 1, n do
        local guid = RurIze:SpawnPrefab("rock")
        local r = 28 * math.sqrt((i - 0.5) / n)
        local angle = i * 2.39996323
        local x, z = r * math.cos(angle), r * math.sin(angle)
        transforms[guid]:SetPosition(x, 0, z)
        if i <= (moving or 0) then
            movers[#movers + 1] = { transforms[guid], x, z }
        end
    end
    report("%d rocks made", n)
end

local function build_world()
    add_rocks(settings.rocks, settings.movers)
    report("the world is ready: %d rocks, %d move", settings.rocks, #movers)
end

local function host()
    if not TheNet:StartServer(false) then
        report("hosting failed")
        return
    end
    TheNet:NotifyLoadingState(1, "")
    TheNet:BeginSession()
    TheNet:DoneLoadingMap()
    TheNet:NotifyLoadingState(4, "")
    build_world()
end

function Start()
    -- The clients ask for their character by a hash: registering a tag query registers its name.
    RurIze:RegisterFindTags({ "netgame_player" })
    read_settings()
    if TheNet:IsDedicatedOfflineCluster() then
        host()
    end
end

function StartDedicatedServer()
    host()
end

function ClientAuthenticationComplete(userid)
    loaded_notice_pending = true
end

function Networking_JoinAnnouncement(name, colour) end
function Networking_LeaveAnnouncement(name, colour) end
function Networking_KickAnnouncement(name, colour) end
function Networking_BanAnnouncement(name, colour) end
function ClientDisconnected(userid) end
function OnPlayerLeave(guid, cleanly) end
-- What the clients say and call is not listened to.
function Networking_Say() end
function HandleRPC() end
function HandleModRPC() end

function GetClientMetricsData()
    return { play_instance = 1, install_id = 1 }
end

function JoinServerFilter(userid)
    return true
end

function DataDumper(players)
    return ""
end

function ExecuteConsoleCommand(line)
    local chunk = loadstring(line, "=console")
    if chunk then
        pcall(chunk)
    end
end

function c_shutdown(save)
    RurIze:Quit()
end

function SaveAndShutdown() end
function Shutdown() end
function RequestShutdown() end

-- A player asks for a character: a new one stands at the origin.
function VerifySpawnNewPlayerOnServerRequest(userid)
    return true
end

function ValidateSpawnPrefabRequest(userid, character, s1, s2, s3, s4, s5, seamless)
    return character, s1, s2, s3, s4, s5
end

function SpawnNewPlayerOnServerFromSim(guid)
    report("player %d", guid)
end

function ParseUserSessionData(text)
    return nil
end

function ResumeExistingUserSession(session, guid)
    return nil
end

function WallUpdate(dt)
    if loaded_notice_pending then
        loaded_notice_pending = false
        TheNet:NotifyLoadingState(4, "")
    end
end

-- Each tick the movers step round their home, as walkers do.
function Update(dt)
    ticks = ticks + 1
    local offset = 0.5 * math.sin(0.1 * ticks)
    for i = 1, #movers do
        local mover = movers[i]
        mover[1]:SetPosition(mover[2] + offset, 0, mover[3])
    end
end

function StaticUpdate(dt) end
function PostUpdate() end
function PostPhysicsWallUpdate(dt) end
function OnServerPauseDirty(paused, autopaused, held, reason) end
function PushEntityEvent(guid, event, data) end
function OnEntitySleep(guid) end
function OnEntityWake(guid) end
function RemoveEntity(guid) end
function OnRemoveEntity(guid) end

function DisplayError(text)
    print("Script error:\n" .. text)
end
