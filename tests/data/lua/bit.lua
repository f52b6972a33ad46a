-- The bit library: 32-bit operations on the low bits of operands truncated toward zero.
local cases = {
    {"bnot 0", bit.bnot(0), 4294967295},
    {"bnot 0 width 1", bit.bnot(0, 1), 255},
    {"bnot 0 width 2", bit.bnot(0, 2), 65535},
    {"bnot 0 width 5", bit.bnot(0, 5), 4294967295},
    {"bnot 0xF0 width 1", bit.bnot(0xF0, 1), 0x0F},
    {"band -1 255", bit.band(-1, 255), 255},
    {"band 1.9 3", bit.band(1.9, 3), 1},
    {"band -1.9 -1", bit.band(-1.9, -1), 4294967295},
    {"bor 2^32 1", bit.bor(4294967296, 1), 1},
    {"bor 2^40+5 0", bit.bor(2^40 + 5, 0), 5},
    {"bxor 0xFF 0x0F", bit.bxor(0xFF, 0x0F), 0xF0},
    {"bxor -1 0", bit.bxor(-1, 0), 4294967295},
    {"lshift 1 32", bit.lshift(1, 32), 1},
    {"lshift 1 31", bit.lshift(1, 31), 2147483648},
    {"lshift 3 31", bit.lshift(3, 31), 2147483648},
    {"lshift 1 -1", bit.lshift(1, -1), 2147483648},
    {"rshift -1 28", bit.rshift(-1, 28), 15},
    {"rshift 2^31 31", bit.rshift(2147483648, 31), 1},
    {"rshift 8 33", bit.rshift(8, 33), 4},
    {"band inf 1", bit.band(math.huge, 1), 0},
}
for _, case in ipairs(cases) do
    check_eq(case[2], case[3], case[1])
end

check_eq(select("#", bit.band(1, 1)), 1, "one result")
check_error(function() return bit.band(1) end, "number expected, got no value", "missing operand")
check_error(function() return bit.bor("x", 1) end, "number expected, got string", "non-numeric operand")
check_error(function() return bit:band(1) end, "number expected, got table", "colon call")
check_error(function() return bit.lshift(1, "a") end, "number expected, got string", "shift count")
check_eq(type(getmetatable(bit)), "table", "method table has a metatable")
check_eq(debug.getregistry().bit.__index, bit, "registry metatable indexes the method table")
check_eq(bit.new, nil, "no constructor")
