-- What the runtime lets scripts do: reduced os, no precompiled chunks, no native libraries.
for _, name in ipairs({"execute", "exit", "getenv", "remove", "rename", "setlocale", "tmpname"}) do
    check_eq(os[name], nil, "os." .. name .. " removed")
end
for _, name in ipairs({"clock", "date", "difftime", "time"}) do
    check_eq(type(os[name]), "function", "os." .. name .. " kept")
end
check_eq(os.difftime(10, 4), 6, "os.difftime")
check_eq(os.date("!%Y-%m-%d", 0), "1970-01-01", "os.date")
check_eq(io.popen, nil, "io.popen absent")

-- Precompiled chunks, whatever the loader.
local compiled = string.dump(function() return 1 end)
local f, err = loadstring(compiled)
check_eq(f, nil, "loadstring refuses bytecode")
check_eq(err, "binary string: Disallowed functionality in precompiled chunk", "loadstring message")
f, err = loadstring(compiled, "=named")
check_eq(err, "named: Disallowed functionality in precompiled chunk", "'=' dropped from the name")
f, err = loadstring(compiled, "@file.lua")
check_eq(err, "file.lua: Disallowed functionality in precompiled chunk", "'@' dropped from the name")
f, err = loadstring(compiled, "plain")
check_eq(err, "plain: Disallowed functionality in precompiled chunk", "plain name kept")

local pieces = {compiled:sub(1, 3), compiled:sub(4)}
local i = 0
f, err = load(function() i = i + 1; return pieces[i] end)
check_eq(f, nil, "load refuses bytecode")
check_eq(err, "(load): Disallowed functionality in precompiled chunk", "load message")

-- An empty first piece ends the chunk, as in stock Lua; text chunks still load in pieces.
pieces = {"return ", "4", "2"}
i = 0
f = load(function() i = i + 1; return pieces[i] end)
check_eq(f and f(), 42, "load of source pieces")
check_eq(loadstring("return 'ok'")(), "ok", "loadstring of source")

-- Native libraries are never loaded.
local lib, message, where = package.loadlib("x.dll", "luaopen_x")
check_eq(lib, nil, "loadlib result")
check_eq(message, "DLL Loading blocked for - x.dll\n", "loadlib message")
check_eq(where, "open", "loadlib kind")
check_eq(type(debug.getregistry()["LOADLIB: x.dll"]), "userdata", "registry entry created")

check_eq(package.path, "data\\scripts\\?.lua;data\\scriptlibs\\?.lua", "package.path")
check_eq(package.cpath, "", "package.cpath")

-- Stock collectgarbage options still answer.
check_eq(type(collectgarbage("count")), "number", "collectgarbage count")
check_error(function() collectgarbage("bogus") end, "invalid option 'bogus'", "collectgarbage option")
