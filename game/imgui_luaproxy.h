#pragma once
// The scripts' TheRawImgui: the developer UI's windows and widgets, drawn with the game's
// renderer. Each script state gets a new one, made with that state and the game object. Its
// methods come with the developer UI.
#include <span>

#include "simlib/luabinder.h"

class cGame;

class ImguiLuaProxy {
public:
    static constexpr const char* className = "RawImgui";
    static std::span<const LuaBinderMethod<ImguiLuaProxy>> Methods() { return {}; }

    ImguiLuaProxy(lua_State* L, cGame* game) : mLuaState(L), mGame(game) {}
    lua_State* GetLuaState() const { return mLuaState; }
    cGame* GetGame() const { return mGame; }

    // Registers the class without a script constructor and stores a new object as the global
    // "TheRawImgui".
    static void RegisterLuaGlobal(lua_State* L, cGame* game) {
        RegisterLuaGlobalObject(L, new ImguiLuaProxy(L, game), "TheRawImgui");
    }

private:
    lua_State* mLuaState;
    cGame* mGame;
};
