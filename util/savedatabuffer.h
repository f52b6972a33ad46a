#pragma once
// Collects the text of a world save that a script produces piece by piece, so that scripts
// need not build one huge Lua string. The script objects that own one (RurIze and the world
// generator) forward their "InitSaveString", "AppendSaveString", "RemoveLastCommaSaveString",
// "GetSaveString" and "FinalizeSaveString" methods here; each operation reads its arguments
// from the calling Lua state and returns the number of results it pushed.
//
// Lifecycle: empty -> InitSaveString -> appends and comma removal -> GetSaveString or
// FinalizeSaveString -> empty again.
#include <cstddef>
#include <cstdint>

#include "util/compressedstring.h"

struct lua_State;

class SaveDataBuffer {
public:
    // The first buffer covers a typical save; a long save grows in whole 512 KB steps.
    static constexpr int32_t kInitialCapacity = 0x400000;
    static constexpr int32_t kGrowthStep = 0x80000;

    // maxCompressedLength: the longest text the compressed form can carry (the codec's cap;
    // tests give a small one rather than collect half a gigabyte).
    explicit SaveDataBuffer(uint32_t maxCompressedLength = kCompressedBlockMaxRawLength)
        : mMaxCompressedLength(maxCompressedLength) {}
    ~SaveDataBuffer();
    SaveDataBuffer(const SaveDataBuffer&) = delete;
    SaveDataBuffer& operator=(const SaveDataBuffer&) = delete;

    // Allocates 4 MB when there is no buffer (an existing one keeps its capacity); empties the text.
    int InitSaveString(lua_State* L);
    // Appends argument 1 as text, up to its first zero byte. Without a buffer the assertion
    // "SaveString" is reported and nothing is appended.
    int AppendSaveString(lua_State* L);
    // Drops a trailing ",".
    int RemoveLastComma(lua_State* L);
    // Pushes the text (in compressed-string form when argument 1 is truthy) and releases the
    // buffer; the next save starts with InitSaveString again. Without a buffer it pushes "".
    // A text the compressed form cannot carry pushes nil and a message, with a log line, and
    // stays collected: the save is not lost, and the script may take it uncompressed or finalize.
    int GetSaveString(lua_State* L);
    // Releases the buffer, if any.
    int FinalizeSaveString(lua_State* L);

    bool HasBuffer() const { return SaveString != nullptr; }
    // The collected text ("" without a buffer).
    const char* GetText() const { return SaveString ? SaveString : ""; }
    int32_t GetLength() const { return mLength; }
    int32_t GetCapacity() const { return mCapacity; }

private:
    void Append(const char* text, size_t n);
    void Release();

    char* SaveString = nullptr;  // C-heap buffer of mCapacity bytes, zero-terminated after mLength
    int32_t mLength = 0;
    int32_t mCapacity = 0;
    uint32_t mMaxCompressedLength;
};
