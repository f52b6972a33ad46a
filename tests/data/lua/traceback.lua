-- debug.traceback in the engine's text form. Line numbers below matter: f is on line 7.
local function header(message)
    return message .. "\nLUA ERROR stack traceback:"
end

function f()
    return debug.traceback("boom")
end

local text = f()
check_eq(text, header("boom")
    .. "\n        lua/traceback.lua(7,1) in function 'f'"
    .. "\n        lua/traceback.lua(10,1) in main chunk", "traceback of f")

-- No message: no first line. A message that is not a string comes back unchanged.
check_eq(debug.traceback(), "LUA ERROR stack traceback:\n        lua/traceback.lua(16,1) in main chunk", "no message")
local t = {}
check_eq(debug.traceback(t), t, "table message returned unchanged")
check_eq(debug.traceback(nil), nil, "nil message returned unchanged")

-- A chunk loaded from a string shows its whole text; native functions show " ?" or their name.
local chunk = loadstring("return debug.traceback('x')")
check_eq(chunk(), header("x")
    .. "\n        return debug.traceback('x')(1,1) in function 'chunk'"
    .. "\n        lua/traceback.lua(23,1) in main chunk", "string chunk")
local ok, viaPcall = pcall(debug.traceback, "p")
check_eq(viaPcall, header("p")
    .. "\n        =[C] in function 'pcall'"
    .. "\n        lua/traceback.lua(26,1) in main chunk", "native caller")

-- An explicit level; another thread starts at its level 0.
local function g() return debug.traceback("lvl", 2) end
check_eq(g(), header("lvl") .. "\n        lua/traceback.lua(33,1) in main chunk", "level 2")
local co = coroutine.create(function() coroutine.yield() end)
coroutine.resume(co)
check_eq(debug.traceback(co, "co"), header("co")
    .. "\n        =[C] in function 'yield'"
    .. "\n        lua/traceback.lua(34,1)", "other thread")

-- Deep stacks keep 11 levels, elide the middle and keep the last 10.
local function deep(n)
    if n == 0 then return debug.traceback("deep") end
    return (deep(n - 1))
end
local lines = {}
for line in (deep(30) .. "\n"):gmatch("([^\n]*)\n") do lines[#lines + 1] = line end
check_eq(#lines, 2 + 11 + 1 + 10, "line count of a deep traceback")
check_eq(lines[14], "\t...", "elision mark")
check_eq(lines[#lines], "        lua/traceback.lua(46,1) in main chunk", "last level kept")
