/*
 * Converts Lua arguments into ImGui values and checks ImGui's stacks before a script call unwinds
 * them. The converters raise a Lua error on a wrong form and leave the Lua stack as deep as they
 * found it. The Require functions compare the live stacks of the ImGui context with the sizes
 * recorded when the current window began, so they have to run before the End or Pop they guard.
 * They read the context without testing it, so a frame must be open. A Lua error does not return,
 * so the code after a failed check is not reached.
 */
#include "game/imgui_args.h"

#include <imgui_internal.h>

#include <cstring>

#include "game/developerui.h"

namespace imguiargs {

// Stricter than Lua's own truth rule: 0 or "false" would count as true there, but raises an
// argument error here.
bool OptBool(lua_State* L, int index, bool fallback) {
    if (lua_isnoneornil(L, index)) return fallback;
    luaL_checktype(L, index, LUA_TBOOLEAN);
    return lua_toboolean(L, index) != 0;
}

bool CheckBool(lua_State* L, int index) {
    luaL_checktype(L, index, LUA_TBOOLEAN);
    return lua_toboolean(L, index) != 0;
}

namespace {
// Pushes and pops one value, so the stack is level again and a negative table index still fits on
// the next call. Numeric text such as "3" reads as 3.
float Entry(lua_State* L, int table, int entry, float missing) {
    lua_rawgeti(L, table, entry);
    const float value = lua_isnumber(L, -1) ? static_cast<float>(lua_tonumber(L, -1)) : missing;
    lua_pop(L, 1);
    return value;
}

// The four entries of a colour table in one go: scripts pass a colour with most drawing calls.
// An entry that is no number (nor a numeric text) reads 0 from lua_tonumber; only the alpha
// entry's missing value differs.
ImVec4 ColourEntries(lua_State* L, int table, float missingAlpha) {
    // The table index must be positive: each push would make a negative one point at another
    // value.
    lua_rawgeti(L, table, 1);
    lua_rawgeti(L, table, 2);
    lua_rawgeti(L, table, 3);
    lua_rawgeti(L, table, 4);
    float alpha = static_cast<float>(lua_tonumber(L, -1));
    // Zero is ambiguous, so only then is the type looked at. Through CheckColour {1, 0, 0} gets
    // alpha 1, while {1, 0, 0, 0} keeps its explicit 0.
    if (alpha == 0.0f && !lua_isnumber(L, -1)) alpha = missingAlpha;
    // After four pushes red lies deepest, at -4, and alpha on top, at -1.
    const ImVec4 colour(static_cast<float>(lua_tonumber(L, -4)), static_cast<float>(lua_tonumber(L, -3)),
                        static_cast<float>(lua_tonumber(L, -2)), alpha);
    lua_pop(L, 4);
    return colour;
}
}  // namespace

ImVec4 CheckColour(lua_State* L, int index) {
    if (!lua_istable(L, index)) luaL_argerror(L, index, "table expected for color");
    // Makes a negative index absolute before ColourEntries pushes: with three values on the stack,
    // -1 becomes 3 - 1 + 1 = 3.
    return ColourEntries(L, index < 0 ? lua_gettop(L) + index + 1 : index, 1.0f);
}

ImVec4 OptColour(lua_State* L, int index, const ImVec4& fallback) {
    if (lua_isnoneornil(L, index)) return fallback;
    if (!lua_istable(L, index)) luaL_argerror(L, index, "table or nil expected for color");
    // Unlike in CheckColour, a table without a fourth entry gives alpha 0 here; the fallback
    // stands in for the whole colour, not for single entries.
    return ColourEntries(L, index < 0 ? lua_gettop(L) + index + 1 : index, 0.0f);
}

std::vector<ImVec2> CheckPoints(lua_State* L, int index) {
    luaL_checktype(L, index, LUA_TTABLE);
    const int length = static_cast<int>(lua_objlen(L, index));
    // Rounds up so that an odd last x still makes a point: five numbers give (5 + 1) / 2 = 3
    // points, the third with y 0. An empty table gives an empty list.
    std::vector<ImVec2> points(static_cast<size_t>((length + 1) / 2));
    for (size_t i = 0; i < points.size(); ++i) {
        const int x = static_cast<int>(2 * i + 1);
        points[i] = ImVec2(Entry(L, index, x, 0.0f), Entry(L, index, x + 1, 0.0f));
    }
    return points;
}

const char* EntryText(lua_State* L, int table, int entry) {
    lua_rawgeti(L, table, entry);
    const char* text = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER ? lua_tostring(L, -1) : "";
    // The string stays alive in the table while the caller uses it.
    lua_pop(L, 1);
    return text;
}

namespace {
// The stack sizes noted when the current window began. The window stack must not be empty, as
// back() needs an entry.
const ImGuiStackSizes& Recorded() { return GImGui->CurrentWindowStack.back().StackSizesOnBegin; }
}  // namespace

void RequireWindowToEnd(lua_State* L, const char* call) {
    ImGuiContext& g = *GImGui;
    // The first entry is the library's own fallback window.
    if (g.CurrentWindowStack.Size <= 1 || g.CurrentWindow->IsFallbackWindow)
        luaL_error(L, "RawImgui:%s without a window begun", call);
    // End closes a window of Begin, EndChild a child; popups, menus and tooltips have their own ends.
    const ImGuiWindowFlags flags = g.CurrentWindow->Flags;
    const bool child = (flags & ImGuiWindowFlags_ChildWindow) != 0;
    // A window can carry the child flag together with one of these, so EndChild also requires both
    // to be clear.
    const bool popup = (flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0;
    const bool wantChild = std::strcmp(call, "EndChild") == 0;
    const bool wantTooltip = std::strcmp(call, "EndTooltip") == 0;
    // The call's name picks the rule: any name other than EndTooltip and EndChild needs a window
    // that is neither child, popup nor tooltip.
    const bool fits = wantTooltip ? (flags & ImGuiWindowFlags_Tooltip) != 0 : wantChild ? child && !popup : !child && !popup;
    if (!fits) luaL_error(L, "RawImgui:%s does not end the current window", call);
    const ImGuiStackSizes& at = Recorded();
    // The sizes must match exactly. One style colour pushed in the window and not popped leaves
    // the colour stack one larger than recorded and raises the error.
    if (g.CurrentWindow->IDStack.Size != at.SizeOfIDStack || g.ColorStack.Size != at.SizeOfColorStack ||
        g.StyleVarStack.Size != at.SizeOfStyleVarStack || g.FontStack.Size != at.SizeOfFontStack ||
        g.GroupStack.Size != at.SizeOfGroupStack || g.BeginPopupStack.Size != at.SizeOfBeginPopupStack)
        luaL_error(L, "RawImgui:%s with pushes of the window left", call);
}

void RequireIdToPop(lua_State* L, const char* call) {
    ImGuiContext& g = *GImGui;
    // The recorded size includes the window's own base ID, which must stay. With 1 recorded, a
    // single push makes 2 and allows one pop. The empty test comes first because Recorded needs an
    // entry.
    if (g.CurrentWindowStack.Size == 0 || g.CurrentWindow->IDStack.Size <= Recorded().SizeOfIDStack)
        luaL_error(L, "RawImgui:%s without a push", call);
}

void RequireTreeToPop(lua_State* L) {
    RequireIdToPop(L, "TreePop");
    // A plain ID push would satisfy the check above, so the tree depth is tested as well.
    if (GImGui->CurrentWindow->DC.TreeDepth <= 0) luaL_error(L, "RawImgui:TreePop without an open tree node");
}

void RequireGroupToEnd(lua_State* L) {
    // Groups opened before this window began are part of the recorded size, so they cannot be
    // ended from inside it.
    if (GImGui->GroupStack.Size <= Recorded().SizeOfGroupStack) luaL_error(L, "RawImgui:EndGroup without BeginGroup");
}

void RequirePopupToEnd(lua_State* L) {
    ImGuiContext& g = *GImGui;
    // The innermost popup must itself be the current window; a child begun inside it has to end
    // first.
    if (g.BeginPopupStack.Size == 0 || g.CurrentWindow != g.BeginPopupStack.back().Window)
        luaL_error(L, "RawImgui:EndPopup without a popup begun");
}

void RequireCount(lua_State* L, int available, int count, const char* call) {
    // Zero is allowed and pops nothing. Asking for 3 with 2 pushed raises the error, as does a
    // negative count.
    if (count < 0 || count > available) luaL_error(L, "RawImgui:%s(%d) with %d pushed", call, count, available);
}

}  // namespace imguiargs
