-- The script global functions.
local t = toarray(1, nil, 3, nil)
check_eq(t[1], 1, "toarray first")
check_eq(t[2], nil, "toarray hole")
check_eq(t[3], 3, "toarray third")
check_eq(next(t, 3), nil, "toarray stops at the last non-nil")
check_eq(next(toarray()), nil, "toarray() is empty")
check_eq(type(toarray()), "table", "toarray() is a table")
check_eq(toarrayornil(nil, nil), nil, "toarrayornil of nils")
check_eq(select("#", toarrayornil()), 0, "toarrayornil() gives nothing")
check_eq(toarrayornil(nil, "x")[2], "x", "toarrayornil keeps values")

check_eq(hash("Hello"), hash("hELLO"), "hash ignores case")
check_eq(hash("abc"), smallhash("abc"), "smallhash is hash")
check_eq(hash(""), 0, "hash of the empty text")
check_eq(hash("a"), 97, "hash of one letter")
check_true(hash("a long name to hash") >= 0, "hash is unsigned")

local created = createTable(4, 8)
check_eq(type(created), "table", "createTable")
check_eq(select(2, debug.getsize(createTable())), 0, "createTable() has no array part")
check_error(function() createTable(-1) end, "size must not be negative", "createTable negative")

local events = requireeventfile("ui/events")
check_eq(type(events.anything), "function", "event stubs index to functions")
check_eq(select("#", events.anything()), 0, "event stubs return nothing")
check_eq(select("#", events:method(1, 2)), 0, "event stubs as methods")

local cases = {
    {"helo", "say hello world", 4, 1, true},
    {"helo", "say hello world", 4, 0, false},
    {"world", "say hello world", 5, 0, true},
    {"wrold", "say hello world", 5, 1, true},     -- one exchange of neighbours
    {"abc", "ab", 3, 3, false},                    -- haystack shorter than the width
    {"abc", "xyz", 3, 3, true},
    {"abc", "xyz", 3, -1, false},
}
for i, c in ipairs(cases) do
    check_eq(string_search_subwords(c[1], c[2], c[3], c[4]), c[5], "search case " .. i)
end
check_error(function() string_search_subwords("a", "b", -1, 1) end, "width must not be negative", "negative width")
check_error(function() string_search_subwords("a", "b") end, "number expected, got no value", "missing width")

-- debug.getsize
check_eq(debug.getsize("abc"), 28, "string")
local size, array, hashSize = debug.getsize({})
check_eq(size, 64, "empty table size")
check_eq(array, 0, "empty table array")
check_eq(hashSize, 0, "empty table hash")
size, array, hashSize = debug.getsize({1, 2, 3, 4, x = 1, y = 2, z = 3})
check_eq(array, 4, "array part")
check_eq(hashSize, 4, "hash part rounded to a power of two")
check_eq(size, 4 * 16 + 4 * 40 + 64, "table size")
check_eq(debug.getsize(nil), 0, "nil")
check_eq(debug.getsize(true), 4, "boolean")
check_eq(debug.getsize(true, "V"), 0, "boolean without slot")
check_eq(debug.getsize(1.5), 8, "number")
check_eq(debug.getsize(print), 40, "native function")
local up1, up2 = 1, 2
local function lua2() return up1 + up2 end
check_eq(debug.getsize(lua2), 2 * 8 + 40 + 2 * 40, "Lua function with upvalues")
check_eq(debug.getsize(lua2, "U"), 2 * 8 + 40, "without upvalue cells")
check_true(debug.getsize(lua2, "p") > debug.getsize(lua2) + 120, "with prototype")
check_eq(debug.getsize(newproxy()), 40, "userdata")
check_true(debug.getsize(coroutine.create(function() end)) >= 200, "thread")
check_error(function() debug.getsize(1, "x") end, "unknown option for 'getsize': x", "bad option")

-- Angles, UTF-8 text and the wall clock.
check_true(math.abs(anglediff(350, 10) - (-20)) < 1e-3, "anglediff 350 10")
check_true(math.abs(anglediff(10, 350) - 20) < 1e-3, "anglediff 10 350")
check_true(math.abs(anglediff(90, -90) - (-180)) < 1e-3, "anglediff wraps into [-180, 180)")
check_eq(utf8char(65), "A", "utf8char ascii")
check_eq(utf8char(0xE9), "\195\169", "utf8char two bytes")
check_eq(utf8char(0x20AC), "\226\130\172", "utf8char three bytes")
local text = "h\195\169llo"   -- héllo
check_eq(utf8strlen(text), 5, "utf8strlen")
check_eq(utf8substr(text, 1, -1), text, "utf8substr whole")
check_eq(utf8substr(text, 1, 0), "", "utf8substr last 0")
check_eq(utf8substr(text, 2, 3), "\195\169l", "utf8substr middle")
check_eq(utf8substr(text, -2), "lo", "utf8substr from the end")
check_eq(utf8strtoupper(text), "H\195\137LLO", "utf8strtoupper")
check_eq(utf8strtolower("H\195\137LLO"), text, "utf8strtolower")
local t0 = walltime()
check_true(t0 >= 0 and t0 < 60, "walltime starts near 0")
check_true(walltime() >= t0, "walltime grows")
