#pragma once
// The scripts' TheInputProxy: the game input handler's devices, the control-remapping session,
// saved controls, flushing, vibration, the operating-system cursor and the store's on-screen
// keyboard, as 32 methods. It holds the simulation's input handler, which outlives every script
// state.
#include <span>

#include "simlib/luabinder.h"

class GloamreachInputHandler;

class InputProxy {
public:
    static constexpr const char* className = "InputProxy";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<InputProxy>> Methods();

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
