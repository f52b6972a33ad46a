#pragma once
// Diagnostics over a Lua state: three text forms of the running script call stack, and the
// allocation tally that counts allocator calls under the script stack that made them.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <lua.hpp>

// "short_src:line\n" per level, innermost first, in at most 1023 characters (a line that does
// not fit is left out). Empty for a null state.
std::string GetLuaShortStack(lua_State* L);
// "short_src(line): name\n" per level ("?" without a name); each line cut to 2047 characters.
std::string GetLuaCallStack(lua_State* L);
// The lines of GetLuaCallStack, one log line each (level 0, channel 1).
void LogLuaCallStack(lua_State* L);
// "short_src:line - name\n" per level (no name for a native function, "(null)" for a script
// function without one), in at most 4095 characters. The text of a tally entry.
std::string GetLuaStackString(lua_State* L);

// The memory-tracking tally: allocator calls counted under the script stack that made them.
class LuaAllocationTally {
public:
    struct Entry {
        std::string stack;   // GetLuaStackString at the first call under the key
        uint32_t count = 0;  // allocator calls, frees included
        int32_t bytes = 0;   // sum of new size - old size
    };

    // Counts one allocator call of state L under its current call stack (the five innermost
    // levels of its main thread tell stacks apart); nothing when no function is running. The
    // caller decides whether tracking is on. L must be fully alive: a host stops tallying
    // before lua_close, which frees the call records read here.
    void Tally(lua_State* L, size_t oldSize, size_t newSize);
    // Every entry, most calls first (the order among equal counts is not fixed).
    std::vector<Entry> Snapshot() const;
    // Logs the ten entries with the most calls (level 0, channel 1). Nothing is emptied.
    void Dump() const;

private:
    mutable std::mutex mLock;  // two simulations may run on two threads (tools, tests)
    std::unordered_map<uint64_t, Entry> mEntries;
};

// The process-wide tally; it lives until the process ends, across simulations.
LuaAllocationTally& GetLuaAllocationTally();

// MurmurHash64A (64-bit, seed as given): the tally's stack key.
uint64_t MurmurHash64A(const void* data, size_t length, uint64_t seed);
