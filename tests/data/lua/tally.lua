-- Allocation sites for the memory-tracking tally. make allocates one table on line 3.
local function make()
    return {}
end
function loopA()
    for i = 1, 5 do make() end
end
function loopB()
    for i = 1, 3 do make() end
end
function freer()
    collectgarbage("collect")
end
