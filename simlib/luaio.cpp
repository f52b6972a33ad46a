// The io library over engine files. File objects hold file-layer handles (read or write
// streams on "DEV") for files inside the data and mods folders; only the three standard files
// are C streams. Operations that only make sense on a C stream are refused on engine files.
//
// Lua errors unwind with longjmp, so the functions here keep no C++ objects with destructors
// alive across a call that may raise.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "simlib/luaargs.h"
#include "simlib/luainternal.h"
#include "simlib/luanativeclass.h"
#include "systemlib/orvufile.h"
#include "systemlib/pathpolicy.h"

namespace {

constexpr const char* kFileMetatable = LUA_FILEHANDLE;
constexpr const char* kEngineFileSystem = "DEV";
// The file layer is read and written in pieces of this size.
constexpr uint32_t kPieceSize = 512;
// Slots of the io functions' environment.
constexpr int kInput = 1;
constexpr int kOutput = 2;

struct ScriptFile {
    FileHandle* handle;  // an engine file; null for a standard file or once closed
    FILE* standard;      // stdin, stdout or stderr; never closed here
    bool closed;
};

ScriptFile* NewFile(lua_State* L) {
    auto* file = static_cast<ScriptFile*>(lua_newuserdata(L, sizeof(ScriptFile)));
    file->handle = nullptr;
    file->standard = nullptr;
    file->closed = false;
    luaL_getmetatable(L, kFileMetatable);
    lua_setmetatable(L, -2);
    return file;
}

ScriptFile* CheckFileObject(lua_State* L, int index) {
    return static_cast<ScriptFile*>(luaL_checkudata(L, index, kFileMetatable));
}

ScriptFile* CheckOpenFile(lua_State* L, int index) {
    ScriptFile* file = CheckFileObject(L, index);
    if (file->closed) luaL_error(L, "attempt to use a closed file");
    return file;
}

// true, or nil plus "name: error text" (or the text alone) plus the error number.
int PushResult(lua_State* L, bool ok, const char* name, int error) {
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    if (name)
        lua_pushfstring(L, "%s: %s", name, std::strerror(error));
    else
        lua_pushstring(L, std::strerror(error));
    lua_pushinteger(L, error);
    return 3;
}

int RefuseOnEngineFile(lua_State* L, const char* what) {
    return luaL_error(L, "%s is not available on engine files", what);
}

// Opens a script-named path through the file layer; pushes the file object or, when the file
// does not open, leaves nothing and returns false with errno-like error in *error. The path
// must already have passed the path policy.
bool OpenEngineFile(lua_State* L, const char* path, bool write, int* error) {
    ScriptFile* file = NewFile(L);
    FileHandle* handle = write ? OrvuFile::OpenWriteStreamOn(path, kFileModeBinary, kEngineFileSystem)
                               : OrvuFile::OpenStreamOn(path, kFileModeBinary, kEngineFileSystem);
    if (OrvuFile::WaitForFile(handle) != kFileStatusReady) {
        OrvuFile::Close(handle);
        file->closed = true;
        lua_pop(L, 1);
        *error = ENOENT;
        return false;
    }
    file->handle = handle;
    return true;
}

// ---- Reading ----------------------------------------------------------------------------

bool EngineAtEnd(FileHandle* handle) { return OrvuFile::Tell(handle) >= OrvuFile::GetSize(handle); }

// Appends up to count bytes; false when none could be read.
bool ReadEngineChars(lua_State* L, FileHandle* handle, size_t count) {
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    size_t total = 0;
    while (total < count && !EngineAtEnd(handle)) {
        char* piece = luaL_prepbuffer(&buffer);
        uint32_t want = static_cast<uint32_t>(std::min<size_t>(count - total, kPieceSize));
        OrvuFile::Read(handle, want, piece);
        uint32_t got = OrvuFile::GetLastReadCount(handle);
        if (got == 0) break;
        luaL_addsize(&buffer, got);
        total += got;
    }
    luaL_pushresult(&buffer);
    return total > 0;
}

// One line without its newline, read in pieces by get(piece, capacity), which answers the
// piece's length or -1 at the end of the file. False at the end with nothing read.
template <typename GetPiece>
bool ReadLine(lua_State* L, size_t capacity, GetPiece get) {
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (;;) {
        char* piece = luaL_prepbuffer(&buffer);
        long length = get(piece, capacity);
        if (length < 0) {
            luaL_pushresult(&buffer);
            return lua_objlen(L, -1) > 0;
        }
        if (length == 0 || piece[length - 1] != '\n') {
            luaL_addsize(&buffer, static_cast<size_t>(length));
            continue;
        }
        luaL_addsize(&buffer, static_cast<size_t>(length - 1));
        luaL_pushresult(&buffer);
        return true;
    }
}

bool ReadEngineLine(lua_State* L, FileHandle* handle) {
    // The piece's length is that of the text stored: a bundle's line read drops carriage returns
    // and leaves the last-read count alone, so that count is no measure of it.
    return ReadLine(L, kPieceSize, [handle](char* piece, size_t capacity) -> long {
        if (!OrvuFile::Gets(handle, piece, static_cast<int>(capacity))) return -1;
        return static_cast<long>(std::strlen(piece));
    });
}

bool ReadStandardLine(lua_State* L, FILE* f) {
    return ReadLine(L, LUAL_BUFFERSIZE, [f](char* piece, size_t capacity) -> long {
        if (!std::fgets(piece, static_cast<int>(capacity), f)) return -1;
        return static_cast<long>(std::strlen(piece));
    });
}

bool ReadStandardChars(lua_State* L, FILE* f, size_t count) {
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    size_t total = 0;
    while (total < count) {
        char* piece = luaL_prepbuffer(&buffer);
        size_t want = std::min<size_t>(count - total, LUAL_BUFFERSIZE);
        size_t got = std::fread(piece, 1, want, f);
        luaL_addsize(&buffer, got);
        total += got;
        if (got < want) break;
    }
    luaL_pushresult(&buffer);
    return total > 0;
}

bool ReadStandardNumber(lua_State* L, FILE* f) {
    lua_Number value;
    if (std::fscanf(f, LUA_NUMBER_SCAN, &value) == 1) {
        lua_pushnumber(L, value);
        return true;
    }
    lua_pushnil(L);
    return false;
}

// read(formats...) on file; results start at index first.
int Read(lua_State* L, ScriptFile* file, int first) {
    int count = lua_gettop(L) - 1;
    FileHandle* handle = file->handle;
    FILE* standard = file->standard;
    if (standard) std::clearerr(standard);
    bool ok = true;
    int n = first;
    if (count == 0) {
        ok = handle ? ReadEngineLine(L, handle) : ReadStandardLine(L, standard);
        n = first + 1;
    } else {
        luaL_checkstack(L, count + LUA_MINSTACK, "too many arguments");
        for (; count-- && ok; ++n) {
            if (lua_type(L, n) == LUA_TNUMBER) {
                size_t length = static_cast<size_t>(SaturatingCast<int64_t>(lua_tonumber(L, n)));
                if (length == 0) {
                    ok = handle ? !EngineAtEnd(handle) : [&] {
                        int c = std::getc(standard);
                        std::ungetc(c, standard);
                        return c != EOF;
                    }();
                    lua_pushliteral(L, "");
                } else {
                    ok = handle ? ReadEngineChars(L, handle, length) : ReadStandardChars(L, standard, length);
                }
                continue;
            }
            const char* format = lua_tostring(L, n);
            luaL_argcheck(L, format && format[0] == '*', n, "invalid option");
            switch (format[1]) {
                case 'n':
                    if (handle) return RefuseOnEngineFile(L, "'*n'");
                    ok = ReadStandardNumber(L, standard);
                    break;
                case 'l':
                    ok = handle ? ReadEngineLine(L, handle) : ReadStandardLine(L, standard);
                    break;
                case 'a':
                    if (handle)
                        ReadEngineChars(L, handle, ~static_cast<size_t>(0));
                    else
                        ReadStandardChars(L, standard, ~static_cast<size_t>(0));
                    ok = true;
                    break;
                default:
                    return luaL_argerror(L, n, "invalid format");
            }
        }
    }
    if (standard && std::ferror(standard)) return PushResult(L, false, nullptr, errno);
    if (!ok) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    return n - first;
}

// ---- Writing ----------------------------------------------------------------------------

bool WriteEngine(FileHandle* handle, const char* data, size_t length) {
    while (length > 0) {
        uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length, 0x40000000));
        OrvuFile::Write(handle, piece, data);
        if (OrvuFile::GetLastReadCount(handle) != piece) return false;
        data += piece;
        length -= piece;
    }
    return true;
}

int Write(lua_State* L, ScriptFile* file, int first) {
    int count = lua_gettop(L) - first + 1;
    bool ok = true;
    for (int arg = first; count--; ++arg) {
        char number[LUAI_MAXNUMBER2STR];
        const char* data;
        size_t length;
        if (lua_type(L, arg) == LUA_TNUMBER) {
            length = static_cast<size_t>(std::snprintf(number, sizeof number, LUA_NUMBER_FMT, lua_tonumber(L, arg)));
            data = number;
        } else {
            data = luaL_checklstring(L, arg, &length);
        }
        if (!ok) continue;
        ok = file->handle ? WriteEngine(file->handle, data, length)
                          : std::fwrite(data, 1, length, file->standard) == length;
    }
    return PushResult(L, ok, nullptr, file->handle ? EIO : errno);
}

// ---- File methods -----------------------------------------------------------------------

int CloseFile(lua_State* L, ScriptFile* file) {
    if (file->standard) {
        lua_pushnil(L);
        lua_pushliteral(L, "cannot close standard file");
        return 2;
    }
    OrvuFile::Close(file->handle);
    file->handle = nullptr;
    file->closed = true;
    lua_pushboolean(L, 1);
    return 1;
}

// file:close() -> true | nil, message
int FileClose(lua_State* L) {
    if (lua_isnone(L, 1)) lua_rawgeti(L, LUA_ENVIRONINDEX, kOutput);
    return CloseFile(L, CheckOpenFile(L, 1));
}

// file:read(formats...) -> values...
int FileRead(lua_State* L) { return Read(L, CheckOpenFile(L, 1), 2); }

// file:write(values...) -> file | nil, message
int FileWrite(lua_State* L) { return Write(L, CheckOpenFile(L, 1), 2); }

// file:flush() -> true | nil, message
int FileFlush(lua_State* L) {
    ScriptFile* file = CheckOpenFile(L, 1);
    if (file->handle) return PushResult(L, true, nullptr, 0);
    return PushResult(L, std::fflush(file->standard) == 0, nullptr, errno);
}

// file:seek(whence?, offset?) -> position | nil, message
int FileSeek(lua_State* L) {
    static const char* const kBases[] = {"set", "cur", "end", nullptr};
    ScriptFile* file = CheckOpenFile(L, 1);
    int base = luaL_checkoption(L, 2, "cur", kBases);
    const int64_t offset = OptInt64(L, 3, 0);
    if (file->standard) {
        static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        if (std::fseek(file->standard, static_cast<long>(offset), kWhence[base]) != 0)
            return PushResult(L, false, nullptr, errno);
        lua_pushinteger(L, std::ftell(file->standard));
        return 1;
    }
    const int64_t origins[] = {0, OrvuFile::Tell(file->handle), OrvuFile::GetSize(file->handle)};
    // The origin is below 2^32: an offset beyond 2^33 either way lands outside any file, and
    // checking that first keeps the sum from overflowing.
    constexpr int64_t kFar = int64_t{1} << 33;
    if (offset < -kFar || offset > kFar) return PushResult(L, false, nullptr, EINVAL);
    const int64_t position = origins[base] + offset;
    if (position < 0 || position > 0xFFFFFFFF) return PushResult(L, false, nullptr, EINVAL);
    OrvuFile::Seek(file->handle, static_cast<uint32_t>(position));
    lua_pushinteger(L, position);
    return 1;
}

// file:setvbuf(mode, size?) -> true | nil, message
int FileSetVBuf(lua_State* L) {
    static const char* const kModes[] = {"no", "full", "line", nullptr};
    static const int kModeValues[] = {_IONBF, _IOFBF, _IOLBF};
    ScriptFile* file = CheckOpenFile(L, 1);
    int mode = luaL_checkoption(L, 2, nullptr, kModes);
    const int64_t size = OptInt64(L, 3, LUAL_BUFFERSIZE);
    if (file->handle) return RefuseOnEngineFile(L, "setvbuf");
    return PushResult(L, std::setvbuf(file->standard, nullptr, kModeValues[mode], static_cast<size_t>(size)) == 0,
                      nullptr, errno);
}

// the iterator of file:lines() and io.lines() -> line | nil
// The iterator of lines(): upvalue 1 the file object, upvalue 2 whether to close it at the end.
int LineIterator(lua_State* L) {
    auto* file = static_cast<ScriptFile*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (file->closed) return luaL_error(L, "file is already closed");
    bool ok = file->handle ? ReadEngineLine(L, file->handle) : ReadStandardLine(L, file->standard);
    if (ok) return 1;
    if (lua_toboolean(L, lua_upvalueindex(2))) {
        lua_settop(L, 0);
        lua_pushvalue(L, lua_upvalueindex(1));
        CloseFile(L, file);
    }
    return 0;
}

void PushLineIterator(lua_State* L, int fileIndex, bool closeAtEnd) {
    lua_pushvalue(L, fileIndex);
    lua_pushboolean(L, closeAtEnd);
    lua_pushcclosure(L, LineIterator, 2);
}

// file:lines() -> iterator
int FileLines(lua_State* L) {
    CheckOpenFile(L, 1);
    PushLineIterator(L, 1, false);
    return 1;
}

// __gc(file)
int FileGc(lua_State* L) {
    ScriptFile* file = CheckFileObject(L, 1);
    if (!file->closed && file->handle) CloseFile(L, file);
    return 0;
}

// __tostring(file) -> text
int FileToString(lua_State* L) {
    ScriptFile* file = CheckFileObject(L, 1);
    if (file->closed)
        lua_pushliteral(L, "file (closed)");
    else
        lua_pushfstring(L, "file (%p)", static_cast<void*>(file));
    return 1;
}

// ---- io functions -----------------------------------------------------------------------

// io.open(path, mode?) -> file | nil, message
int IoOpen(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    if (!PathPolicy::IsDataPath(path)) return luaL_error(L, "invalid filepath");
    int error = 0;
    if (!OpenEngineFile(L, path, std::strcmp(mode, "w") == 0, &error)) return PushResult(L, false, path, error);
    return 1;
}

// Opens a named file for io.lines, io.input or io.output, raising when it does not open.
void OpenNamedOrRaise(lua_State* L, const char* path, bool write) {
    int error = EINVAL;
    if (!PathPolicy::IsDataPath(path)) {
        lua_pushfstring(L, "%s: %s", path, "invalid filepath");
        luaL_argerror(L, 1, lua_tostring(L, -1));
    }
    if (!OpenEngineFile(L, path, write, &error)) {
        lua_pushfstring(L, "%s: %s", path, std::strerror(error));
        luaL_argerror(L, 1, lua_tostring(L, -1));
    }
}

ScriptFile* DefaultFile(lua_State* L, int slot) {
    lua_rawgeti(L, LUA_ENVIRONINDEX, slot);
    auto* file = static_cast<ScriptFile*>(lua_touserdata(L, -1));
    if (!file || file->closed) luaL_error(L, "standard %s file is closed", slot == kInput ? "input" : "output");
    return file;
}

int SwitchDefault(lua_State* L, int slot, bool write) {
    if (!lua_isnoneornil(L, 1)) {
        const char* path = lua_tostring(L, 1);
        if (path) {
            OpenNamedOrRaise(L, path, write);
        } else {
            CheckOpenFile(L, 1);
            lua_pushvalue(L, 1);
        }
        lua_rawseti(L, LUA_ENVIRONINDEX, slot);
    }
    lua_rawgeti(L, LUA_ENVIRONINDEX, slot);
    return 1;
}

// io.input(file | path?) -> file
int IoInput(lua_State* L) { return SwitchDefault(L, kInput, false); }
// io.output(file | path?) -> file
int IoOutput(lua_State* L) { return SwitchDefault(L, kOutput, true); }

// io.lines(path?) -> iterator
int IoLines(lua_State* L) {
    if (lua_isnoneornil(L, 1)) {
        lua_rawgeti(L, LUA_ENVIRONINDEX, kInput);
        lua_replace(L, 1);
        CheckOpenFile(L, 1);
        PushLineIterator(L, 1, false);
        return 1;
    }
    const char* path = luaL_checkstring(L, 1);
    OpenNamedOrRaise(L, path, false);
    lua_replace(L, 1);
    PushLineIterator(L, 1, true);
    return 1;
}

// io.close(file?) -> true | nil, message
int IoClose(lua_State* L) {
    if (lua_isnone(L, 1)) lua_rawgeti(L, LUA_ENVIRONINDEX, kOutput);
    return FileClose(L);
}

// io.read(formats...) -> values...
int IoRead(lua_State* L) {
    ScriptFile* file = DefaultFile(L, kInput);
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_insert(L, 1);  // Read expects the file slot at index 1
    return Read(L, file, 2);
}

// io.write(values...) -> file | nil, message
int IoWrite(lua_State* L) {
    ScriptFile* file = DefaultFile(L, kOutput);
    lua_pop(L, 1);
    return Write(L, file, 1);
}

// io.flush() -> true | nil, message
int IoFlush(lua_State* L) {
    ScriptFile* file = DefaultFile(L, kOutput);
    if (file->handle) return PushResult(L, true, nullptr, 0);
    return PushResult(L, std::fflush(file->standard) == 0, nullptr, errno);
}

// io.type(value) -> "file" | "closed file" | nil
int IoType(lua_State* L) {
    luaL_checkany(L, 1);
    void* data = lua_touserdata(L, 1);
    luaL_getmetatable(L, kFileMetatable);
    if (!data || !lua_getmetatable(L, 1) || !lua_rawequal(L, -2, -1))
        lua_pushnil(L);
    else if (static_cast<ScriptFile*>(data)->closed)
        lua_pushliteral(L, "closed file");
    else
        lua_pushliteral(L, "file");
    return 1;
}

// io.tmpfile(): refused
int IoTmpFile(lua_State* L) { return luaL_error(L, "io.tmpfile is not available"); }

void AddStandardFile(lua_State* L, FILE* stream, int slot, const char* name) {
    ScriptFile* file = NewFile(L);
    file->standard = stream;
    if (slot > 0) {
        lua_pushvalue(L, -1);
        lua_rawseti(L, LUA_ENVIRONINDEX, slot);
    }
    lua_setfield(L, -2, name);
}

}  // namespace

namespace luaruntime_detail {

// opens the io library (luaopen_io's place) -> io
int OpenEngineIo(lua_State* L) {
    // Replaces whatever io library a host opened before.
    lua_pushnil(L);
    lua_setglobal(L, LUA_IOLIBNAME);
    lua_getglobal(L, LUA_LOADLIBNAME);
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaded");
        if (lua_istable(L, -1)) {
            lua_pushnil(L);
            lua_setfield(L, -2, LUA_IOLIBNAME);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);

    // A fresh metatable for file objects, also replacing a stock one.
    lua_newtable(L);
    static const luaL_Reg kMethods[] = {
        {"close", FileClose},         {"flush", FileFlush},     {"lines", FileLines}, {"read", FileRead},
        {"seek", FileSeek},           {"setvbuf", FileSetVBuf}, {"write", FileWrite}, {"__gc", FileGc},
        {"__tostring", FileToString}, {nullptr, nullptr},
    };
    luaL_register(L, nullptr, kMethods);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    MarkNativeMetatable(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kFileMetatable);

    // The io functions share an environment holding the default input and output.
    lua_createtable(L, 2, 0);
    lua_replace(L, LUA_ENVIRONINDEX);
    static const luaL_Reg kFunctions[] = {
        {"close", IoClose}, {"flush", IoFlush},   {"input", IoInput}, {"lines", IoLines},
        {"open", IoOpen},   {"output", IoOutput}, {"read", IoRead},   {"tmpfile", IoTmpFile},
        {"type", IoType},   {"write", IoWrite},   {nullptr, nullptr},
    };
    luaL_register(L, LUA_IOLIBNAME, kFunctions);
    AddStandardFile(L, stdin, kInput, "stdin");
    AddStandardFile(L, stdout, kOutput, "stdout");
    AddStandardFile(L, stderr, 0, "stderr");
    return 1;
}

}  // namespace luaruntime_detail
