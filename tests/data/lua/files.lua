-- Script files and io through the file layer. The test prepares, in the data folder:
--   scripts/x.lua, scripts/lines.txt, scripts/long.txt (one 1500-byte line), scripts/mod.lua,
--   scripts/hashbang.lua, scripts/newline_hashbang.lua, scripts/compiled.lua, scripts/bad.lua,
--   data/scripts/a/b.lua, data/scripts/hb.lua, a/keep.txt, x; and ../mods/m/modinfo.lua.

-- The io.open path table.
for _, path in ipairs({"scripts/x.lua", "../mods/m/modinfo.lua", "a/../../data/x", "scripts\\x.lua"}) do
    local f, err = io.open(path)
    check_true(f, "accepted: " .. path .. " " .. tostring(err))
    if f then f:close() end
end
for _, path in ipairs({"/x", "c:/x", "..", "../x", "../../mods/x", "..\\x", "../"}) do
    check_error(function() io.open(path) end, "invalid filepath", "refused: " .. path)
end
local f, message, number = io.open("missing.txt")
check_eq(f, nil, "missing file")
check_eq(message, "missing.txt: No such file or directory", "missing message")
check_eq(number, 2, "missing errno")

-- Reading.
f = io.open("scripts/lines.txt")
check_eq(io.type(f), "file", "io.type open")
check_eq(f:read(), "line1", "first line")
check_eq(f:read("*l"), "line2", "second line")
check_eq(f:read("*l"), "", "empty line")
check_eq(f:read(2), "la", "two bytes")
check_eq(f:read(0), "", "read(0) before the end")
check_eq(f:read("*l"), "st", "last line without newline")
check_eq(f:read("*l"), nil, "end of file")
check_eq(f:read(0), nil, "read(0) at the end")
check_eq(f:read("*a"), "", "*a at the end")
check_eq(f:seek("set", 2), 2, "seek set")
check_eq(f:read(3), "ne1", "read after seek")
check_eq(f:seek("cur", -1), 4, "seek cur")
check_eq(f:seek("end"), 17, "seek end is the size")
check_eq(f:seek("set", -1), nil, "seek before the start")
f:seek("set")
check_eq(f:read("*a"), "line1\nline2\n\nlast", "*a")
check_error(function() f:read("*n") end, "'*n' is not available on engine files", "*n refused")
check_error(function() f:setvbuf("no") end, "setvbuf is not available on engine files", "setvbuf refused")
check_eq(f:flush(), true, "flush")
check_eq(f:close(), true, "close")
check_eq(io.type(f), "closed file", "io.type closed")
check_eq(tostring(f), "file (closed)", "tostring closed")
check_error(function() f:read() end, "attempt to use a closed file", "read after close")
check_eq(io.type(42), nil, "io.type of a number")

local long = io.open("scripts/long.txt"):read("*l")
check_eq(#long, 1500, "a line longer than one piece")

local lines = {}
for line in io.lines("scripts/lines.txt") do lines[#lines + 1] = line end
check_eq(table.concat(lines, "|"), "line1|line2||last", "io.lines")
check_error(function() io.lines("../../etc/passwd") end, "../../etc/passwd: invalid filepath", "io.lines refused")
check_error(function() io.lines("/etc/passwd") end, "/etc/passwd: invalid filepath", "io.lines absolute")
check_error(function() io.lines("nope.txt") end, "nope.txt: No such file or directory", "io.lines missing")
f = io.open("scripts/lines.txt")
local count = 0
for line in f:lines() do count = count + 1 end
check_eq(count, 4, "file:lines")
check_eq(io.type(f), "file", "file:lines leaves the file open")
f:close()

-- Writing: only "w" writes; every other mode opens for reading.
f = io.open("written.txt", "w")
check_eq(f:write("a", 1.5, " ", 0.1, "\n"), true, "write")
check_eq(f:close(), true, "close after write")
check_eq(io.open("written.txt"):read("*a"), "a1.5 0.1\n", "written text")
f = io.open("written.txt", "wb")
check_true(f, "wb opens")
local ok = f:write("x")
check_eq(ok, nil, "wb is a read stream")
check_eq(f:read("*a"), "a1.5 0.1\n", "wb kept the content")
f:close()
check_eq(io.open("scripts/../new.txt", "a"), nil, "'a' reads: no new file")
check_error(function() io.open("/tmp/x", "w") end, "invalid filepath", "write outside refused")

-- Default files and what engine files refuse.
check_eq(io.type(io.stdout), "file", "stdout")
check_eq(select(2, io.stdout:close()), "cannot close standard file", "standard files stay open")
check_error(function() io.tmpfile() end, "io.tmpfile is not available", "tmpfile")
check_error(function() io.input("/etc/passwd") end, "invalid filepath", "io.input refused")
io.input("scripts/lines.txt")
check_eq(io.read(), "line1", "io.read from a named input")
io.input(io.stdin)

-- loadfile and dofile go through the same loader and policy.
local chunk, err = loadfile("scripts/mod.lua")
check_eq(type(chunk), "function", "loadfile")
check_eq(chunk(), "mod", "loadfile result")
check_eq(dofile("scripts/mod.lua"), "mod", "dofile")
chunk, err = loadfile("/etc/passwd")
check_eq(err, "cannot open @/etc/passwd: invalid filepath", "loadfile absolute")
check_error(function() dofile("../secret.lua") end, "cannot open @../secret.lua: invalid filepath", "dofile escape")
chunk, err = loadfile("scripts/missing.lua")
check_eq(err, "cannot open @scripts/missing.lua: No such file or directory", "loadfile missing")
chunk, err = loadfile("scripts/hashbang.lua")
check_eq(err, "@scripts/hashbang.lua - Hashbang blocked.", "hashbang")
chunk, err = loadfile("scripts/newline_hashbang.lua")
check_true(err:find("scripts/newline_hashbang.lua:2:", 1, true), "after a newline '#' reaches the parser: " .. err)
chunk, err = loadfile("scripts/compiled.lua")
check_eq(err, "@scripts/compiled.lua - Compiled Lua blocked.", "compiled file")
check_error(function() dofile() end, "cannot read stdin", "dofile of the standard input")

-- require along the default package.path (relative to the data folder).
check_eq(require("a.b").name, "a.b", "require a.b")
check_eq(package.loaded["a.b"].name, "a.b", "require caches")
local ok2, e = pcall(require, "bad")
check_true(not ok2 and e:find("error loading module 'bad' from file 'data\\scripts\\bad.lua':\n\t", 1, true), "syntax error: " .. tostring(e))
ok2, e = pcall(require, "hb")
check_eq(e, "error loading module 'hb' from file 'data\\scripts\\hb.lua':\n\t@data\\scripts\\hb.lua - Hashbang blocked.", "hashbang module")
package.path = "../../?.lua;/etc/?"
ok2, e = pcall(require, "passwd")
check_eq(e, "module 'passwd' not found:\n\tno field package.preload['passwd']\n\tno file '../../passwd.lua'\n\tno file '/etc/passwd'", "escaping templates find nothing")

-- orvuloadlua / orvufileexists.
check_eq(type(orvuloadlua("scripts/mod.lua")), "function", "orvuloadlua")
check_eq(orvuloadlua("scripts/mod.lua")(), "mod", "orvuloadlua does not run the file but returns it")
check_eq(select("#", orvuloadlua("scripts/missing.lua")), 0, "orvuloadlua missing")
check_eq(select("#", orvuloadlua("/etc/passwd")), 0, "orvuloadlua refused")
check_eq(select("#", orvuloadlua("../secret.lua")), 0, "orvuloadlua escape to a file that exists")
check_true(type(orvuloadlua("scripts/bad.lua")) == "string", "orvuloadlua syntax error text")
check_eq(orvuloadlua("scripts/compiled.lua"), "scripts/compiled.lua: Disallowed functionality in precompiled chunk", "orvuloadlua compiled")
check_eq(orvufileexists("scripts/mod.lua"), 1, "orvufileexists")
check_eq(orvufileexists("scripts/missing.lua"), nil, "orvufileexists missing")
check_eq(orvufileexists("../../etc/passwd"), nil, "orvufileexists refused")
check_eq(orvufileexists("../secret.lua"), nil, "orvufileexists escape to a file that exists")
check_eq(orvufileexists("/etc/passwd"), nil, "orvufileexists absolute")
check_eq(orvufileexists("../mods/m/modinfo.lua"), 1, "orvufileexists in mods")
