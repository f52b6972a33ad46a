#pragma once
// The scripts' TheRawImgui: the developer UI's windows, widgets and drawings, built with the
// library (Dear ImGui) while a frame of it is open (game/developerui.h). Each script state gets a
// new one, made with that state and the game object (whose atlases its images come from).
//
// The library stops the process on a broken precondition (a pop without a push, End without
// Begin, any call outside a frame); scripts get a Lua error instead: every method checks the open
// frame, and every end and pop checks the stack it unwinds first.
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "simlib/luabinder.h"

class cGame;

class ImguiLuaProxy {
public:
    static constexpr const char* className = "RawImgui";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<ImguiLuaProxy>> Methods();
    // With a constructor: an object without a game object.
    static ImguiLuaProxy* Construct(lua_State* L) { return new ImguiLuaProxy(L, nullptr); }

    ImguiLuaProxy(lua_State* L, cGame* game) : mLuaState(L), mGame(game) {}
    lua_State* GetLuaState() const { return mLuaState; }
    cGame* GetGame() const { return mGame; }

    // Registers the class without a script constructor and stores a new object as the global
    // "TheRawImgui".
    static void RegisterLuaGlobal(lua_State* L, cGame* game) {
        RegisterLuaGlobalObject(L, new ImguiLuaProxy(L, game), "TheRawImgui");
    }

    // The number of entries of the binding table (a name may occur twice).
    static size_t BindingCount();

    // Where BeginCustom left the custom area (window-local origin and size).
    float mCustomOrigin[2] = {0.0f, 0.0f};
    float mCustomSize[2] = {0.0f, 0.0f};
    // Combo item texts back to back, each followed by a zero byte.
    std::vector<char> mItemText;

    // Clip rectangles the scripts pushed on each draw list this frame: only those may be popped.
    void PushedClip(const void* list);
    bool PopClip(const void* list);

private:
    std::vector<std::pair<const void*, int>> mClipPushes;
    int mClipFrame = -1;

public:
private:
    lua_State* mLuaState;
    cGame* mGame;
};

// Fuzzy matching of a filter against a text (the filtered combo's ranking): true when every
// character of the pattern occurs in order, case-insensitively; score rates the match (first
// letter, adjacent letters, word starts, few unmatched letters).
bool FuzzyMatch(const char* pattern, const char* text, int& score);
