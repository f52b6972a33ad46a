// How scripts load code: script files come through the file layer from the data and mods
// folders only, never as precompiled chunks or hashbang files, and native libraries are
// never loaded.
#include <cerrno>
#include <cstring>

#include "simlib/luainternal.h"
#include "simlib/luanativeclass.h"
#include "simlib/luaruntime.h"
#include "systemlib/orvufile.h"
#include "systemlib/pathpolicy.h"

namespace {

constexpr const char* kScriptPath = "data\\scripts\\?.lua;data\\scriptlibs\\?.lua";
constexpr const char* kLibraryPrefix = "LOADLIB: ";
constexpr const char* kDirectorySeparator = "\\";

constexpr const char* kEngineFileSystem = "DEV";

// A script file opened as a read stream on "DEV"; null when the path is refused or nothing
// serves it.
FileHandle* OpenScriptFile(const char* path) {
    if (!PathPolicy::IsDataPath(path)) return nullptr;
    FileHandle* handle = OrvuFile::OpenStreamOn(path, kFileModeBinary, kEngineFileSystem);
    if (OrvuFile::WaitForFile(handle) == kFileStatusReady) return handle;
    OrvuFile::Close(handle);
    return nullptr;
}

// Whether a search candidate opens through the file layer.
bool IsReadable(const char* path) {
    FileHandle* handle = OpenScriptFile(path);
    if (!handle) return false;
    OrvuFile::Close(handle);
    return true;
}

// Reads a script file in pieces. The first piece is read ahead to look at the first byte and
// handed over as it stands: members of zip bundles cannot be moved back, so the loader never
// seeks.
struct FileReader {
    FileHandle* handle;
    char piece[512];
    size_t pending;  // bytes of piece read ahead and not yet handed over
};

void ReadNextPiece(FileReader& reader) {
    reader.pending = 0;
    if (OrvuFile::Tell(reader.handle) >= OrvuFile::GetSize(reader.handle)) return;
    OrvuFile::Read(reader.handle, sizeof reader.piece, reader.piece);
    reader.pending = OrvuFile::GetLastReadCount(reader.handle);
}

const char* ReadFilePiece(lua_State*, void* ud, size_t* size) {
    auto* reader = static_cast<FileReader*>(ud);
    if (reader->pending == 0) ReadNextPiece(*reader);
    *size = reader->pending;
    reader->pending = 0;
    return *size > 0 ? reader->piece : nullptr;
}

// Template by template along package[pathName]: the first readable candidate's name is pushed
// and returned; otherwise the "no file" entries are left on the stack and null is returned.
const char* FindFile(lua_State* L, const char* name, const char* pathName) {
    name = luaL_gsub(L, name, ".", kDirectorySeparator);
    lua_getfield(L, LUA_ENVIRONINDEX, pathName);
    const char* path = lua_tostring(L, -1);
    if (!path) luaL_error(L, LUA_QL("package.%s") " must be a string", pathName);
    lua_pushliteral(L, "");  // the "no file" entries
    for (;;) {
        while (*path == *LUA_PATHSEP) ++path;
        if (*path == '\0') return nullptr;
        const char* end = std::strchr(path, *LUA_PATHSEP);
        if (!end) end = path + std::strlen(path);
        lua_pushlstring(L, path, static_cast<size_t>(end - path));
        path = end;
        const char* fileName = luaL_gsub(L, lua_tostring(L, -1), LUA_PATH_MARK, name);
        lua_remove(L, -2);  // the template
        if (IsReadable(fileName)) return fileName;
        lua_pushfstring(L, "\n\tno file " LUA_QS, fileName);
        lua_remove(L, -2);  // the file name
        lua_concat(L, 2);
    }
}

void LoadError(lua_State* L, const char* fileName) {
    luaL_error(L, "error loading module " LUA_QS " from file " LUA_QS ":\n\t%s", lua_tostring(L, 1), fileName,
               lua_tostring(L, -1));
}

// The registry entry of a native library, created holding none on first use. No entry ever
// holds one: the message "DLL Loading blocked for - <path>\n" is pushed and the load fails.
void RefuseNativeLibrary(lua_State* L, const char* path) {
    lua_pushfstring(L, "%s%s", kLibraryPrefix, path);
    lua_gettable(L, LUA_REGISTRYINDEX);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        void** entry = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
        *entry = nullptr;
        luaL_getmetatable(L, "_LOADLIB");
        lua_setmetatable(L, -2);
        lua_pushfstring(L, "%s%s", kLibraryPrefix, path);
        lua_pushvalue(L, -2);
        lua_settable(L, LUA_REGISTRYINDEX);
    }
    lua_pushfstring(L, "DLL Loading blocked for - %s\n", path);
}

// package.loadlib(path, name): refused
int LoadLib(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    RefuseNativeLibrary(L, path);
    lua_pushnil(L);
    lua_insert(L, -2);
    lua_pushliteral(L, "open");
    return 3;
}

// the Lua-file searcher of require(name) -> loader | message
int SearchLua(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* fileName = FindFile(L, name, "path");
    if (!fileName) return 1;
    if (LoadLuaFile(L, fileName) != 0) LoadError(L, fileName);
    return 1;
}

// the native-library searcher of require(name): refuses a found library
int SearchNative(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* fileName = FindFile(L, name, "cpath");
    if (!fileName) return 1;
    RefuseNativeLibrary(L, fileName);
    LoadError(L, fileName);
    return 1;
}

// the all-in-one native searcher of require(name): refuses a found library
// The all-in-one searcher: the library of the module's root name.
int SearchNativeRoot(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* dot = std::strchr(name, '.');
    if (!dot) return 0;
    lua_pushlstring(L, name, static_cast<size_t>(dot - name));
    const char* fileName = FindFile(L, lua_tostring(L, -1), "cpath");
    if (!fileName) return 1;
    RefuseNativeLibrary(L, fileName);
    LoadError(L, fileName);
    return 1;
}

// A C function whose environment is the package table, as the library's own functions have.
void PushPackageFunction(lua_State* L, int package, lua_CFunction function) {
    lua_pushcfunction(L, function);
    lua_pushvalue(L, package);
    lua_setfenv(L, -2);
}

}  // namespace

int LoadLuaFile(lua_State* L, const char* fileName) {
    if (!fileName) {
        lua_pushliteral(L, "cannot read stdin: scripts load from files only");
        return LUA_ERRFILE;
    }
    const int nameIndex = lua_gettop(L) + 1;
    lua_pushfstring(L, "@%s", fileName);
    const char* chunkName = lua_tostring(L, nameIndex);
    FileHandle* handle = OpenScriptFile(fileName);
    if (!handle) {
        const char* reason = PathPolicy::IsDataPath(fileName) ? std::strerror(ENOENT) : "invalid filepath";
        lua_pushfstring(L, "cannot %s %s: %s", "open", chunkName, reason);
        lua_remove(L, nameIndex);
        return LUA_ERRFILE;
    }

    // The first byte decides: no hashbang line, no precompiled chunk.
    FileReader reader{handle, {}, 0};
    ReadNextPiece(reader);
    const char first = reader.pending > 0 ? reader.piece[0] : '\0';
    if (first == '#' || first == '\033') {
        lua_pushfstring(L, first == '#' ? "@%s - Hashbang blocked." : "@%s - Compiled Lua blocked.", fileName);
        OrvuFile::Close(handle);
        lua_remove(L, nameIndex);
        return LUA_ERRFILE;
    }
    int status = LoadLuaChunk(L, ReadFilePiece, &reader, chunkName);
    OrvuFile::Close(handle);
    lua_remove(L, nameIndex);
    return status;
}

namespace luaruntime_detail {

void InstallPackage(lua_State* L) {
    lua_getglobal(L, LUA_LOADLIBNAME);
    const int package = lua_gettop(L);
    lua_pushstring(L, kScriptPath);
    lua_setfield(L, package, "path");
    lua_pushliteral(L, "");
    lua_setfield(L, package, "cpath");
    PushPackageFunction(L, package, LoadLib);
    lua_setfield(L, package, "loadlib");

    lua_getfield(L, package, "loaders");
    const lua_CFunction searchers[] = {SearchLua, SearchNative, SearchNativeRoot};
    for (int i = 0; i < 3; ++i) {
        PushPackageFunction(L, package, searchers[i]);
        lua_rawseti(L, -2, i + 2);
    }
    lua_pop(L, 2);
    // The library entries' collector unloads what their bytes name.
    luaL_getmetatable(L, "_LOADLIB");
    if (lua_istable(L, -1)) MarkNativeMetatable(L, -1);
    lua_pop(L, 1);
}

}  // namespace luaruntime_detail
