#pragma once
// The Lua helpers that script fixtures run before their test scripts: eq(actual, expected,
// label) raises an error that names both values, at the caller's line.

inline constexpr const char* kLuaCheckPrelude = R"lua(
function eq(actual, expected, label)
    if actual ~= expected then
        error((label or "value") .. ": expected " .. tostring(expected) .. ", got " .. tostring(actual), 2)
    end
end
)lua";
