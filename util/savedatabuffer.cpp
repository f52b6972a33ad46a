/*
 * Gathers text pieces from Lua in one growing heap buffer and pushes the whole back to Lua as a
 * single string. mCapacity counts the terminator byte and mLength does not, so mLength stays below
 * mCapacity while a buffer exists. Each change to the text writes a new terminator, which keeps
 * GetText usable between calls. Release returns all three fields to the empty state, and the
 * destructor relies on it too.
 */
#include "util/savedatabuffer.h"

#include <lua.hpp>

#include <cinttypes>
#include <cstring>
#include <string>

#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "systemlib/memorymanager.h"
#include "util/compressedstring.h"

SaveDataBuffer::~SaveDataBuffer() { Release(); }

void SaveDataBuffer::Release() {
    MemFree(SaveString);
    SaveString = nullptr;
    mLength = 0;
    mCapacity = 0;
}

int SaveDataBuffer::InitSaveString(lua_State* L) {
    if (!SaveString) {
        SaveString = static_cast<char*>(MemAlloc(kInitialCapacity));
        mCapacity = kInitialCapacity;
    }
    mLength = 0;
    SaveString[0] = '\0';
    return 0;
}

int SaveDataBuffer::AppendSaveString(lua_State* L) {
    ORVU_ASSERT(SaveString);
    if (!SaveString) return 0;
    size_t size = 0;
    const char* text = lua_tolstring(L, 1, &size);
    if (!text) {
        // nil, a table or a function: there is no text to append.
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_SCRIPT, "AppendSaveString: argument 1 is not a string (%s)",
            luaL_typename(L, 1));
        return 0;
    }
    Append(text, strnlen(text, size));
    return 0;
}

void SaveDataBuffer::Append(const char* text, size_t n) {
    // The bytes still lacking, terminator included, in 64 bits so that the sum cannot wrap. With
    // 4194300 of 4194304 bytes used, 10 more characters lack 7, which rounds up to one step and a
    // capacity of 4718592.
    int64_t need = static_cast<int64_t>(mLength) + static_cast<int64_t>(n) + 1 - mCapacity;
    if (need > 0) {
        int64_t steps = (need + kGrowthStep - 1) / kGrowthStep;
        int64_t capacity = mCapacity + steps * kGrowthStep;
        if (capacity > INT32_MAX) {
            // The text so far stays as it is; this piece is dropped and said so.
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
                "SaveDataBuffer: cannot grow to %" PRId64 " bytes; %zu characters not appended", capacity, n);
            return;
        }
        // A fresh block with the text copied over; running out of memory ends the process there.
        char* grown = static_cast<char*>(MemAlloc(static_cast<uint64_t>(capacity)));
        // The extra byte carries the old terminator along.
        std::memcpy(grown, SaveString, static_cast<size_t>(mLength) + 1);
        MemFree(SaveString);
        SaveString = grown;
        mCapacity = static_cast<int32_t>(capacity);
    }
    std::memcpy(SaveString + mLength, text, n);
    mLength += static_cast<int32_t>(n);
    SaveString[mLength] = '\0';
}

int SaveDataBuffer::RemoveLastComma(lua_State* L) {
    if (SaveString && mLength > 0 && SaveString[mLength - 1] == ',') {
        --mLength;
        SaveString[mLength] = '\0';
    }
    return 0;
}

int SaveDataBuffer::GetSaveString(lua_State* L) {
    std::string_view text(GetText(), static_cast<size_t>(mLength));
    if (lua_toboolean(L, 1)) {
        std::string packed;
        if (text.size() <= mMaxCompressedLength) packed = CompressString(text);
        // An empty result stands for both a text over the limit and a failed compression.
        if (packed.empty()) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
                "GetSaveString: the save text of %" PRId32 " bytes cannot be compressed; it is kept", mLength);
            lua_pushnil(L);
            lua_pushliteral(L, "save text too long to compress");
            return 2;
        }
        lua_pushlstring(L, packed.data(), packed.size());
    } else {
        lua_pushlstring(L, text.data(), text.size());
    }
    // Releasing must wait until Lua has the string, because text is a view into this buffer.
    Release();
    return 1;
}

int SaveDataBuffer::FinalizeSaveString(lua_State* L) {
    Release();
    return 0;
}
