-- Hostile calls a script can make: each gets a clear error or a defined answer, and the engine
-- objects they aim at stay as they were. Needs eq() and a readable data file scripts/hostile.txt.

local function fails(f, fragment, label)
    local ok, message = pcall(f)
    if ok then error(label .. ": expected an error", 2) end
    if not string.find(tostring(message), fragment, 1, true) then
        error(label .. ": expected an error with '" .. fragment .. "', got " .. tostring(message), 2)
    end
end

local registry = debug.getregistry()
local e = RurIze:CreateEntity()
local guid = e:GetGUID()
local transform = e:AddTransform()
local file = assert(io.open("scripts/hostile.txt"))
local var = net_float(guid, "hostile", "hostile_dirty")

-- Class metatables are hidden, and their metamethods touch only their own class.
eq(getmetatable(e), "Entity", "the Entity metatable is hidden")
eq(getmetatable(RurIze), "Sim", "the Sim metatable is hidden")
fails(function() setmetatable(e, {}) end, "table expected", "setmetatable on a handle")
local own = {Entity = e, Sim = RurIze, Transform = transform, net_float = var}
for class, mine in pairs(own) do
    local meta = registry[class]
    for _, other in ipairs({newproxy(), newproxy(true), file, RurIze, e, transform, var, {}, 0 / 0}) do
        if other ~= mine then
            meta.__gc(other)
            fails(function() return meta.__tostring(other) end, class .. " expected", class .. " __tostring")
        end
    end
end
eq(e:GetGUID(), guid, "the entity survived every collector")
eq(RurIze:GetTimeScale(), 1, "RurIze survived")
eq(io.type(file), "file", "the file survived")
eq(var:value(), 0, "the network variable survived")

-- No native metatable comes off, goes onto another userdata, or onto the light userdata.
local moved = "the metatable of a native object cannot change"
fails(function() debug.setmetatable(e, nil) end, moved, "taking it off a handle")
fails(function() debug.setmetatable(RurIze, {}) end, moved, "replacing RurIze's")
fails(function() debug.setmetatable(file, nil) end, moved, "taking it off a file")
fails(function() debug.setmetatable(newproxy(), registry.Entity) end, moved, "onto a proxy")
fails(function() debug.setmetatable(newproxy(), registry["FILE*"]) end, moved, "a file's onto a proxy")
eq(debug.setmetatable({}, {}) ~= nil, true, "tables are not affected")
eq(e:GetGUID(), guid, "the handle still works")

-- Time scales: non-finite ones are refused; a huge one is accepted (the frame stays bounded).
fails(function() RurIze:SetTimeScale(math.huge) end, "finite number expected", "infinite scale")
fails(function() RurIze:SetTimeScale(-math.huge) end, "finite number expected", "negative infinite scale")
fails(function() RurIze:SetTimeScale(0 / 0) end, "finite number expected", "NaN scale")
RurIze:SetTimeScale(-1)
eq(RurIze:GetTimeScale(), 0, "a negative scale is 0")
RurIze:SetTimeScale(1e300)
eq(RurIze:GetTimeScale() > 1e38, true, "beyond the float range: the largest float")

-- Fuzzy search: texts far beyond a search box are refused, the rest answered.
local huge = string.rep("a", 100000)
fails(function() return string_search_subwords(huge, huge, 100000, 5) end, "longer than any search word",
      "100,000-character texts")
fails(function() return string_search_subwords("a", huge, 1, 5) end, "longer than any searched text", "long haystack")
fails(function() return string_search_subwords("a", "abc", 1e10, 5) end, "wider than any search word", "wide window")
eq(string_search_subwords("helo", "say hello world", 4, 1), true, "a near match")
eq(string_search_subwords("xyz", string.rep("b", 4096), 3, 1), false, "the longest haystack")
eq(string_search_subwords("abc", "abc", 3, 0 / 0), true, "a NaN distance is 0")

-- Numbers that become integers: NaN is 0, the rest saturate.
eq(utf8substr("h\195\169llo", 1, -2147483648), "", "last at the lowest int")
eq(utf8substr("h\195\169llo", -2147483648), "h\195\169llo", "first at the lowest int")
eq(utf8substr("h\195\169llo", 1, 1e300), "h\195\169llo", "last beyond int")
eq(utf8substr("h\195\169llo", 0 / 0, 2), "h\195\169", "a NaN first is 0")
eq(utf8char(0 / 0), "", "a NaN code point is 0")
eq(utf8char(-1), "\239\191\189", "-1 is no code point")
local missing, why = file:seek("end", 9223372036854774784)
eq(missing, nil, "a seek far past the end")
eq(type(why), "string", "with a reason")
eq(file:seek("set", -1e300), nil, "a seek far before the start")
eq(file:seek("set", 0 / 0), 0, "a NaN offset is 0")
eq(file:read("*a"), "hostile", "the file reads on")
RurIze:ReskinEntity(0 / 0)
RurIze:ReskinEntity(math.huge, "a", "b", 0 / 0)
RurIze:ReskinEntity(-1e300)
eq(RurIze:SpawnPrefab("no such prefab", "skin", 0 / 0), nil, "an unknown prefab with a NaN skin id")
eq(type(createTable(0 / 0, 1e300)), "table", "table sizes are only reserved")
fails(function() return createTable(-1) end, "size must not be negative", "a negative table size")
fails(function() return math.random(0 / 0) end, "interval is empty", "a NaN interval")
eq(math.random(-1e300, 1e300) ~= nil, true, "a saturated interval")
math.randomseed(0 / 0)
eq(bit.lshift(1, 0 / 0), 1, "a NaN shift is 0")
eq(bit.band(1e300, 0 / 0), 0, "NaN and huge operands")
RurIze:StashPlayInstance(0 / 0)
eq(RurIze:GetStashedPlayInstance(), 0, "a NaN play instance is 0")
RurIze:StashPlayInstance(1e300)
eq(RurIze:GetStashedPlayInstance(), 2147483647, "a huge play instance saturates")
local t, v = RurIze:UpdateDeviceCaps(0 / 0, 1e300)
eq(type(t), "number", "device caps with NaN and huge numbers")
eq(e:HasTag(0 / 0), false, "a NaN tag")
eq(type(debug.traceback("x", 0 / 0)), "string", "a NaN traceback level")
eq(RurIze:FindEntities_Registered(0, 0, 0, 1, 0 / 0)[1], nil, "a NaN query id")
file:close()

-- Emptying the registry's class entries: pushing a new object fails clearly (and frees it), and
-- the collectors still recognise their class.
local entityMeta, varMeta = registry.Entity, registry.net_float
local doomed = net_float(guid, "doomed", "doomed_dirty")
registry.Entity, registry.net_float = nil, nil
fails(function() return RurIze:CreateEntity() end, "Entity missing metatable", "no class to push")
entityMeta.__gc(newproxy())
doomed = nil
collectgarbage("collect")
registry.Entity, registry.net_float = entityMeta, varMeta
eq(e:GetGUID(), guid, "the handle still works after the registry came back")
