// Call-stack texts of a Lua state and the allocation tally of the memory-tracking mode.
#include "simlib/callstack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "systemlib/logger.h"

namespace {

// Walks the active levels of L from the running function outwards with their "Sln" records.
template <typename Visit>
void ForEachLevel(lua_State* L, Visit visit) {
    if (!L) return;
    lua_Debug ar;
    // lua_getstack returns 0 once level passes the outermost active function, which ends the walk;
    // level 0 is the function running now.
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "Sln", &ar);
        visit(ar);
    }
}

// Appends line to text when it fits in capacity bytes with the terminating zero.
void AppendIfFits(std::string& text, const char* line, size_t capacity) {
    size_t length = std::strlen(line);
    // A line that does not fit is dropped whole while the walk goes on, so a shorter outer line
    // can still be added. With capacity 1024 and 1000 characters held, 23 more fit and 24 do not.
    if (text.size() + length + 1 <= capacity) text.append(line, length);
}

constexpr size_t kShortStackCapacity = 1024;
constexpr size_t kCallStackLineCapacity = 2048;
constexpr size_t kStackStringCapacity = 4096;

}  // namespace

std::string GetLuaShortStack(lua_State* L) {
    std::string text;
    ForEachLevel(L, [&](const lua_Debug& ar) {
        char line[LUA_IDSIZE + 32];
        std::snprintf(line, sizeof line, "%s:%d\n", ar.short_src, ar.currentline);
        AppendIfFits(text, line, kShortStackCapacity);
    });
    return text;
}

namespace {

void FormatCallStackLine(char (&line)[kCallStackLineCapacity], const lua_Debug& ar) {
    // Lua leaves name null when it cannot tell how the function was called, and printing a null
    // with %s is undefined.
    std::snprintf(line, sizeof line, "%s(%d): %s\n", ar.short_src, ar.currentline, ar.name ? ar.name : "?");
}

}  // namespace

std::string GetLuaCallStack(lua_State* L) {
    std::string text;
    ForEachLevel(L, [&](const lua_Debug& ar) {
        char line[kCallStackLineCapacity];
        FormatCallStackLine(line, ar);
        text += line;
    });
    return text;
}

void LogLuaCallStack(lua_State* L) {
    ForEachLevel(L, [&](const lua_Debug& ar) {
        char line[kCallStackLineCapacity];
        FormatCallStackLine(line, ar);
        // The line goes through "%s" because a percent sign in a script path would otherwise be
        // read as a format.
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", line);
    });
}

std::string GetLuaStackString(lua_State* L) {
    std::string text;
    ForEachLevel(L, [&](const lua_Debug& ar) {
        const char* name = ar.name;
        // The first letter settles it: what is "C" for a native function and a different word for
        // the rest. The name is blanked even when Lua knows one.
        if (*ar.what == 'C')
            name = "";
        else if (!name)
            name = "(null)";
        char line[LUA_IDSIZE + 256];
        std::snprintf(line, sizeof line, "%s:%5d - %s\n", ar.short_src, ar.currentline, name);
        AppendIfFits(text, line, kStackStringCapacity);
    });
    return text;
}

// Mixes the input in 8-byte blocks, folds in the up to 7 bytes left over, then finishes with
// shifts and a multiply so that the high bits also reach the low ones.
uint64_t MurmurHash64A(const void* data, size_t length, uint64_t seed) {
    constexpr uint64_t m = 0xc6a4a7935bd1e995ULL;
    constexpr int r = 47;
    uint64_t h = seed ^ (length * m);
    const auto* bytes = static_cast<const unsigned char*>(data);
    const size_t blocks = length / 8;
    for (size_t i = 0; i < blocks; ++i) {
        uint64_t k;
        std::memcpy(&k, bytes + i * 8, 8);  // little-endian machine, as the reference assumes
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    const unsigned char* tail = bytes + blocks * 8;
    // Enters at the number of leftover bytes and falls through to byte 0. A length of 11 gives one
    // block and 3 tail bytes: tail[2], tail[1] and tail[0] are folded in, then one multiply
    // follows. With no tail the multiply is skipped.
    switch (length & 7) {
        case 7:
            h ^= uint64_t(tail[6]) << 48;
            [[fallthrough]];
        case 6:
            h ^= uint64_t(tail[5]) << 40;
            [[fallthrough]];
        case 5:
            h ^= uint64_t(tail[4]) << 32;
            [[fallthrough]];
        case 4:
            h ^= uint64_t(tail[3]) << 24;
            [[fallthrough]];
        case 3:
            h ^= uint64_t(tail[2]) << 16;
            [[fallthrough]];
        case 2:
            h ^= uint64_t(tail[1]) << 8;
            [[fallthrough]];
        case 1:
            h ^= uint64_t(tail[0]);
            h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

namespace {

constexpr int kKeyLevels = 5;

// The part of a level record the key covers; padding and unset fields stay zero.
struct LevelKey {
    int32_t currentline;
    int32_t linedefined;
    int32_t lastlinedefined;
    // Identifies Lua's call record for the level, so the same function running at another depth
    // can give another key.
    int32_t callIndex;
    char what;
    char namewhat;
    char shortSource[LUA_IDSIZE];
    char name[64];
};

}  // namespace

void LuaAllocationTally::Tally(lua_State* L, size_t oldSize, size_t newSize) {
    if (!L) return;
    LevelKey keys[kKeyLevels];
    std::memset(keys, 0, sizeof keys);
    int levels = 0;
    lua_Debug ar;
    for (; levels < kKeyLevels; ++levels) {
        // Cleared for each level because all of short_src is copied into the key, including what
        // lies after its terminator; leftovers of the previous level could split one stack into
        // several entries.
        std::memset(&ar, 0, sizeof ar);
        if (!lua_getstack(L, levels, &ar)) break;
        lua_getinfo(L, "Sln", &ar);
        LevelKey& key = keys[levels];
        key.currentline = ar.currentline;
        key.linedefined = ar.linedefined;
        key.lastlinedefined = ar.lastlinedefined;
        key.callIndex = ar.i_ci;
        key.what = ar.what ? ar.what[0] : 0;
        key.namewhat = ar.namewhat ? ar.namewhat[0] : 0;
        std::memcpy(key.shortSource, ar.short_src, sizeof key.shortSource);
        if (ar.name) std::strncpy(key.name, ar.name, sizeof key.name - 1);
    }
    if (levels == 0) return;
    // Only the filled records are hashed. Stacks that agree in their five innermost levels share
    // an entry even if they differ further out, and the entry keeps the text of the first.
    const uint64_t hash = MurmurHash64A(keys, sizeof(LevelKey) * levels, 0);

    std::lock_guard<std::mutex> guard(mLock);
    Entry& entry = mEntries[hash];
    ++entry.count;
    // Subtracting as signed 64-bit values lets a free count as negative: old size 100 and new size
    // 0 add -100.
    entry.bytes += static_cast<int32_t>(static_cast<int64_t>(newSize) - static_cast<int64_t>(oldSize));
    if (entry.stack.empty()) entry.stack = GetLuaStackString(L);
}

std::vector<LuaAllocationTally::Entry> LuaAllocationTally::Snapshot() const {
    std::vector<Entry> list;
    {
        std::lock_guard<std::mutex> guard(mLock);
        list.reserve(mEntries.size());
        for (const auto& [key, entry] : mEntries) list.push_back(entry);
    }
    // Sorted on the copy after the lock is released, so a Tally on another thread waits only for
    // the copying.
    std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.count > b.count; });
    return list;
}

void LuaAllocationTally::Dump() const {
    const std::vector<Entry> list = Snapshot();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "============== Top 10 allocation hotspots ====\n");
    for (size_t i = 0; i < list.size() && i < 10; ++i) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, " %d - %d allocations (for %d bytes)\n", static_cast<int>(i),
            static_cast<int>(list[i].count), list[i].bytes);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s\n", list[i].stack.c_str());
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "==============================================\n");
}

LuaAllocationTally& GetLuaAllocationTally() {
    static auto* tally = new LuaAllocationTally;  // outlives every state, also at exit
    return *tally;
}
