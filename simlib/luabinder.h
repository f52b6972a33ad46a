#pragma once
// LuaBinder<T>: how a native class becomes a Lua class. One template instance per bound class
// creates the script class (a global method table and a registry metatable of the class's
// name), turns objects into one-pointer userdata that own them, dispatches method calls and
// prints and collects those values.
//
// What T supplies:
//   static constexpr const char* className;           // "Entity", "Sim", "net_float", ...
//   static std::span<const LuaBinderMethod<T>> Methods();
//   static T* Construct(lua_State* L);                 // constructible classes only
//   bool IsValid() or IsValid(lua_State*);             // handles only, see below
//   static constexpr const char* foreignSelfError;     // optional, see below
//
// Every method and metamethod first checks that its userdata is of its own class: a foreign
// userdata read as T would be read out of bounds or freed as T. An instance holds its object and
// its class's tag, and only Push writes them, together with the class's metatable; the
// metatable's "__metatable" field (the class name) hides it from getmetatable and keeps
// setmetatable off it, and debug.setmetatable cannot move it either (simlib/luanativeclass.h).
// So the tag, one pointer compared, stands for the metatable's identity.
//
// Writing a bound method (here and for every bound function):
//   - A one-line Lua signature above it: "// SpawnPrefab(name, skin?, skinId?, creator?) -> guid | nil".
//   - Check every argument (luaL_check*, the helpers of simlib/luaargs.h) before building any C++
//     object with a destructor (std::string, std::vector, a lock): an argument error is a longjmp
//     that skips destructors, so such an object would leak or stay locked.
//
// Handles (classes that name an engine object that can go away) have IsValid. The dispatcher
// runs it before every method: on a stale handle the method does not run and the call returns
// what the method's entry says it returns when stale. So no method can forget the check.
#include <concepts>
#include <cstdio>
#include <span>
#include <type_traits>

#include <lua.hpp>

#include "simlib/luanativeclass.h"

// What a method call on a stale handle returns.
enum class LuaStaleResult : unsigned char {
    kNothing,  // no results (the script sees nil)
    kNil,      // one nil
    kFalse,    // one false
};

template <class T>
struct LuaBinderMethod {
    const char* name;
    // Called with the object (its handle already checked) and the state whose argument 1 is the
    // first argument after self; returns the number of results it left on the stack.
    int (*member)(T& self, lua_State* L) = nullptr;
    // A plain function, used only when member is null.
    lua_CFunction function = nullptr;
    LuaStaleResult stale = LuaStaleResult::kNothing;
};

// A handle's test may take the calling state (to report where a stale handle was used).
template <class T>
concept LuaHandleReporting = requires(T& object, lua_State* L) {
    { object.IsValid(L) } -> std::convertible_to<bool>;
};
template <class T>
concept LuaHandle = LuaHandleReporting<T> || requires(T& object) {
    { object.IsValid() } -> std::convertible_to<bool>;
};

// A class whose methods answer a call on anything but its own object with a fixed script error
// (for example "Bad argument supplied.") in place of the standard type error.
template <class T>
concept LuaForeignSelfError = requires {
    { T::foreignSelfError } -> std::convertible_to<const char*>;
};

template <class T>
concept LuaConstructible = requires(lua_State* L) {
    { T::Construct(L) } -> std::same_as<T*>;
};

template <class T>
class LuaBinder {
public:
    using Method = LuaBinderMethod<T>;
    // The userdata of an object: the object first (code that reads the value as a T** sees it),
    // then the class's tag.
    struct Instance {
        T* object;
        const void* classTag;
    };

    // Creates the class in the state. Registering again keeps the first metatable and replaces
    // the global method table.
    static void Register(lua_State* L, bool constructible);

    // Pushes a new userdata that owns the object; returns the object. Without the class's
    // metatable the object is destroyed and a Lua error raised.
    static T* Push(lua_State* L, T* object);

    // The object at the index; the standard argument error when the value is not a userdata
    // of this class.
    static T* Check(lua_State* L, int index);

    // The object at the index, or null when the value is not a userdata of this class.
    static T* To(lua_State* L, int index);

    // obj:method(...) -> the method's results (the method's entry is the closure's upvalue)
    static int Thunk(lua_State* L);
    // ClassName(...) -> object (constructible classes)
    static int New(lua_State* L);
    // __tostring(obj) -> "ClassName (address)"
    static int ToString(lua_State* L);
    // __gc(obj)
    static int GC(lua_State* L);

    // Component script classes (defined in simlib/componentluaproxy.h): Register without
    // constructor, then the "Add" + className method on the Entity class.
    static void RegisterComponentProxy(lua_State* L);
    // entity:AddClassName() -> component
    static int AddComponent(lua_State* L);

private:
    // The object slot of the value at the index when it is an instance of this class; null
    // otherwise.
    static T** SlotOf(lua_State* L, int index);
    // Its address is the class's tag.
    static constexpr char kClassTag = 0;
    static int PushStale(lua_State* L, LuaStaleResult stale);
    static bool IsMethodTable(lua_State* L, int index);
};

// A script object that stands for one engine object or service (TheNet, TheInventory, ...): its
// class is registered without a script constructor and the object, owned by the state, is stored
// as the global. Each new script state gets a new object.
template <class T>
void RegisterLuaGlobalObject(lua_State* L, T* object, const char* global);

// ---------------------------------------------------------------------------------------------

template <class T>
void LuaBinder<T>::Register(lua_State* L, bool constructible) {
    lua_newtable(L);
    const int methods = lua_gettop(L);
    luaL_newmetatable(L, T::className);
    const int metatable = lua_gettop(L);

    lua_pushvalue(L, methods);
    lua_setglobal(L, T::className);

    lua_pushliteral(L, "__index");
    lua_pushvalue(L, methods);
    lua_settable(L, metatable);
    lua_pushliteral(L, "__tostring");
    lua_pushcfunction(L, &LuaBinder<T>::ToString);
    lua_settable(L, metatable);
    lua_pushliteral(L, "__gc");
    lua_pushcfunction(L, &LuaBinder<T>::GC);
    lua_settable(L, metatable);
    lua_pushliteral(L, "__metatable");
    lua_pushstring(L, T::className);
    lua_settable(L, metatable);
    MarkNativeMetatable(L, metatable);

    lua_newtable(L);  // the method table's own metatable
    if constexpr (LuaConstructible<T>) {
        if (constructible) {
            lua_pushcfunction(L, &LuaBinder<T>::New);
            lua_pushliteral(L, "new");
            lua_pushvalue(L, -2);
            lua_settable(L, methods);
            lua_setfield(L, -2, "__call");
        }
    }
    lua_setmetatable(L, methods);

    for (const Method& method : T::Methods()) {
        if (!method.name) break;
        lua_pushstring(L, method.name);
        if (method.member) {
            lua_pushlightuserdata(L, const_cast<Method*>(&method));
            lua_pushcclosure(L, &LuaBinder<T>::Thunk, 1);
        } else {
            lua_pushcfunction(L, method.function);
        }
        lua_settable(L, methods);
    }
    lua_pop(L, 2);
}

template <class T>
T* LuaBinder<T>::Push(lua_State* L, T* object) {
    lua_getfield(L, LUA_REGISTRYINDEX, T::className);
    if (!lua_istable(L, -1)) {
        delete object;  // it was handed over to the userdata that cannot be made
        luaL_error(L, "%s missing metatable", T::className);
    }
    auto* instance = static_cast<Instance*>(lua_newuserdata(L, sizeof(Instance)));
    instance->object = object;
    instance->classTag = &kClassTag;
    lua_insert(L, -2);
    lua_setmetatable(L, -2);
    return object;
}

template <class T>
T* LuaBinder<T>::Check(lua_State* L, int index) {
    T** slot = SlotOf(L, index);
    if (!slot) luaL_typerror(L, index, T::className);  // luaL_checkudata's error
    return *slot;
}

template <class T>
T** LuaBinder<T>::SlotOf(lua_State* L, int index) {
    // lua_touserdata answers null for everything but userdata, full or light; of these only full
    // userdata have a size (a light one's is 0), and the size keeps a smaller foreign block from
    // being read past its end. Two calls: every method call passes here.
    auto* instance = static_cast<Instance*>(lua_touserdata(L, index));
    if (!instance || lua_objlen(L, index) != sizeof(Instance)) return nullptr;
    return instance->classTag == &kClassTag ? &instance->object : nullptr;
}

template <class T>
T* LuaBinder<T>::To(lua_State* L, int index) {
    T** slot = SlotOf(L, index);
    return slot ? *slot : nullptr;
}

template <class T>
int LuaBinder<T>::PushStale(lua_State* L, LuaStaleResult stale) {
    switch (stale) {
        case LuaStaleResult::kNil:
            lua_pushnil(L);
            return 1;
        case LuaStaleResult::kFalse:
            lua_pushboolean(L, 0);
            return 1;
        case LuaStaleResult::kNothing:
            break;
    }
    return 0;
}

template <class T>
bool LuaBinder<T>::IsMethodTable(lua_State* L, int index) {
    if (!lua_istable(L, index)) return false;
    lua_getfield(L, LUA_REGISTRYINDEX, T::className);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_getfield(L, -1, "__index");
    const bool same = lua_rawequal(L, -1, index);
    lua_pop(L, 2);
    return same;
}

template <class T>
int LuaBinder<T>::Thunk(lua_State* L) {
    T** slot = SlotOf(L, 1);
    if constexpr (LuaForeignSelfError<T>) {
        if (!slot) return luaL_error(L, "%s", T::foreignSelfError);
    }
    if (!slot) return luaL_typerror(L, 1, T::className);
    T* self = *slot;
    if (!self) return luaL_error(L, "Bad argument supplied.");  // its object was collected
    lua_remove(L, 1);

    const Method* method = static_cast<const Method*>(lua_touserdata(L, lua_upvalueindex(1)));
    if constexpr (LuaHandleReporting<T>) {
        if (!self->IsValid(L)) return PushStale(L, method->stale);
    } else if constexpr (LuaHandle<T>) {
        if (!self->IsValid()) return PushStale(L, method->stale);
    }
    return method->member(*self, L);
}

template <class T>
int LuaBinder<T>::New(lua_State* L) {
    if constexpr (LuaConstructible<T>) {
        // Class(...) passes the method table first, Class.new(...) does not: drop it only when
        // it is there, so the constructor's arguments start at 1 either way.
        if (IsMethodTable(L, 1)) lua_remove(L, 1);
        Push(L, T::Construct(L));
        return 1;
    } else {
        return luaL_error(L, "%s cannot be constructed", T::className);
    }
}

template <class T>
int LuaBinder<T>::ToString(lua_State* L) {
    T** slot = SlotOf(L, 1);
    if (!slot) return luaL_typerror(L, 1, T::className);
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<void*>(*slot));
    lua_pushfstring(L, "%s (%s)", T::className, address);
    return 1;
}

template <class T>
int LuaBinder<T>::GC(lua_State* L) {
    // Called by scripts with anything at all: only this class's userdata are collected here.
    T** slot = SlotOf(L, 1);
    if (!slot) return 0;
    if (luaL_getmetafield(L, 1, "do not trash")) {
        lua_pushvalue(L, 1);
        lua_gettable(L, -2);
        const bool keep = !lua_isnil(L, -1);
        lua_pop(L, 2);
        if (keep) return 0;
    }
    if (*slot) {
        delete *slot;
        *slot = nullptr;
    }
    return 0;
}

template <class T>
void RegisterLuaGlobalObject(lua_State* L, T* object, const char* global) {
    LuaBinder<T>::Register(L, false);
    LuaBinder<T>::Push(L, object);
    lua_setglobal(L, global);
}
