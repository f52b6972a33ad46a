#pragma once
// The scripts' TheInputProxy: the game input handler's controls and devices as the scripts ask
// for them. It holds the simulation's input handler, which outlives every script state. Its
// methods come with the input handler.
#include <span>

#include "simlib/luabinder.h"

class GloamreachInputHandler;

class InputProxy {
public:
    static constexpr const char* className = "InputProxy";
    static std::span<const LuaBinderMethod<InputProxy>> Methods() { return {}; }

    explicit InputProxy(GloamreachInputHandler* handler) : mHandler(handler) {}
    GloamreachInputHandler* GetHandler() const { return mHandler; }

    // Registers the class without a script constructor and stores a new object holding the
    // handler as the global "TheInputProxy".
    static void RegisterLuaGlobal(lua_State* L, GloamreachInputHandler* handler) {
        RegisterLuaGlobalObject(L, new InputProxy(handler), "TheInputProxy");
    }

private:
    GloamreachInputHandler* mHandler;
};
