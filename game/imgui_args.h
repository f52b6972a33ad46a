#pragma once
// The argument forms of TheRawImgui's methods: colour tables, point lists, strict booleans,
// numbers with defaults, and the checks that keep the library's own assertions from firing.
#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

#include "simlib/luaargs.h"
#include "simlib/luabinder.h"

namespace imguiargs {

// Raises a Lua error unless a library frame is open. Inline: every method call checks it.
inline void RequireFrame(lua_State* L) {
    if (!GImGui || !GImGui->WithinFrameScope) luaL_error(L, "RawImgui: no developer UI frame is open");
}

inline float OptFloat(lua_State* L, int index, float fallback) {
    return static_cast<float>(luaL_optnumber(L, index, fallback));
}
inline int OptInt(lua_State* L, int index, int fallback) {
    return lua_isnoneornil(L, index) ? fallback : static_cast<int>(luaL_checknumber(L, index));
}
inline int CheckInt(lua_State* L, int index) { return static_cast<int>(luaL_checknumber(L, index)); }
inline ImVec2 CheckPoint(lua_State* L, int index) { return ImVec2(CheckFloat(L, index), CheckFloat(L, index + 1)); }

// An optional boolean: true, false or nil (the fallback); anything else is an argument error.
bool OptBool(lua_State* L, int index, bool fallback);
// A required boolean: true or false.
bool CheckBool(lua_State* L, int index);
// A colour table {r, g, b[, a]}: missing r, g, b read 0, a missing reads 1.
ImVec4 CheckColour(lua_State* L, int index);
// nil or absent: the fallback; a table: its entries 1..4, missing ones 0.
ImVec4 OptColour(lua_State* L, int index, const ImVec4& fallback);
// ImGui::ColorConvertFloat4ToU32, inline (most drawing calls pack a colour).
inline ImU32 Packed(const ImVec4& colour) {
    auto channel = [](float value) {
        const float saturated = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
        return static_cast<ImU32>(static_cast<int>(saturated * 255.0f + 0.5f));
    };
    return channel(colour.x) << IM_COL32_R_SHIFT | channel(colour.y) << IM_COL32_G_SHIFT |
           channel(colour.z) << IM_COL32_B_SHIFT | channel(colour.w) << IM_COL32_A_SHIFT;
}
// A point list {x1, y1, x2, y2, ...}; a missing last y reads 0.
std::vector<ImVec2> CheckPoints(lua_State* L, int index);
// The text of a table entry (strings and numbers); empty for anything else.
const char* EntryText(lua_State* L, int table, int entry);

// Stack checks: a Lua error naming the call when the stack has nothing of the current window's
// own to unwind.
void RequireWindowToEnd(lua_State* L, const char* call);
void RequireIdToPop(lua_State* L, const char* call);
void RequireTreeToPop(lua_State* L);
void RequireGroupToEnd(lua_State* L);
void RequirePopupToEnd(lua_State* L);
void RequireCount(lua_State* L, int available, int count, const char* call);

}  // namespace imguiargs
