-- Gloamreach sample, what a joining player reads: from the first frame of a join, which server it
-- joins and the step it is at, until the player's figure is there; whenever nothing has come from
-- the server for a couple of seconds, that, and when the connection gives up; and, while the server
-- still holds this player's last connection (a game that crashed is only let go at the server's
-- time-out) or has no room yet to check the player's account, that it tries again by itself, each
-- wait twice the last up to a bound. multiplayer.lua drives it for its client.

local Joining = {}

-- Seconds without word from the server before the player is told.
local SILENCE_SHOWN = 2
-- Real seconds before the first try again, and the most between two tries; the tries go on for at
-- least RETRY_FOR seconds after the first refusal (the connection's time-out when that is longer).
local RETRY_FIRST = 1
local RETRY_MOST = 8
local RETRY_FOR = 30

local STEPS = {
    looking = "Looking for the server...",
    connecting = "Connecting...",
    loading = "Loading the world...",
    arriving = "Waiting for this player's figure...",
}

-- The refusal that passes: the server takes no one just now (its checks of joining players' accounts
-- are full, or their service did not answer), or lets go of this player's last connection, which no
-- longer answers (a game that crashed). A last connection that still answers is another game of this
-- player: that refusal is told at once, as the game's end. What the network says of a refusal (that
-- the server's account service is slow, say) is shown in its place.
local HELD = {
    ID_GLR_INCOMING_CONNECTIONS_DISABLED = "The server lets no one join just now, or still holds this player's last "
        .. "connection.",
}

local join = nil -- { target, step, retry_until, retry_in, retry_wait, held, shown, kind }

local function say(format, ...)
    print(string.format("[multiplayer] " .. format, ...))
end

-- A join of target ("address:port") begins: the first frame says so.
function Joining.Begin(target)
    join = { target = target, step = "looking" }
    Joining.Show(false)
end

-- The join has reached a step of STEPS (the server answered, its world comes, it is loaded).
function Joining.Step(step)
    if join then
        join.step = step
    end
end

-- The server refused the join (details: what the network says of it, or nil): true when the
-- refusal is one that passes and its time is not up, so that the client tries again by itself
-- (Joining.Update says when).
function Joining.Refused(reason, details)
    if not join or not HELD[reason] then
        return false
    end
    local now = walltime()
    join.retry_until = join.retry_until or now + math.max(RETRY_FOR, TheNet:GetConnectionTimeout())
    if now >= join.retry_until then
        return false
    end
    join.held = details and details ~= "" and details or HELD[reason]
    join.retry_wait = join.retry_wait and math.min(join.retry_wait * 2, RETRY_MOST) or RETRY_FIRST
    join.retry_in = join.retry_wait
    Joining.Show(false)
    return true
end

local function silence()
    local seconds, limit = TheNet:GetTimeSinceServerHeard()
    if not seconds or seconds < SILENCE_SHOWN then
        return nil
    elseif limit > 0 then
        return string.format("Nothing has come from the server for %d s; the connection gives up after %d s of "
            .. "silence.", seconds, limit)
    end
    return string.format("Nothing has come from the server for %d s.", seconds)
end

-- Shows what the player should know now; joined: the player's figure is there.
function Joining.Show(joined)
    if not join then
        return
    end
    local lines = {}
    if join.retry_in then
        lines[1] = join.held
        lines[2] = string.format("Trying again for %d s.", math.max(0, math.ceil(join.retry_until - walltime())))
    elseif not joined then
        lines[1] = "Joining " .. join.target
        lines[2] = STEPS[join.step]
    end
    lines[#lines + 1] = silence()
    local text = table.concat(lines, "\n")
    if text == join.shown then
        return
    end
    join.shown = text
    Scene.ShowStatus(text)
    -- The log notes each new kind of text, not each second counted.
    local kind = string.gsub(text, "%d+ s", "# s")
    if kind ~= join.kind and text ~= "" then
        say("on screen: %s", string.gsub(text, "\n", " / "))
    end
    join.kind = kind
end

-- Each frame, with its real seconds: the text, and true when it is time to try again.
function Joining.Update(dt, joined)
    if not join then
        return false
    end
    if join.retry_in then
        join.retry_in = join.retry_in - dt
        if join.retry_in <= 0 then
            join.retry_in = nil
            join.step = "looking"
            Joining.Show(joined)
            return true
        end
    end
    Joining.Show(joined)
    return false
end

-- The game ends: a reason takes the screen from here.
function Joining.End()
    join = nil
end

return Joining
