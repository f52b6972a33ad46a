-- math.random on the thread's PCG32: ranges, fixed-seed repeatability and argument errors.
math.randomseed(42)
local first = {}
for i = 1, 8 do first[i] = math.random(1000) end
math.randomseed(42)
for i = 1, 8 do check_eq(math.random(1000), first[i], "same seed, same draw " .. i) end

math.randomseed(7)
for i = 1, 2000 do
    local r = math.random()
    check_true(r >= 0 and r < 1, "real in [0,1)")
    check_eq(math.random(1), 1, "random(1)")
    check_eq(math.random(3, 3), 3, "random(3,3)")
    local m = math.random(-5, 5)
    check_true(m >= -5 and m <= 5 and m == math.floor(m), "random(-5,5) " .. m)
    local n = math.random(6)
    check_true(n >= 1 and n <= 6 and n == math.floor(n), "random(6) " .. n)
end

-- Both ends of a wide range are reached.
local low, high = false, false
for i = 1, 500 do
    local v = math.random(0, 1)
    low = low or v == 0
    high = high or v == 1
end
check_true(low and high, "random(0,1) reaches both ends")

check_error(function() return math.random(0) end, "bad argument #1 to 'random' (interval is empty)", "random(0)")
check_error(function() return math.random(5, 4) end, "bad argument #2 to 'random' (interval is empty)", "random(5,4)")
check_error(function() return math.random(1, 2, 3) end, "wrong number of arguments", "three arguments")
check_error(function() return math.random("x") end, "number expected, got string", "non-numeric")
check_error(function() math.randomseed() end, "number expected, got no value", "randomseed without seed")
