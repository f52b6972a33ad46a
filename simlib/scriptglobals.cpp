// The global functions every engine Lua state gets before its first script runs, debug.getsize,
// and the save-data chunk.
#include "simlib/scriptglobals.h"

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "simlib/luaargs.h"
#include "simlib/luainternal.h"
#include "simlib/luaruntime.h"
#include "systemlib/childprocess.h"
#include "systemlib/logger.h"
#include "systemlib/manifestmanager.h"
#include "systemlib/orvufile.h"
#include "systemlib/processflavour.h"
#include "systemlib/pathpolicy.h"
#include "systemlib/timer.h"
#include "util/hashedstring.h"
#include "util/numberutil.h"
#include "util/stringutil.h"

// ---- VisitURL ---------------------------------------------------------------------------

namespace {

// What a shell would accept as an address: no spaces or control characters.
bool LooksLikeUrl(const char* url) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p; ++p)
        if (*p <= ' ' || *p == 0x7F) return false;
    return true;
}

// Hands the address to the desktop's opener as one argument (never through a shell) and
// reaps it in the background.
bool OpenInBrowser(const char* url) {
    const pid_t pid = SpawnFromPath({"xdg-open", url});
    if (pid < 0) return false;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

std::atomic<UrlOpener> gUrlOpener{OpenInBrowser};

}  // namespace

void SetUrlOpener(UrlOpener opener) { gUrlOpener.store(opener ? opener : OpenInBrowser); }

int VisitURL(const char* url, bool useOverlay) {
    if (std::strncmp(url, "https://", 8) != 0 && std::strncmp(url, "http://", 7) != 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "VisitURL() Failed protocol check - Invalid URL provided.");
        return 0;
    }
    // A dedicated server starts no program on its machine for its scripts.
    if (IsDedicatedServer()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "VisitURL() Not opened on a dedicated server: %s", url);
        return 0;
    }
    // The local store stand-in has no overlay: pages always open in the browser.
    (void)useOverlay;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Warning] Steam Overlay disabled, reverting to opening a browser");
    if (!LooksLikeUrl(url) || !gUrlOpener.load()(url)) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "VisitURL() Failed PathIsURL - Invalid URL provided");
        return 0;
    }
    return 1;
}

// ---- Edit distance ----------------------------------------------------------------------

unsigned EditDistance(const std::string& a, const std::string& b, unsigned limit) {
    const size_t difference = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (difference > limit) return static_cast<unsigned>(difference);
    // The distance is symmetric: the rows run along the shorter text, and only three of them are
    // kept (the transposition looks two rows back), so memory is O(min(n, m)).
    const std::string& rows = a.size() >= b.size() ? a : b;
    const std::string& columns = a.size() >= b.size() ? b : a;
    const size_t n = rows.size(), m = columns.size();
    std::vector<unsigned> twoBack(m + 1), previous(m + 1), current(m + 1);
    for (size_t j = 0; j <= m; ++j) previous[j] = static_cast<unsigned>(j);
    for (size_t i = 1; i <= n; ++i) {
        current[0] = static_cast<unsigned>(i);
        for (size_t j = 1; j <= m; ++j) {
            const unsigned cost = rows[i - 1] == columns[j - 1] ? 0 : 1;
            unsigned best = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && rows[i - 1] == columns[j - 2] && rows[i - 2] == columns[j - 1])
                best = std::min(best, twoBack[j - 2] + 1);
            current[j] = best;
        }
        std::swap(twoBack, previous);
        std::swap(previous, current);
    }
    return previous[m];
}

// ---- Save data --------------------------------------------------------------------------

namespace {

// Any value as text: strings and numbers as Lua shows them, everything else empty.
std::string ValueText(lua_State* L, int index) {
    int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
    lua_pushvalue(L, index);  // a copy, so a number key is not turned into a string in place
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string result(text, length);
    lua_pop(L, 1);
    return result;
}

// A Lua string literal of the bytes.
void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '\0':
                out += "\\000";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
            case '"':
            case '\\':
                out += '\\';
                out += c;
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

// Wraps one saved piece in its own function and assigns its result to target.
void AppendPiece(std::string& out, const std::string& target, const std::string& functionKey,
                 const std::string& source) {
    std::string function = "tablefunctions[";
    AppendQuoted(function, functionKey);
    function += ']';
    out += function + " = function()\n" + source + "\nend\n";
    out += target + " = " + function + "()\n";
}

}  // namespace

std::string SerializeLuaSaveData(lua_State* L, int index) {
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    if (!lua_istable(L, index)) return ValueText(L, index);

    std::string out = "local savedata = {}\nlocal tablefunctions = {}\n";
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        const std::string key = ValueText(L, -2);
        std::string target = "savedata[";
        AppendQuoted(target, key);
        target += ']';
        if (lua_istable(L, -1)) {
            out += target + " = {}\n";
            const int inner = lua_gettop(L);
            lua_pushnil(L);
            while (lua_next(L, inner) != 0) {
                const std::string subKey = ValueText(L, -2);
                std::string subTarget = target + '[';
                AppendQuoted(subTarget, subKey);
                subTarget += ']';
                AppendPiece(out, subTarget, key + "_" + subKey + "_fn", ValueText(L, -1));
                lua_pop(L, 1);
            }
        } else {
            AppendPiece(out, target, key + "_fn", ValueText(L, -1));
        }
        lua_pop(L, 1);
    }
    out += "return savedata\n";
    return out;
}

namespace {

// Copies the named fields of the global table `library` into a new table on the stack.
void PushLibraryCopy(lua_State* L, const char* library) {
    lua_newtable(L);
    lua_getglobal(L, library);
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_settable(L, -5);
        }
    }
    lua_pop(L, 1);
}

// The environment of a save chunk: functions that build and inspect data, nothing that
// reaches files, processes, other environments, loaders or the collector.
void PushSaveDataEnvironment(lua_State* L) {
    static const char* const kBaseFunctions[] = {"assert",       "error",    "ipairs",   "next",   "pairs",
                                                 "pcall",        "rawequal", "rawget",   "rawset", "select",
                                                 "setmetatable", "tonumber", "tostring", "type",   "unpack"};
    lua_newtable(L);
    for (const char* name : kBaseFunctions) {
        lua_getglobal(L, name);
        lua_setfield(L, -2, name);
    }
    for (const char* library : {LUA_MATHLIBNAME, LUA_STRLIBNAME, LUA_TABLIBNAME}) {
        PushLibraryCopy(L, library);
        lua_setfield(L, -2, library);
    }
    lua_getfield(L, -1, LUA_STRLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    lua_pop(L, 1);
}

}  // namespace

int LoadLuaSaveData(lua_State* L, const char* text, size_t size, const char* chunkName) {
    int status = LoadLuaBuffer(L, text, size, chunkName);
    if (status != 0) return status;
    PushSaveDataEnvironment(L);
    lua_setfenv(L, -2);
    return 0;
}

// ---- debug.getsize ----------------------------------------------------------------------

namespace {

struct SizeOptions {
    bool prototype = false;
    bool upvalues = true;
    bool valueSlot = true;
};

// Sizes of a table as its next rehash would choose them: the array part is the largest power
// of two n such that more than half of 1..n are used, the hash part the power of two that
// holds the rest. The VM's own sizes are not reachable through the C API.
void EstimateTableSizes(lua_State* L, int index, int& arraySize, int& hashSize) {
    constexpr int kMaxBits = 26;
    int slices[kMaxBits + 1] = {};
    int integerKeys = 0, total = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        ++total;
        if (lua_type(L, -2) == LUA_TNUMBER) {
            lua_Number key = lua_tonumber(L, -2);
            if (key >= 1 && key <= (1 << kMaxBits) && key == static_cast<lua_Number>(static_cast<int>(key))) {
                int k = static_cast<int>(key);
                int bits = 0;
                while ((1 << bits) < k) ++bits;
                ++slices[bits];
                ++integerKeys;
            }
        }
        lua_pop(L, 1);
    }
    int inArray = 0, candidate = 0, chosen = 0;
    for (int i = 0, twoToI = 1; i <= kMaxBits && twoToI / 2 < integerKeys; ++i, twoToI *= 2) {
        if (slices[i] > 0) {
            candidate += slices[i];
            if (candidate > twoToI / 2) {
                chosen = twoToI;
                inArray = candidate;
            }
        }
    }
    arraySize = chosen;
    int rest = total - inArray;
    hashSize = 0;
    if (rest > 0) {
        hashSize = 1;
        while (hashSize < rest) hashSize *= 2;
    }
}

// The counts of a Lua function's prototype, read from its precompiled form (the only place
// the C API shows them).
struct PrototypeCounts {
    long code = 0, constants = 0, inner = 0, lines = 0, locals = 0, upvalueNames = 0;
};

class DumpReader {
public:
    explicit DumpReader(const std::string& data) : mData(data) {}
    bool ReadHeader() {
        static constexpr size_t kHeaderSize = 12;
        if (mData.size() < kHeaderSize || mData[0] != '\033') return false;
        mIntSize = static_cast<unsigned char>(mData[7]);
        mSizeTSize = static_cast<unsigned char>(mData[8]);
        mInstructionSize = static_cast<unsigned char>(mData[9]);
        mNumberSize = static_cast<unsigned char>(mData[10]);
        mPos = kHeaderSize;
        return mIntSize == 4 && (mSizeTSize == 4 || mSizeTSize == 8);
    }
    // Reads one function; the counts of the outermost one are kept.
    bool ReadFunction(PrototypeCounts* counts) {
        if (!SkipString() || !Skip(2 * mIntSize + 4)) return false;
        long n;
        if (!ReadInt(n) || !Skip(n * mInstructionSize)) return false;
        if (counts) counts->code = n;
        if (!ReadInt(n)) return false;
        if (counts) counts->constants = n;
        for (long i = 0; i < n; ++i) {
            if (mPos >= mData.size()) return false;
            switch (mData[mPos++]) {
                case LUA_TNIL:
                    break;
                case LUA_TBOOLEAN:
                    if (!Skip(1)) return false;
                    break;
                case LUA_TNUMBER:
                    if (!Skip(mNumberSize)) return false;
                    break;
                case LUA_TSTRING:
                    if (!SkipString()) return false;
                    break;
                default:
                    return false;
            }
        }
        if (!ReadInt(n)) return false;
        if (counts) counts->inner = n;
        for (long i = 0; i < n; ++i)
            if (!ReadFunction(nullptr)) return false;
        if (!ReadInt(n) || !Skip(n * mIntSize)) return false;
        if (counts) counts->lines = n;
        if (!ReadInt(n)) return false;
        if (counts) counts->locals = n;
        for (long i = 0; i < n; ++i)
            if (!SkipString() || !Skip(2 * mIntSize)) return false;
        if (!ReadInt(n)) return false;
        if (counts) counts->upvalueNames = n;
        for (long i = 0; i < n; ++i)
            if (!SkipString()) return false;
        return true;
    }

private:
    bool Skip(size_t n) {
        if (n > mData.size() - mPos) return false;
        mPos += n;
        return true;
    }
    bool ReadInt(long& value) {
        int32_t v;
        if (mIntSize != 4 || mData.size() - mPos < 4) return false;
        std::memcpy(&v, mData.data() + mPos, 4);
        mPos += 4;
        value = v;
        return v >= 0;
    }
    bool SkipString() {
        uint64_t length = 0;
        if (mData.size() - mPos < mSizeTSize) return false;
        if (mSizeTSize == 8) {
            std::memcpy(&length, mData.data() + mPos, 8);
        } else {
            uint32_t l32;
            std::memcpy(&l32, mData.data() + mPos, 4);
            length = l32;
        }
        mPos += mSizeTSize;
        return length <= mData.size() && Skip(static_cast<size_t>(length));
    }

    const std::string& mData;
    size_t mPos = 0;
    size_t mIntSize = 4, mSizeTSize = 8, mInstructionSize = 4, mNumberSize = 8;
};

int AppendDump(lua_State*, const void* piece, size_t size, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(piece), size);
    return 0;
}

bool CountPrototype(lua_State* L, int index, PrototypeCounts& counts) {
    std::string dump;
    lua_pushvalue(L, index);
    int failed = lua_dump(L, AppendDump, &dump);
    lua_pop(L, 1);
    if (failed) return false;
    DumpReader reader(dump);
    return reader.ReadHeader() && reader.ReadFunction(&counts);
}

// debug.getsize(value, options?) -> bytes
int DebugGetSize(lua_State* L) {
    SizeOptions options;
    for (const char* c = luaL_optstring(L, 2, ""); *c; ++c) {
        switch (*c) {
            case 'p':
                options.prototype = true;
                break;
            case 'P':
                options.prototype = false;
                break;
            case 'u':
                options.upvalues = true;
                break;
            case 'U':
                options.upvalues = false;
                break;
            case 'v':
                options.valueSlot = true;
                break;
            case 'V':
                options.valueSlot = false;
                break;
            default:
                return luaL_error(L, "unknown option for 'getsize': %c", *c);
        }
    }
    switch (lua_type(L, 1)) {
        case LUA_TNIL:
            lua_pushnumber(L, 0);
            return 1;
        case LUA_TBOOLEAN:
            lua_pushnumber(L, options.valueSlot ? 4 : 0);
            return 1;
        case LUA_TLIGHTUSERDATA:
        case LUA_TNUMBER:
            lua_pushnumber(L, options.valueSlot ? 8 : 0);
            return 1;
        case LUA_TSTRING:
            lua_pushnumber(L, static_cast<lua_Number>(lua_objlen(L, 1)) + 25);
            return 1;
        case LUA_TTABLE: {
            int arraySize = 0, hashSize = 0;
            EstimateTableSizes(L, 1, arraySize, hashSize);
            lua_pushnumber(L, arraySize * 16.0 + hashSize * 40.0 + 64);
            lua_pushnumber(L, arraySize);
            lua_pushnumber(L, hashSize);
            return 3;
        }
        case LUA_TFUNCTION: {
            lua_Debug ar;
            lua_pushvalue(L, 1);
            lua_getinfo(L, ">Su", &ar);
            const double upvalues = ar.nups;
            if (lua_iscfunction(L, 1)) {
                lua_pushnumber(L, upvalues * 16 + 40);
                return 1;
            }
            double size = upvalues * 8 + 40;
            if (options.upvalues) size += upvalues * 40;
            PrototypeCounts counts;
            if (options.prototype && CountPrototype(L, 1, counts))
                size += 120 + counts.code * 4.0 + counts.constants * 16.0 + counts.inner * 8.0 + counts.lines * 4.0 +
                        counts.locals * 16.0 + counts.upvalueNames * 8.0;
            lua_pushnumber(L, size);
            return 1;
        }
        case LUA_TUSERDATA:
            lua_pushnumber(L, static_cast<lua_Number>(lua_objlen(L, 1)) + 40);
            return 1;
        case LUA_TTHREAD: {
            // Estimated: the VM's stack and call-record allocations are not visible; these are
            // its initial sizes, grown the way it grows them for the active levels.
            lua_State* thread = lua_tothread(L, 1);
            lua_Debug ar;
            int levels = 0;
            while (lua_getstack(thread, levels, &ar)) ++levels;
            int callRecords = 8;
            while (callRecords <= levels) callRecords *= 2;
            int stackSlots = std::max(45, lua_gettop(thread) + 5 + levels * LUA_MINSTACK);
            lua_pushnumber(L, stackSlots * 16.0 + callRecords * 40.0 + 200);
            return 1;
        }
        default:
            return 0;
    }
}

}  // namespace

namespace luaruntime_detail {

void InstallGetSize(lua_State* L) {
    lua_getglobal(L, LUA_DBLIBNAME);
    lua_pushcfunction(L, DebugGetSize);
    lua_setfield(L, -2, "getsize");
    lua_pop(L, 1);
}

}  // namespace luaruntime_detail

// ---- The globals ------------------------------------------------------------------------

namespace {

// The sizes only reserve room: beyond this a table grows as it is filled, so no script number can
// ask for gigabytes up front.
constexpr int32_t kMaxPresize = 1 << 20;

// createTable(arrayCount?, hashCount?) -> table
// createTable(narr?, nrec?) -> table
int CreateTable(lua_State* L) {
    const int32_t arrayCount = OptInt32(L, 1, 0);
    const int32_t hashCount = OptInt32(L, 2, 0);
    luaL_argcheck(L, arrayCount >= 0, 1, "size must not be negative");
    luaL_argcheck(L, hashCount >= 0, 2, "size must not be negative");
    lua_createtable(L, std::min(arrayCount, kMaxPresize), std::min(hashCount, kMaxPresize));
    return 1;
}

// VisitURL(url, useOverlay?)
int ScriptVisitURL(lua_State* L) {
    const char* url = luaL_checkstring(L, 1);
    bool useOverlay = lua_isboolean(L, 2) ? lua_toboolean(L, 2) != 0 : true;
    VisitURL(url, useOverlay);
    return 0;
}

// pi / 180 in single precision.
constexpr float kDegreesToRadians = 0.017453292f;

// anglediff(a, b) -> degrees
int AngleDiff(lua_State* L) {
    float a = static_cast<float>(luaL_checknumber(L, 1));
    float b = static_cast<float>(luaL_checknumber(L, 2));
    lua_pushnumber(L, AngleDifference(a * kDegreesToRadians, b * kDegreesToRadians) / kDegreesToRadians);
    return 1;
}

// utf8char(codepoint) -> text
int Utf8Char(lua_State* L) {
    char buffer[8] = {};
    CodepointToUtf8(CheckBits32(L, 1), buffer, sizeof buffer);
    lua_pushstring(L, buffer);
    return 1;
}

// utf8strlen(text) -> count
int Utf8StrLen(lua_State* L) {
    lua_pushinteger(L, Util::utf8_scan_len(luaL_checkstring(L, 1)));
    return 1;
}

// utf8substr(text, first, last?) -> text
int Utf8SubStr(lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    const int32_t first = CheckInt32(L, 2);
    const int32_t last = OptInt32(L, 3, -1);
    if (last == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    return PushText(L, Utf8Sub(text, first > 0 ? first - 1 : first, last > 0 ? last - 1 : last));
}

// utf8strtoupper(text) -> text
int Utf8StrToUpper(lua_State* L) { return PushText(L, Utf8ToUpper(luaL_checkstring(L, 1))); }
// utf8strtolower(text) -> text
int Utf8StrToLower(lua_State* L) { return PushText(L, Utf8ToLower(luaL_checkstring(L, 1))); }

// walltime() -> seconds since the first call
int WallTime(lua_State* L) {
    static std::atomic<int64_t> firstCall{0};
    const int64_t now = GetTimeStamp();
    int64_t expected = 0;
    firstCall.compare_exchange_strong(expected, now);
    const int64_t first = expected == 0 ? now : expected;
    lua_pushnumber(L, static_cast<double>(now - first) * GetSecondsPerTick());
    return 1;
}

// The file arguments of orvuloadlua and orvufileexists: false when the call may not go on.
bool MayOpenScriptFile(lua_State* L, const char** path) {
    *path = luaL_checkstring(L, 1);
    const char* mod = luaL_optstring(L, 2, nullptr);
    const char* manifestPath = luaL_optstring(L, 3, nullptr);
    if (!PathPolicy::IsDataPath(*path)) return false;
    // A mod's script may only reach the files its manifest lists; a mod without one passes.
    if (mod && manifestPath) {
        ManifestManager* manifests = GetManifestManager();
        if (manifests && !manifests->FileExistsInMod(mod, manifestPath)) return false;
    }
    return true;
}

// orvuloadlua(path, mod?, manifestPath?) -> function | error text | nothing
// The file loaded whole and compiled (not run): the function or the load's error text;
// nothing when the file does not load.
int OrvuLoadLua(lua_State* L) {
    const char* path;
    if (!MayOpenScriptFile(L, &path)) return 0;
    FileHandle* handle = OrvuFile::Open(path, kFileModeBinary);
    if (OrvuFile::WaitForFile(handle) != kFileStatusReady) {
        OrvuFile::Close(handle);
        return 0;
    }
    LoadLuaBuffer(L, reinterpret_cast<const char*>(OrvuFile::GetData(handle)), OrvuFile::GetSize(handle), path);
    OrvuFile::Close(handle);
    return 1;
}

// orvufileexists(path, mod?, manifestPath?) -> bool | nil
int OrvuFileExists(lua_State* L) {
    const char* path;
    if (!MayOpenScriptFile(L, &path)) {
        lua_pushnil(L);
        return 1;
    }
    FileHandle* handle = OrvuFile::OpenStreamOn(path, kFileModeBinary, "DEV");
    uint32_t status = OrvuFile::WaitForFile(handle);
    OrvuFile::Close(handle);
    if (status == kFileStatusNotFound)
        lua_pushnil(L);
    else
        lua_pushnumber(L, 1);
    return 1;
}

// hash(text) -> hash, smallhash(text) -> hash
int Hash(lua_State* L) {
    lua_pushnumber(L, HashStringNoCase(luaL_checkstring(L, 1)));
    return 1;
}

// The arguments up to the last one that is not nil, as an array; 0 results when all are nil.
int PushArray(lua_State* L) {
    int count = lua_gettop(L);
    while (count > 0 && lua_isnil(L, count)) --count;
    if (count == 0) return 0;
    lua_createtable(L, count, 0);
    for (int i = 1; i <= count; ++i) {
        if (lua_isnil(L, i)) continue;
        lua_pushvalue(L, i);
        lua_rawseti(L, -2, i);
    }
    return 1;
}

// toarray(...) -> table
int ToArray(lua_State* L) {
    if (PushArray(L) == 0) lua_newtable(L);
    return 1;
}

// toarrayornil(...) -> table | nothing
int ToArrayOrNil(lua_State* L) { return PushArray(L); }

int NoOperation(lua_State*) { return 0; }

int ReturnNoOperation(lua_State* L) {
    lua_pushcfunction(L, NoOperation);
    return 1;
}

// requireeventfile(name) -> a table whose every field is a no-op function
int RequireEventFile(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Event data unavailable: %s", name);
    lua_getglobal(L, "setmetatable");
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(L, ReturnNoOperation);
    lua_setfield(L, -2, "__index");
    lua_call(L, 2, 1);
    return 1;
}

// A search compares the needle with every width-byte piece of the haystack: texts far beyond any
// search box are refused, which bounds one call to about 64 million table cells.
constexpr size_t kMaxSearchWord = 128;
constexpr size_t kMaxSearchText = 4096;

// string_search_subwords(needle, haystack, width, maxDistance) -> bool
// string_search_subwords(needle, haystack, width, maxDistance) -> boolean
int StringSearchSubwords(lua_State* L) {
    size_t needleLength = 0, haystackLength = 0;
    const char* needle = luaL_checklstring(L, 1, &needleLength);
    const char* haystack = luaL_checklstring(L, 2, &haystackLength);
    const int32_t width = CheckInt32(L, 3);
    const int32_t maxDistance = CheckInt32(L, 4);
    luaL_argcheck(L, needleLength <= kMaxSearchWord, 1, "longer than any search word (128 bytes)");
    luaL_argcheck(L, haystackLength <= kMaxSearchText, 2, "longer than any searched text (4096 bytes)");
    luaL_argcheck(L, width >= 0, 3, "width must not be negative");
    luaL_argcheck(L, width <= static_cast<int32_t>(kMaxSearchWord), 3, "wider than any search word (128 bytes)");
    bool found = false;
    if (maxDistance >= 0 && haystackLength >= static_cast<size_t>(width)) {
        const std::string needleText(needle, needleLength);
        for (size_t p = 0; p + width <= haystackLength && !found; ++p) {
            std::string part(haystack + p, static_cast<size_t>(width));
            found = EditDistance(needleText, part, static_cast<unsigned>(maxDistance)) <=
                    static_cast<unsigned>(maxDistance);
        }
    }
    lua_pushboolean(L, found);
    return 1;
}

}  // namespace

void RegisterScriptGlobalFunctions(lua_State* L) {
    static const luaL_Reg kGlobals[] = {
        {"createTable", CreateTable}, {"VisitURL", ScriptVisitURL}, {"anglediff", AngleDiff}, {"hash", Hash},
        {"smallhash", Hash},          {nullptr, nullptr},
    };
    for (const luaL_Reg* entry = kGlobals; entry->name; ++entry) lua_register(L, entry->name, entry->func);
    RegisterSharedScriptGlobalFunctions(L);
}

void RegisterSharedScriptGlobalFunctions(lua_State* L) {
    static const luaL_Reg kGlobals[] = {
        {"utf8char", Utf8Char},
        {"utf8strlen", Utf8StrLen},
        {"utf8substr", Utf8SubStr},
        {"utf8strtoupper", Utf8StrToUpper},
        {"utf8strtolower", Utf8StrToLower},
        {"toarray", ToArray},
        {"toarrayornil", ToArrayOrNil},
        {"walltime", WallTime},
        {"orvuloadlua", OrvuLoadLua},
        {"orvufileexists", OrvuFileExists},
        {"requireeventfile", RequireEventFile},
        {"string_search_subwords", StringSearchSubwords},
        {nullptr, nullptr},
    };
    for (const luaL_Reg* entry = kGlobals; entry->name; ++entry) lua_register(L, entry->name, entry->func);
}
