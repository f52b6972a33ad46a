// TheRawImgui's windows, widgets, layout, text, value editors and queries. The drawing methods
// are in imgui_luaproxy_draw.cpp.
#include "game/imgui_luaproxy.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstring>

#include "game/imgui_args.h"
#include "game/imgui_curveeditor.h"
#include "game/imgui_selectors.h"
#include "simlib/processsettings.h"
#include "systemlib/logger.h"

using namespace imguiargs;

namespace {

using Proxy = ImguiLuaProxy;

// Pushes x and then y as two separate Lua results rather than a table. The returned 2 is the
// result count Lua reads, so a binding can return this call directly as its last step.
int PushVec2(lua_State* L, const ImVec2& v) {
    lua_pushnumber(L, v.x);
    lua_pushnumber(L, v.y);
    return 2;
}

int PushBool(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}

// --- State and queries ---

// IsImguiEnabled() -> bool: the library runs beside the inline renderer only.
int IsImguiEnabled(Proxy&, lua_State* L) { return PushBool(L, !IsThreadedRendererEnabled()); }
// Pushes no result and ignores its arguments. It is entered in kMethods without the Framed
// wrapper, so a script may call the names bound to it at a time when there is no library frame.
int NoEffect(Proxy&, lua_State*) { return 0; }

// EmergencyCleanUpStackForError(): unwinds what an error left pushed, window by window.
int EmergencyCleanUpStackForError(Proxy&, lua_State*) {
    ImGuiContext& g = *GImGui;
    // The bound is read again on each pass because EndPopup below ends a window and so shortens
    // this stack.
    for (int i = 0; i < g.CurrentWindowStack.Size; ++i) {
        // ImGui records its stack sizes when a window begins, and that record is the floor here:
        // whatever lies above it was pushed since. With 5 colours at Begin and 8 now, three are
        // popped. TreePop has to run before PopID, because it takes back the tree depth and indent
        // along with the ID, whereas PopID would drop the ID alone.
        const ImGuiStackSizes& at = g.CurrentWindowStack[i].StackSizesOnBegin;
        ImGuiWindow* window = g.CurrentWindowStack[i].Window;
        // TreePop acts on the current window only: a deeper one elsewhere cannot shrink, so stop.
        while (window == g.CurrentWindow && window->IDStack.Size > at.SizeOfIDStack && window->DC.TreeDepth > 0) ImGui::TreePop();
        while (window == g.CurrentWindow && window->IDStack.Size > at.SizeOfIDStack) ImGui::PopID();
        while (g.GroupStack.Size > at.SizeOfGroupStack) ImGui::EndGroup();
        // EndPopup acts on the current window, so the loop goes on only while the innermost begun
        // popup is that window. Any other popup stops it rather than setting off ImGui's
        // assertion.
        while (g.BeginPopupStack.Size > at.SizeOfBeginPopupStack && g.BeginPopupStack.back().Window == g.CurrentWindow)
            ImGui::EndPopup();
        while (g.ColorStack.Size > at.SizeOfColorStack) ImGui::PopStyleColor(1);
        while (g.StyleVarStack.Size > at.SizeOfStyleVarStack) ImGui::PopStyleVar(1);
        while (g.FontStack.Size > at.SizeOfFontStack) ImGui::PopFont();
    }
    return 0;
}

int WantCaptureMouse(Proxy&, lua_State* L) { return PushBool(L, ImGui::GetIO().WantCaptureMouse); }
int WantCaptureKeyboard(Proxy&, lua_State* L) { return PushBool(L, ImGui::GetIO().WantCaptureKeyboard); }
int WantTextInput(Proxy&, lua_State* L) { return PushBool(L, ImGui::GetIO().WantTextInput); }
int GetFramerate(Proxy&, lua_State* L) {
    lua_pushnumber(L, ImGui::GetIO().Framerate);
    return 1;
}
int DisplaySize(Proxy&, lua_State* L) { return PushVec2(L, ImGui::GetIO().DisplaySize); }
// The -1 means the current column. Outside a column layout ImGui answers with the width still
// available in the content region.
int GetColumnWidth(Proxy&, lua_State* L) {
    lua_pushnumber(L, ImGui::GetColumnWidth(-1));
    return 1;
}
// The hash is seeded by the ID stack, so the same string gives a different number inside a PushID
// or an open tree node than outside it.
int GetID(Proxy&, lua_State* L) {
    lua_pushnumber(L, ImGui::GetID(luaL_checkstring(L, 1)));
    return 1;
}
// The argument is an ImGuiCol index, not a colour. The result is that style colour packed into 32
// bits with the style's global alpha multiplied in; the 1.0 adds no further fading. ValueColor
// accepts this packed form as its second argument.
int GetColorU32(Proxy&, lua_State* L) {
    lua_pushnumber(L, ImGui::GetColorU32(CheckInt(L, 1), 1.0f));
    return 1;
}
int CalcTextSize(Proxy&, lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    // A null end pointer measures up to the terminator. The second script argument leaves out
    // whatever follows "##", as widget labels do, and a negative wrap width turns wrapping off.
    return PushVec2(L, ImGui::CalcTextSize(text, nullptr, OptBool(L, 2, false), OptFloat(L, 3, -1.0f)));
}
// This and the next two queries refer to the item submitted last, so a script has to ask straight
// after the widget it means. Button 0 is the left one.
int IsItemClicked(Proxy&, lua_State* L) { return PushBool(L, ImGui::IsItemClicked(0)); }
int IsItemHovered(Proxy&, lua_State* L) { return PushBool(L, ImGui::IsItemHovered(0)); }
int IsItemActive(Proxy&, lua_State* L) { return PushBool(L, ImGui::IsItemActive()); }
int IsAnyItemActive(Proxy&, lua_State* L) { return PushBool(L, ImGui::IsAnyItemActive()); }
int IsWindowCollapsed(Proxy&, lua_State* L) { return PushBool(L, ImGui::IsWindowCollapsed()); }
int IsWindowFocused(Proxy&, lua_State* L) { return PushBool(L, ImGui::IsWindowFocused(OptInt(L, 1, 0))); }
int GetFontSize(Proxy&, lua_State* L) {
    lua_pushnumber(L, ImGui::GetFontSize());
    return 1;
}
int CalcItemWidth(Proxy&, lua_State* L) {
    lua_pushnumber(L, ImGui::CalcItemWidth());
    return 1;
}
int GetCursorPosX(Proxy&, lua_State* L) {
    lua_pushnumber(L, ImGui::GetCursorPosX());
    return 1;
}
int GetCursorPosY(Proxy&, lua_State* L) {
    lua_pushnumber(L, ImGui::GetCursorPosY());
    return 1;
}
int GetClipboardText(Proxy&, lua_State* L) {
    const char* text = ImGui::GetClipboardText();
    // The platform's clipboard hook may give null when there is no text to offer. lua_pushstring
    // would turn that into nil, so an empty string is pushed and the script gets a string in
    // either case.
    lua_pushstring(L, text ? text : "");
    return 1;
}
int GetWindowSize(Proxy&, lua_State* L) { return PushVec2(L, ImGui::GetWindowSize()); }
int GetWindowPos(Proxy&, lua_State* L) { return PushVec2(L, ImGui::GetWindowPos()); }
int GetContentRegionAvail(Proxy&, lua_State* L) { return PushVec2(L, ImGui::GetContentRegionAvail()); }
// ImGui reports a position of about -FLT_MAX on both axes when no mouse is available, so a script
// should expect values far outside the display.
int GetMousePos(Proxy&, lua_State* L) { return PushVec2(L, ImGui::GetMousePos()); }
// GetCursorPos and GetCursorStartPos are relative to the window and take its scrolling into
// account, while GetCursorScreenPos is in absolute screen coordinates. A position read from one
// space must go back through the setter of the same space.
int GetCursorPos(Proxy&, lua_State* L) { return PushVec2(L, ImGui::GetCursorPos()); }
int GetCursorStartPos(Proxy&, lua_State* L) { return PushVec2(L, ImGui::GetCursorStartPos()); }
int GetCursorScreenPos(Proxy&, lua_State* L) { return PushVec2(L, ImGui::GetCursorScreenPos()); }
int GetStyleColorName(Proxy&, lua_State* L) {
    const int index = CheckInt(L, 1);
    // luaL_argerror does not return, so the lines below run only with an index from 0 to
    // ImGuiCol_COUNT - 1. The other range checks written this way rely on the same thing.
    if (index < 0 || index >= ImGuiCol_COUNT) luaL_argerror(L, 1, "no such style colour");
    lua_pushstring(L, ImGui::GetStyleColorName(index));
    return 1;
}

// --- Windows, menus, popups and tooltips ---

// Begin(name, open?, flags?) -> visible, open
int Begin(Proxy&, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    // ImGui asserts on an empty window name, so it is turned into a Lua argument error first.
    if (!*name) luaL_argerror(L, 1, "a window needs a name");
    bool open = OptBool(L, 2, true);
    // Passing the address of open gives the window its close button, and ImGui clears open in the
    // frame the button is clicked. The script must keep the second result and stop calling Begin
    // once it is false. End is due after every Begin, even when visible is false.
    const bool visible = ImGui::Begin(name, &open, OptInt(L, 3, 0));
    lua_pushboolean(L, visible);
    lua_pushboolean(L, open);
    return 2;
}
int End(Proxy&, lua_State* L) {
    // The check comes before the library call, because ImGui meets an unmatched End with an
    // assertion, which a script could not catch.
    RequireWindowToEnd(L, "End");
    ImGui::End();
    return 0;
}
int BeginChild(Proxy&, lua_State* L) {
    const char* id = luaL_checkstring(L, 1);
    // A size of 0 on an axis takes the space that remains in the parent. As with Begin, EndChild
    // has to follow even when this returns false.
    return PushBool(L, ImGui::BeginChild(id, ImVec2(OptFloat(L, 2, 0), OptFloat(L, 3, 0)), OptBool(L, 4, false),
                                         OptInt(L, 5, 0)));
}
int EndChild(Proxy&, lua_State* L) {
    RequireWindowToEnd(L, "EndChild");
    ImGui::EndChild();
    return 0;
}
int SetNextWindowPos(Proxy&, lua_State* L) {
    const ImVec2 pos = CheckPoint(L, 1);
    // The position fills arguments 1 and 2, so the condition is the third. Anything that is not a
    // number there counts as 0, which ImGui treats as applying the position on every call.
    ImGui::SetNextWindowPos(pos, lua_isnumber(L, 3) ? CheckInt(L, 3) : 0, ImVec2(0, 0));
    return 0;
}
int SetNextWindowSize(Proxy&, lua_State* L) {
    ImGui::SetNextWindowSize(CheckPoint(L, 1), OptInt(L, 3, 0));
    return 0;
}
int SetNextWindowCollapsed(Proxy&, lua_State* L) {
    ImGui::SetNextWindowCollapsed(CheckBool(L, 1), OptInt(L, 2, 0));
    return 0;
}
int SetWindowCollapsed(Proxy&, lua_State* L) {
    ImGui::SetWindowCollapsed(CheckBool(L, 1), OptInt(L, 2, 0));
    return 0;
}
int SetNextWindowBgAlpha(Proxy&, lua_State* L) {
    ImGui::SetNextWindowBgAlpha(CheckFloat(L, 1));
    return 0;
}
int SetNextWindowContentSize(Proxy&, lua_State* L) {
    ImGui::SetNextWindowContentSize(CheckPoint(L, 1));
    return 0;
}
int SetWindowFontScale(Proxy&, lua_State* L) {
    const float scale = CheckFloat(L, 1);
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // scales.
    if (!(scale > 0.0f)) luaL_argerror(L, 1, "a font scale above 0 expected");
    ImGui::SetWindowFontScale(scale);
    return 0;
}
int BeginMenuBar(Proxy&, lua_State* L) { return PushBool(L, ImGui::BeginMenuBar()); }
int EndMenuBar(Proxy&, lua_State* L) {
    // ImGui sets MenuBarAppending between a successful BeginMenuBar and its end, and asserts if
    // either this or the window flag is missing. A script should therefore call EndMenuBar only
    // when BeginMenuBar returned true.
    ImGuiWindow* window = GImGui->CurrentWindow;
    if (!(window->Flags & ImGuiWindowFlags_MenuBar) || !window->DC.MenuBarAppending)
        luaL_error(L, "RawImgui:EndMenuBar without BeginMenuBar");
    ImGui::EndMenuBar();
    return 0;
}
int BeginMainMenuBar(Proxy&, lua_State* L) { return PushBool(L, ImGui::BeginMainMenuBar()); }
int EndMainMenuBar(Proxy&, lua_State* L) {
    ImGuiWindow* window = GImGui->CurrentWindow;
    // The main menu bar is an ordinary window under this fixed internal name. MenuBarAppending
    // alone would also be true inside another window's own menu bar, so the name tells the two
    // apart.
    if (std::strcmp(window->Name, "##MainMenuBar") != 0 || !window->DC.MenuBarAppending)
        luaL_error(L, "RawImgui:EndMainMenuBar without BeginMainMenuBar");
    ImGui::EndMainMenuBar();
    return 0;
}
int BeginMenu(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    return PushBool(L, ImGui::BeginMenu(label, OptBool(L, 2, true)));
}
int EndMenu(Proxy&, lua_State* L) {
    RequirePopupToEnd(L);
    // An open menu is a popup window carrying the ChildMenu flag. A plain popup is a popup too but
    // lacks that flag, so it is stopped here and has to be closed with EndPopup.
    if (!(GImGui->CurrentWindow->Flags & ImGuiWindowFlags_ChildMenu)) luaL_error(L, "RawImgui:EndMenu without BeginMenu");
    ImGui::EndMenu();
    return 0;
}
int MenuItem(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    const char* shortcut = luaL_optstring(L, 2, nullptr);
    // The checked state goes in by value, so a click only returns true; the script flips its own
    // flag and passes the new one next frame.
    return PushBool(L, ImGui::MenuItem(label, shortcut, OptBool(L, 3, false), OptBool(L, 4, true)));
}
int BeginTooltip(Proxy&, lua_State*) {
    ImGui::BeginTooltip();
    return 0;
}
int EndTooltip(Proxy&, lua_State* L) {
    RequireWindowToEnd(L, "EndTooltip");
    ImGui::EndTooltip();
    return 0;
}
int SetTooltip(Proxy&, lua_State* L) {
    // The "%s" keeps percent signs in a script's text from being read as format directives. A
    // value that is neither string nor number shows no tooltip and raises no error.
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) ImGui::SetTooltip("%s", lua_tostring(L, 1));
    return 0;
}
int IsPopupOpen(Proxy&, lua_State* L) {
    const char* id = luaL_checkstring(L, 1);
    return PushBool(L, ImGui::IsPopupOpen(id, OptInt(L, 2, 0)));
}
int OpenPopup(Proxy&, lua_State* L) {
    const char* id = luaL_checkstring(L, 1);
    ImGui::OpenPopup(id, OptInt(L, 2, 0));
    return 0;
}
int BeginPopup(Proxy&, lua_State* L) {
    const char* id = luaL_checkstring(L, 1);
    // EndPopup belongs only after a true result. On false ImGui has begun no popup window, so
    // there is nothing to end.
    return PushBool(L, ImGui::BeginPopup(id, OptInt(L, 2, 0)));
}
int BeginPopupContextItem(Proxy&, lua_State* L) {
    const char* id = luaL_optstring(L, 1, nullptr);
    // Without an id ImGui uses the ID of the item submitted last, so the call must come right
    // after that item. The default flag value 1 selects the right mouse button.
    return PushBool(L, ImGui::BeginPopupContextItem(id, OptInt(L, 2, 1)));
}
int BeginPopupModal(Proxy&, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    bool open = true;
    const bool withClose = OptBool(L, 2, false);
    // The address is passed only when a close button is wanted. On a click on that button ImGui
    // ends and closes the popup itself and returns false, so the local open need not be handed
    // back, and EndPopup must not be called for that frame.
    return PushBool(L, ImGui::BeginPopupModal(name, withClose ? &open : nullptr, OptInt(L, 3, 0)));
}
int EndPopup(Proxy&, lua_State* L) {
    RequirePopupToEnd(L);
    ImGui::EndPopup();
    return 0;
}
int CloseCurrentPopup(Proxy&, lua_State*) {
    ImGui::CloseCurrentPopup();
    return 0;
}
int ShowTestWindow(Proxy&, lua_State* L) {
    bool open = true;
    ImGui::ShowDemoWindow(&open);
    // Turns false in the frame the window's close button is clicked. Nothing is kept between
    // calls, so the script has to stop calling by itself.
    return PushBool(L, open);
}

// --- Layout, identity and style ---

int SameLine(Proxy&, lua_State* L) {
    // Without arguments the next item touches the previous one, because a spacing of 0 is taken
    // literally. A negative spacing asks for the style's item spacing instead, which is what
    // ValueColor passes.
    ImGui::SameLine(OptFloat(L, 1, 0), OptFloat(L, 2, 0));
    return 0;
}
int Separator(Proxy&, lua_State*) {
    ImGui::Separator();
    return 0;
}
int Spacing(Proxy&, lua_State*) {
    ImGui::Spacing();
    return 0;
}
int NewLine(Proxy&, lua_State*) {
    ImGui::NewLine();
    return 0;
}
int Bullet(Proxy&, lua_State*) {
    ImGui::Bullet();
    return 0;
}
int Indent(Proxy&, lua_State* L) {
    // A width of 0 stands for the style's indent spacing. Unindent has to be given the same width,
    // since it simply subtracts and does not remember what was added.
    ImGui::Indent(OptFloat(L, 1, 0));
    return 0;
}
int Unindent(Proxy&, lua_State* L) {
    ImGui::Unindent(OptFloat(L, 1, 0));
    return 0;
}
int Dummy(Proxy&, lua_State* L) {
    ImGui::Dummy(CheckPoint(L, 1));
    return 0;
}
int BeginGroup(Proxy&, lua_State*) {
    ImGui::BeginGroup();
    return 0;
}
int EndGroup(Proxy&, lua_State* L) {
    RequireGroupToEnd(L);
    ImGui::EndGroup();
    return 0;
}
int Columns(Proxy&, lua_State* L) {
    const int count = OptInt(L, 1, 1);
    // A count of 1 is how a column layout is ended, and it is also the default, so a bare
    // Columns() returns to a single column. ImGui asserts on anything lower.
    if (count < 1) luaL_argerror(L, 1, "at least one column expected");
    const char* id = luaL_optstring(L, 2, nullptr);
    ImGui::Columns(count, id, OptBool(L, 3, true));
    return 0;
}
int NextColumn(Proxy&, lua_State*) {
    ImGui::NextColumn();
    return 0;
}
int SetColumnOffset(Proxy&, lua_State* L) {
    ImGui::SetColumnOffset(CheckInt(L, 1), CheckFloat(L, 2));
    return 0;
}
int SetColumnWidth(Proxy&, lua_State* L) {
    ImGui::SetColumnWidth(CheckInt(L, 1), CheckFloat(L, 2));
    return 0;
}
int PushItemWidth(Proxy&, lua_State* L) {
    ImGui::PushItemWidth(CheckFloat(L, 1));
    return 0;
}
int PopItemWidth(Proxy&, lua_State* L) {
    // The width stack belongs to the window, so a width pushed in one window cannot be popped from
    // another.
    if (GImGui->CurrentWindow->DC.ItemWidthStack.Size == 0) luaL_error(L, "RawImgui:PopItemWidth without a push");
    ImGui::PopItemWidth();
    return 0;
}
int SetNextItemWidth(Proxy&, lua_State* L) {
    ImGui::SetNextItemWidth(CheckFloat(L, 1));
    return 0;
}
int SetCursorPos(Proxy&, lua_State* L) {
    ImGui::SetCursorPos(CheckPoint(L, 1));
    return 0;
}
int SetCursorPosX(Proxy&, lua_State* L) {
    ImGui::SetCursorPosX(CheckFloat(L, 1));
    return 0;
}
int SetCursorPosY(Proxy&, lua_State* L) {
    ImGui::SetCursorPosY(CheckFloat(L, 1));
    return 0;
}
int SetCursorScreenPos(Proxy&, lua_State* L) {
    ImGui::SetCursorScreenPos(CheckPoint(L, 1));
    return 0;
}
int SetScrollHereY(Proxy&, lua_State* L) {
    // The ratio says where the current position lands in the visible area: 0 at the top, 0.5 in
    // the centre, 1 at the bottom.
    ImGui::SetScrollHereY(OptFloat(L, 1, 0.5f));
    return 0;
}
int SetDefaultKeyboardFocus(Proxy&, lua_State*) {
    // Focus is requested only in the frame the window appears; doing it every frame would pull the
    // keyboard back from whatever the user chose. It goes to the next widget, so the call must
    // precede that widget.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere(0);
    return 0;
}
int SetKeyboardFocusHere(Proxy&, lua_State* L) {
    const int offset = OptInt(L, 1, 0);
    // An offset of 0 means the next widget, positive values skip ahead over later ones, and -1
    // means the previous widget. ImGui asserts below that.
    if (offset < -1) luaL_argerror(L, 1, "an offset of -1 or more expected");
    ImGui::SetKeyboardFocusHere(offset);
    return 0;
}
int SetItemDefaultFocus(Proxy&, lua_State*) {
    ImGui::SetItemDefaultFocus();
    return 0;
}
int PushID(Proxy&, lua_State* L) {
    // lua_type is used rather than lua_isnumber so that the string "7" is hashed as text and the
    // number 7 as an integer, which gives two different IDs. Numbers are truncated, so 2.7 and 2
    // share an ID. Other types push nothing.
    if (lua_type(L, 1) == LUA_TNUMBER)
        ImGui::PushID(static_cast<int>(lua_tonumber(L, 1)));
    else if (lua_type(L, 1) == LUA_TSTRING)
        ImGui::PushID(lua_tostring(L, 1));
    return 0;
}
int PopID(Proxy&, lua_State* L) {
    RequireIdToPop(L, "PopID");
    ImGui::PopID();
    return 0;
}
int TreePop(Proxy&, lua_State* L) {
    RequireTreeToPop(L);
    ImGui::TreePop();
    return 0;
}
int PushStyleColor(Proxy&, lua_State* L) {
    const int index = CheckInt(L, 1);
    if (index < 0 || index >= ImGuiCol_COUNT) luaL_argerror(L, 1, "no such style colour");
    ImGui::PushStyleColor(index, CheckColour(L, 2));
    return 0;
}
int PopStyleColor(Proxy&, lua_State* L) {
    const int count = OptInt(L, 1, 1);
    // Only colours pushed since the current window began count as available. With 7 on the stack
    // and 5 at Begin, 2 is passed, which leaves out colours pushed before this window. PopStyleVar
    // does the same with its own stack.
    RequireCount(L, GImGui->ColorStack.Size - GImGui->CurrentWindowStack.back().StackSizesOnBegin.SizeOfColorStack, count,
                 "PopStyleColor");
    ImGui::PopStyleColor(count);
    return 0;
}
// The style variables of one float and of two.
bool IsStyleVar(int index, int components) {
    if (index < 0 || index >= ImGuiStyleVar_COUNT) return false;
    // ImGui asserts when a style variable is pushed with the wrong number of components. The
    // two-float variables are listed here and every other index in range counts as one float, so
    // this list must follow the library whenever such a variable is added.
    static const int kTwo[] = {ImGuiStyleVar_WindowPadding,     ImGuiStyleVar_WindowMinSize, ImGuiStyleVar_WindowTitleAlign,
                               ImGuiStyleVar_FramePadding,      ImGuiStyleVar_ItemSpacing,   ImGuiStyleVar_ItemInnerSpacing,
                               ImGuiStyleVar_CellPadding,       ImGuiStyleVar_ButtonTextAlign,
                               ImGuiStyleVar_SelectableTextAlign};
    bool two = false;
    for (int k : kTwo) two = two || k == index;
    // Both sides must agree. FramePadding makes two true, so it passes for 2 components and fails
    // for 1; Alpha leaves it false, so it passes for 1 and fails for 2.
    return two == (components == 2);
}
int PushStyleVar(Proxy&, lua_State* L) {
    const int index = CheckInt(L, 1);
    if (!IsStyleVar(index, 1)) luaL_argerror(L, 1, "a one-number style variable expected");
    ImGui::PushStyleVar(index, CheckFloat(L, 2));
    return 0;
}
int PushStyleVar_2(Proxy&, lua_State* L) {
    const int index = CheckInt(L, 1);
    if (!IsStyleVar(index, 2)) luaL_argerror(L, 1, "a two-number style variable expected");
    ImGui::PushStyleVar(index, CheckPoint(L, 2));
    return 0;
}
int PopStyleVar(Proxy&, lua_State* L) {
    const int count = OptInt(L, 1, 1);
    RequireCount(L, GImGui->StyleVarStack.Size - GImGui->CurrentWindowStack.back().StackSizesOnBegin.SizeOfStyleVarStack,
                 count, "PopStyleVar");
    ImGui::PopStyleVar(count);
    return 0;
}
int PushClipRect(Proxy& self, lua_State* L) {
    const ImVec2 a(static_cast<float>(CheckInt(L, 1)), static_cast<float>(CheckInt(L, 2)));
    const ImVec2 b(static_cast<float>(CheckInt(L, 3)), static_cast<float>(CheckInt(L, 4)));
    ImGui::PushClipRect(a, b, OptBool(L, 5, true));
    // The push is recorded against the draw list it went to, so that PopClipRect can later tell
    // whether this list still has one outstanding. All arguments have been read by now, so an
    // argument error cannot leave a rectangle pushed but not recorded.
    self.PushedClip(GImGui->CurrentWindow->DrawList);
    return 0;
}
int PopClipRect(Proxy& self, lua_State* L) {
    // PopClip both tests and counts down, so it must run exactly once per pop and before the
    // library call.
    if (!self.PopClip(GImGui->CurrentWindow->DrawList)) luaL_error(L, "RawImgui:PopClipRect without a push");
    ImGui::PopClipRect();
    return 0;
}
int SetClipboardText(Proxy&, lua_State* L) {
    ImGui::SetClipboardText(luaL_checkstring(L, 1));
    return 0;
}
int ResetMouseDragDelta(Proxy&, lua_State*) {
    ImGui::ResetMouseDragDelta(0);
    return 0;
}

// --- Text ---

int Text(Proxy&, lua_State* L) {
    // TextUnformatted does no formatting, so percent signs are harmless. The methods below that go
    // through ImGui's formatting functions pass "%s" for the same reason.
    ImGui::TextUnformatted(luaL_checkstring(L, 1));
    return 0;
}
int TextColored(Proxy&, lua_State* L) {
    const ImVec4 colour = CheckColour(L, 1);
    ImGui::TextColored(colour, "%s", luaL_checkstring(L, 2));
    return 0;
}
int TextWrapped(Proxy&, lua_State* L) {
    ImGui::TextWrapped("%s", luaL_checkstring(L, 1));
    return 0;
}
int BulletText(Proxy&, lua_State* L) {
    ImGui::BulletText("%s", luaL_checkstring(L, 1));
    return 0;
}
int Value(Proxy&, lua_State* L) {
    // Value, Value_2 and Value_3 are separate script names for what C++ has as overloads on bool,
    // int and float, because Lua has a single number type to choose by.
    const char* prefix = luaL_checkstring(L, 1);
    ImGui::Value(prefix, CheckBool(L, 2));
    return 0;
}
int Value_2(Proxy&, lua_State* L) {
    const char* prefix = luaL_checkstring(L, 1);
    ImGui::Value(prefix, CheckInt(L, 2));
    return 0;
}
int Value_3(Proxy&, lua_State* L) {
    const char* prefix = luaL_checkstring(L, 1);
    // With no format given, null makes ImGui print three decimals.
    ImGui::Value(prefix, CheckFloat(L, 2), luaL_optstring(L, 3, nullptr));
    return 0;
}
int ValueColor(Proxy&, lua_State* L) {
    const char* prefix = luaL_checkstring(L, 1);
    // A number is taken as a packed 32-bit colour, the form GetColorU32 returns; anything else is
    // read by CheckColour.
    const ImVec4 colour = lua_isnumber(L, 2) ? ImGui::ColorConvertU32ToFloat4(static_cast<ImU32>(lua_tonumber(L, 2)))
                                             : CheckColour(L, 2);
    ImGui::Text("%s: (%.2f,%.2f,%.2f,%.2f)", prefix, colour.x, colour.y, colour.z, colour.w);
    ImGui::SameLine(0, -1);
    ImGui::ColorButton("Value", colour, 1);
    return 0;
}

// --- Widgets ---

// Button(label, w?, h?, disabled?) -> pressed | nothing when disabled
int ButtonOf(lua_State* L, bool small) {
    const char* label = luaL_checkstring(L, 1);
    const ImVec2 size = small ? ImVec2(0, 0) : ImVec2(OptFloat(L, 2, 0), OptFloat(L, 3, 0));
    // SmallButton takes no size, so its disabled flag is argument 2, where the sized button has it
    // at 4. SmallButton("Go", true) is therefore a disabled button.
    if (!OptBool(L, small ? 2 : 4, false)) return PushBool(L, small ? ImGui::SmallButton(label) : ImGui::Button(label, size));
    // A disabled button is still submitted, so the layout stays the same, but hovered and pressed
    // share the resting colour and it shows no reaction. Its press is dropped: no result is
    // returned, which a script reads as nil and so as false.
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.6f, 0.6f, 0.6f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
    if (small)
        ImGui::SmallButton(label);
    else
        ImGui::Button(label, size);
    // The count must match the four pushes above, or colours would leak into later widgets.
    ImGui::PopStyleColor(4);
    return 0;
}
int Button(Proxy&, lua_State* L) { return ButtonOf(L, false); }
int SmallButton(Proxy&, lua_State* L) { return ButtonOf(L, true); }
int InvisibleButton(Proxy&, lua_State* L) {
    const char* id = luaL_checkstring(L, 1);
    const ImVec2 size(OptFloat(L, 2, 1), OptFloat(L, 3, 1));
    // ImGui needs a real size here, as there is no label to measure. The negated test also refuses
    // NaN.
    if (!(size.x > 0 && size.y > 0)) luaL_argerror(L, 2, "a size above 0 expected");
    return PushBool(L, ImGui::InvisibleButton(id, size, 0));
}
int Checkbox(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    // A missing or nil state reads as unchecked. The script gets back whether it was clicked and
    // then the state to store.
    bool checked = lua_toboolean(L, 2) != 0;
    lua_pushboolean(L, ImGui::Checkbox(label, &checked));
    lua_pushboolean(L, checked);
    return 2;
}
int RadioButton(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    return PushBool(L, ImGui::RadioButton(label, CheckBool(L, 2)));
}
int RadioButton_3(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    int value = CheckInt(L, 2);
    // On a click ImGui overwrites value with this button's own number. With a current value of 1
    // and a button number of 3, a click returns true and 3; otherwise the value comes back as it
    // was.
    lua_pushboolean(L, ImGui::RadioButton(label, &value, CheckInt(L, 3)));
    lua_pushnumber(L, value);
    return 2;
}
int Selectable(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    bool selected = CheckBool(L, 2);
    lua_pushboolean(L, ImGui::Selectable(label, &selected, OptInt(L, 3, 0), ImVec2(OptFloat(L, 4, 0), OptFloat(L, 5, 0))));
    lua_pushboolean(L, selected);
    return 2;
}
int ProgressBar(Proxy&, lua_State* L) {
    const float fraction = CheckFloat(L, 1);
    const char* overlay = luaL_optstring(L, 2, "");
    // An overlay without characters is passed as null, which makes ImGui print the percentage
    // itself. A negative width runs to the right edge less that many pixels, and a height of 0
    // follows the font size.
    ImGui::ProgressBar(fraction, ImVec2(OptFloat(L, 3, -1), OptFloat(L, 4, 0)), *overlay ? overlay : nullptr);
    return 0;
}
int CollapsingHeader(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    return PushBool(L, ImGui::CollapsingHeader(label, OptInt(L, 2, 0)));
}
int TreeNode(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    // The type of the second argument picks the form: a number is flags, while a string is the
    // visible text, with label then serving only as the ID and flags moving to argument 3. Using
    // lua_type keeps a numeric string as text. TreePop is due only after a true result, and not
    // when the flags suppress the tree push.
    if (lua_type(L, 2) == LUA_TNUMBER) return PushBool(L, ImGui::TreeNodeEx(label, CheckInt(L, 2)));
    if (lua_type(L, 2) == LUA_TSTRING) return PushBool(L, ImGui::TreeNodeEx(label, OptInt(L, 3, 0), "%s", lua_tostring(L, 2)));
    return PushBool(L, ImGui::TreeNodeEx(label, 0));
}
int SetNextItemOpen(Proxy&, lua_State* L) {
    ImGui::SetNextItemOpen(CheckBool(L, 1), OptInt(L, 2, 0));
    return 0;
}

// What the ListBox callback needs to read the script's table. It lives on ListBox's stack for the
// length of the widget call, and table is a stack index, so that slot must stay in place until the
// call ends.
struct ListItems {
    lua_State* L;
    int table;
    int count;
};
bool ListItemText(void* data, int index, const char** text) {
    const ListItems& items = *static_cast<ListItems*>(data);
    // ImGui counts rows from 0 and Lua from 1, so row 0 is read from entry 1.
    if (index < 0 || index >= items.count) return false;
    *text = EntryText(items.L, items.table, index + 1);
    return true;
}

// ListBox(label, items, current?, heightInItems?) -> changed, current | nothing
int ListBox(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    // With no table or an empty one the widget is not drawn and no result is returned.
    if (!lua_istable(L, 2) || lua_objlen(L, 2) == 0) return 0;
    ListItems items{L, 2, static_cast<int>(lua_objlen(L, 2))};
    // The script's selection is 1-based: the default 1 becomes row 0 here, and 1 is added back
    // before it is returned.
    int current = OptInt(L, 3, 1) - 1;
    const bool changed = ImGui::ListBox(label, &current, &ListItemText, &items, items.count, OptInt(L, 4, -1));
    lua_pushboolean(L, changed);
    lua_pushnumber(L, current + 1);
    return 2;
}

// PlotLines(label, overlay, values, offset?, scaleMin?, scaleMax?, height?)
int PlotLines(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    const char* overlay = luaL_checkstring(L, 2);
    if (!lua_istable(L, 3) || lua_objlen(L, 3) == 0) return 0;
    const int count = static_cast<int>(lua_objlen(L, 3));
    const int offset = OptInt(L, 4, 0);
    // Without bounds the low end is FLT_MIN, about 1.2e-38 and so practically zero, while FLT_MAX
    // is ImGui's mark for taking the top from the largest value. A plot of 2, 5, 3 thus runs from
    // 0 to 5.
    const float low = OptFloat(L, 5, FLT_MIN);
    const float high = OptFloat(L, 6, FLT_MAX);
    const float height = OptFloat(L, 7, 0);
    std::vector<float> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Raw access bypasses metamethods, and an entry that is not a number becomes 0. Popping
        // each entry keeps the Lua stack from growing with the length of the table.
        lua_rawgeti(L, 3, i + 1);
        values[static_cast<size_t>(i)] = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    ImGui::PlotLines(label, values.data(), count, offset, overlay, low, high, ImVec2(0, height));
    return 0;
}

// Combo(label, current, height?, items) / PopupCombo(openNow, label, current, height?, items) -> changed, current
int ComboOf(Proxy& self, lua_State* L, bool popup) {
    // PopupCombo has openNow in front, so everything else moves up by one: the items are argument
    // 4 for Combo and 5 for PopupCombo.
    const int b = popup ? 2 : 1;
    const bool openNow = popup ? CheckBool(L, 1) : false;
    const char* label = luaL_checkstring(L, b);
    int current = CheckInt(L, b + 1) - 1;
    const int height = OptInt(L, b + 2, 32);
    luaL_checktype(L, b + 3, LUA_TTABLE);
    // The texts are copied into one buffer because a numeric entry's string exists only in the
    // stack slot that is popped below, so a pointer to it could not be kept.
    self.mItemText.clear();
    int count = 0;
    for (;; ++count) {
        lua_rawgeti(L, b + 3, count + 1);
        const bool present = !lua_isnil(L, -1);
        if (present) {
            size_t length = 0;
            // An entry that is neither string nor number becomes an empty text instead of being
            // skipped, so later items keep their positions. The list ends at the first nil.
            const char* text = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER ? lua_tolstring(L, -1, &length) : "";
            self.mItemText.insert(self.mItemText.end(), text, text + length);
            self.mItemText.push_back('\0');
        }
        lua_pop(L, 1);
        if (!present) break;
    }
    std::vector<const char*> items;
    // Pointers are taken only now that the buffer is complete, since an insert may move it. The
    // entries "ab" and "c" are stored as ab, zero, c, zero, so the walk finds items at offsets 0
    // and 3.
    for (size_t at = 0; at < self.mItemText.size(); at += std::strlen(&self.mItemText[at]) + 1) items.push_back(&self.mItemText[at]);
    // The popup has to be opened before the combo is submitted, and under the same label and ID
    // stack, for this frame's combo to find it open.
    if (openNow) ImGui::OpenPopup(label, 0);
    bool changed = false;
    // With no items the plain combo is drawn, and changed stays false.
    if (items.empty()) {
        ImGui::Combo(label, &current, items.data(), 0, height);
    } else {
        const std::vector<std::string> texts(items.begin(), items.end());
        changed = ComboWithFilter(label, current, texts, height, popup);
    }
    lua_pushboolean(L, changed);
    lua_pushnumber(L, current + 1);
    return 2;
}
int Combo(Proxy& self, lua_State* L) { return ComboOf(self, L, false); }
int PopupCombo(Proxy& self, lua_State* L) { return ComboOf(self, L, true); }

// CurveEditor(label, points, w?, h?, snapEnds?) -> changed; the points are written back when changed.
int CurveEditorMethod(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    std::vector<ImVec2> points = CheckPoints(L, 2);
    const ImVec2 size(OptFloat(L, 3, 600), OptFloat(L, 4, 200));
    const bool snapEnds = OptBool(L, 5, true);
    if (!(size.x > 0 && size.y > 0)) luaL_argerror(L, 3, "a size above 0 expected");
    const bool changed = CurveEditor(label, size, static_cast<int>(points.size()), points.data(), snapEnds);
    if (changed) {
        // Point k occupies entries 2k+1 and 2k+2 of the script's own table, so point 1 goes to
        // entries 3 and 4. The whole capacity is written, not just the visible curve, because the
        // first negative x marks the curve's end and must reach the script too.
        for (size_t k = 0; k < points.size(); ++k) {
            lua_pushnumber(L, points[k].x);
            lua_rawseti(L, 2, static_cast<int>(2 * k + 1));
            lua_pushnumber(L, points[k].y);
            lua_rawseti(L, 2, static_cast<int>(2 * k + 2));
        }
    }
    return PushBool(L, changed);
}

// ColorSelector(label, colour, showAlpha?) -> r, g, b, a
int ColorSelectorMethod(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    const ImVec4 c = CheckColour(L, 2);
    // The selector edits this local array in place. All four components are returned whether or
    // not they changed, so the script can assign them without a test.
    float colour[4] = {c.x, c.y, c.z, c.w};
    ColorSelector(label, colour, OptBool(L, 3, true));
    for (float component : colour) lua_pushnumber(L, component);
    return 4;
}

int NotImplemented(Proxy&, lua_State* L) {
    lua_Debug ar;
    // Stack level 0 is this running function, and "n" asks Lua for the name it was called by. One
    // function can thus serve several script names, and "?" stands in when Lua cannot tell.
    const char* name = lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name ? ar.name : "?";
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "RawImgui:%s is not implemented", name);
    return 0;
}

// --- Value editors ---

int InputFloat(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    float value = CheckFloat(L, 2);
    const bool changed = ImGui::InputFloat(label, &value, OptFloat(L, 3, 0), OptFloat(L, 4, 0), "%.2f", OptInt(L, 5, 0));
    lua_pushboolean(L, changed);
    // Unchanged input returns false alone, so the second result is nil and a script must not
    // assign it without testing the first. InputInt, DragFloat and the sliders return the value in
    // both cases.
    if (!changed) return 1;
    lua_pushnumber(L, value);
    return 2;
}
int InputFloatN(lua_State* L, int n) {
    const char* label = luaL_checkstring(L, 1);
    // There is room for three components, so n may be 2 or 3. The arguments behind them shift with
    // n: the flags are argument 4 for two components and 5 for three.
    float v[3];
    for (int i = 0; i < n; ++i) v[i] = CheckFloat(L, 2 + i);
    const int flags = OptInt(L, 2 + n, 0);
    const bool changed = n == 2 ? ImGui::InputFloat2(label, v, "%.2g", flags) : ImGui::InputFloat3(label, v, "%.2g", flags);
    lua_pushboolean(L, changed);
    if (!changed) return 1;
    for (int i = 0; i < n; ++i) lua_pushnumber(L, v[i]);
    return 1 + n;
}
int InputFloat2(Proxy&, lua_State* L) { return InputFloatN(L, 2); }
int InputFloat3(Proxy&, lua_State* L) { return InputFloatN(L, 3); }
int InputInt(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    int value = CheckInt(L, 2);
    lua_pushboolean(L, ImGui::InputInt(label, &value, OptInt(L, 3, 1), OptInt(L, 4, 100), OptInt(L, 5, 0)));
    lua_pushnumber(L, value);
    return 2;
}

const char* const kSpeedError = "'speed' should be 0 for default or positive to set speed.";

// DragFloat(label, value, speed?, min?, max?, format?) -> changed, value
int DragFloat(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    float value = CheckFloat(L, 2);
    const float speed = OptFloat(L, 3, 0.1f);
    const float low = OptFloat(L, 4, 0);
    const float high = OptFloat(L, 5, 0);
    const char* format = luaL_optstring(L, 6, "%.3f");
    // Catches a call with the arguments in another order, such as value, min, max, speed: for 1,
    // 10, 0.5 the speed reads as 1 and the max as 0.5, which is refused. The default 0.1 and 0 are
    // exempt, because max defaults to 0. Any other speed needs a max at least as large, so a speed
    // of 0.5 with no max is an error.
    if (speed != 0.1f && speed != 0.0f && std::fabs(speed) > std::fabs(high))
        luaL_argerror(L, 3, "Arguments order: DragFloat(label, value, speed, minv, maxv, fmt)");
    // Reached by negative speeds whose size passes the test above, for example -5 with a max of
    // 10.
    if (speed < 0) luaL_argerror(L, 3, kSpeedError);
    lua_pushboolean(L, ImGui::DragFloat(label, &value, speed, low, high, format, 0));
    lua_pushnumber(L, value);
    return 2;
}
int DragFloatN(lua_State* L, int n) {
    const char* label = luaL_checkstring(L, 1);
    float v[3];
    for (int i = 0; i < n; ++i) v[i] = CheckFloat(L, 2 + i);
    const int at = 2 + n;
    const float speed = OptFloat(L, at, 0.1f);
    const float low = OptFloat(L, at + 1, 0);
    // The range here defaults to 0..1, whereas DragFloat defaults to 0..0, which ImGui treats as
    // unbounded. The default speed of 0.1 gets no exemption below either, so an explicit max of 0
    // is refused.
    const float high = OptFloat(L, at + 2, 1);
    if (std::fabs(speed) > std::fabs(high))
        luaL_argerror(L, at, n == 2 ? "Arguments order: DragFloat2(label, x, y, speed, minv, maxv)"
                                    : "Arguments order: DragFloat3(label, x, y, z, speed, minv, maxv)");
    if (speed < 0) luaL_argerror(L, at, kSpeedError);
    const bool changed = n == 2 ? ImGui::DragFloat2(label, v, speed, low, high, "%.3f", 0)
                                : ImGui::DragFloat3(label, v, speed, low, high, "%.3f", 0);
    lua_pushboolean(L, changed);
    if (!changed) return 1;
    for (int i = 0; i < n; ++i) lua_pushnumber(L, v[i]);
    return 1 + n;
}
int DragFloat2(Proxy&, lua_State* L) { return DragFloatN(L, 2); }
int DragFloat3(Proxy&, lua_State* L) { return DragFloatN(L, 3); }
int DragInt(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    int value = CheckInt(L, 2);
    // Equal bounds, as in the default 0 and 0, mean the drag is not limited.
    const bool changed = ImGui::DragInt(label, &value, OptFloat(L, 3, 1), OptInt(L, 4, 0), OptInt(L, 5, 0), "%d");
    lua_pushboolean(L, changed);
    if (!changed) return 1;
    lua_pushnumber(L, value);
    return 2;
}
int SliderFloat(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    float value = CheckFloat(L, 2);
    const float low = CheckFloat(L, 3);
    const float high = CheckFloat(L, 4);
    const char* format = luaL_optstring(L, 5, "%.3f");
    const float power = OptFloat(L, 6, 1);
    // Only whether power equals 1 matters: 2 and 3 select the same logarithmic scale. VSliderFloat
    // follows the same rule.
    lua_pushboolean(L, ImGui::SliderFloat(label, &value, low, high, format, power == 1.0f ? 0 : ImGuiSliderFlags_Logarithmic));
    lua_pushnumber(L, value);
    return 2;
}
int SliderInt(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    int value = CheckInt(L, 2);
    const int low = CheckInt(L, 3);
    const int high = CheckInt(L, 4);
    lua_pushboolean(L, ImGui::SliderInt(label, &value, low, high, luaL_optstring(L, 5, "%d")));
    lua_pushnumber(L, value);
    return 2;
}
int VSliderFloat(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    // The size takes arguments 2 and 3, so the value is argument 4 and the bounds are 5 and 6.
    const ImVec2 size = CheckPoint(L, 2);
    float value = CheckFloat(L, 4);
    const float low = CheckFloat(L, 5);
    const float high = CheckFloat(L, 6);
    const char* format = luaL_optstring(L, 7, "%.3f");
    const float power = OptFloat(L, 8, 1);
    lua_pushboolean(L, ImGui::VSliderFloat(label, size, &value, low, high, format, power == 1.0f ? 0 : ImGuiSliderFlags_Logarithmic));
    lua_pushnumber(L, value);
    return 2;
}
int VSliderInt(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    const ImVec2 size = CheckPoint(L, 2);
    int value = CheckInt(L, 4);
    const int low = CheckInt(L, 5);
    const int high = CheckInt(L, 6);
    lua_pushboolean(L, ImGui::VSliderInt(label, size, &value, low, high, luaL_optstring(L, 7, "%d")));
    lua_pushnumber(L, value);
    return 2;
}
int ColourEditor(lua_State* L, int n, bool picker) {
    const char* label = luaL_checkstring(L, 1);
    float c[4];
    // n is 3 or 4, and only the first n components are filled, used and returned.
    for (int i = 0; i < n; ++i) c[i] = CheckFloat(L, 2 + i);
    bool changed;
    if (n == 3) {
        const int flags = OptInt(L, 5, 0);
        changed = picker ? ImGui::ColorPicker3(label, c, flags) : ImGui::ColorEdit3(label, c, flags);
    } else {
        // The four-component picker reads its flags from argument 6, behind alpha. The
        // four-component edit uses a fixed flag value and reads none from the script.
        changed = picker ? ImGui::ColorPicker4(label, c, OptInt(L, 6, 0), nullptr) : ImGui::ColorEdit4(label, c, 1);
    }
    lua_pushboolean(L, changed);
    if (!changed) return 1;
    for (int i = 0; i < n; ++i) lua_pushnumber(L, c[i]);
    return 1 + n;
}
int ColorEdit3(Proxy&, lua_State* L) { return ColourEditor(L, 3, false); }
int ColorPicker3(Proxy&, lua_State* L) { return ColourEditor(L, 3, true); }
int ColorEdit4(Proxy&, lua_State* L) { return ColourEditor(L, 4, false); }
int ColorPicker4(Proxy&, lua_State* L) { return ColourEditor(L, 4, true); }
int ColorButton(Proxy&, lua_State* L) {
    const char* id = luaL_checkstring(L, 1);
    const ImVec4 colour = CheckColour(L, 2);
    return PushBool(L, ImGui::ColorButton(id, colour, OptInt(L, 3, 0), ImVec2(OptFloat(L, 4, 0), OptFloat(L, 5, 0))));
}

// The text-input callback: the script function at the callback position, called with its own
// arguments and the event's flag, key and buffer text.
struct TextCallback {
    lua_State* L;
    int function;
};

int RunTextCallback(ImGuiInputTextCallbackData* data) {
    const TextCallback& callback = *static_cast<TextCallback*>(data->UserData);
    lua_State* L = callback.L;
    // ImGui receives this function whether or not the script gave one, so a missing callback is
    // simply passed over.
    if (lua_isnoneornil(L, callback.function)) return 0;
    if (!lua_isfunction(L, callback.function)) return 0;  // checked before the widget ran
    // Everything on the stack behind the function counts as a script argument, nil included, since
    // lua_isnone is true only past the top. The callers must therefore push nothing between
    // entering and running the widget.
    int count = 0;
    while (!lua_isnone(L, callback.function + 1 + count)) ++count;
    // The function and its arguments are pushed as copies, because lua_pcall consumes them and a
    // widget can raise several events in one call.
    lua_pushvalue(L, callback.function);
    for (int i = 0; i < count; ++i) lua_pushvalue(L, callback.function + 1 + i);
    lua_pushnumber(L, data->EventFlag);
    lua_pushnumber(L, data->EventKey);
    lua_pushlstring(L, data->Buf, static_cast<size_t>(data->BufTextLen));
    // The protected call keeps a script error from jumping out through ImGui while the widget is
    // half done. The error is logged and its message popped, and the edit goes on unaltered.
    if (lua_pcall(L, count + 3, 1, 0) != 0) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%s", lua_isstring(L, -1) ? lua_tostring(L, -1) : "an unknown runtime error");
        lua_pop(L, 1);
        return 0;
    }
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        if (data->EventFlag == ImGuiInputTextFlags_CallbackCompletion) {
            // A completion is appended at the end, and only if it fits together with the
            // terminator. In a 255-byte buffer holding 250 bytes, 4 more are inserted, but 5 are
            // dropped entirely rather than cut.
            if (static_cast<size_t>(data->BufTextLen) + length < static_cast<size_t>(data->BufSize)) {
                data->InsertChars(data->BufTextLen, text, text + length);
                data->CursorPos = data->BufTextLen;
            }
        } else if (data->EventFlag == ImGuiInputTextFlags_CallbackHistory) {
            // A history result replaces the whole text and is cut to leave room for the
            // terminator.
            const size_t kept = length < static_cast<size_t>(data->BufSize) - 1 ? length : static_cast<size_t>(data->BufSize) - 1;
            std::memcpy(data->Buf, text, kept);
            data->Buf[kept] = '\0';
            data->BufTextLen = static_cast<int>(kept);
            data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
            // The buffer was written directly, so ImGui must be told to read it again. InsertChars
            // in the completion branch sets this mark itself.
            data->BufDirty = true;
        }
    }
    // Removes the callback's result so the stack is back at its height on entry; otherwise the
    // next event would count it as one more script argument.
    lua_pop(L, 1);
    return 0;
}

void CheckCallbackArgument(lua_State* L, int index) {
    // A wrong type is reported here, before the widget starts, where a Lua error can still leave
    // the function without cutting through ImGui.
    if (!lua_isnoneornil(L, index)) luaL_checktype(L, index, LUA_TFUNCTION);
}

// InputTextWithHint(label, hint?, text?, flags?, callback?, ...) -> changed [, text]
int InputTextWithHint(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    const char* hint = luaL_optstring(L, 2, nullptr);
    size_t length = 0;
    const char* text = luaL_optlstring(L, 3, "", &length);
    const int flags = OptInt(L, 4, 0);
    CheckCallbackArgument(L, 5);
    char buffer[255];
    // Text beyond 254 bytes is cut before editing, so a longer string comes back shortened once it
    // is edited.
    const size_t kept = length < sizeof buffer - 1 ? length : sizeof buffer - 1;
    std::memcpy(buffer, text, kept);
    buffer[kept] = '\0';
    TextCallback callback{L, 5};
    const bool changed = ImGui::InputTextWithHint(label, hint ? hint : "", buffer, sizeof buffer, flags, &RunTextCallback, &callback);
    lua_pushboolean(L, changed);
    // With EnterReturnsTrue, changed is true only when Enter is pressed. The text is then returned
    // on every call, because otherwise what the user typed before Enter would not reach the
    // script.
    if (!changed && !(flags & ImGuiInputTextFlags_EnterReturnsTrue)) return 1;
    lua_pushstring(L, buffer);
    return 2;
}

// Shared by all multiline inputs. Each call refills it from the script's text and lua_pushstring
// copies the result out, so nothing in it is meant to last from one call to the next.
char gMultilineBuffer[16384];

// InputTextMultiline(label, text?, w?, h?, flags?, callback?, ...) -> changed [, text]
int InputTextMultiline(Proxy&, lua_State* L) {
    const char* label = luaL_checkstring(L, 1);
    size_t length = 0;
    const char* text = luaL_optlstring(L, 2, "", &length);
    const ImVec2 size(OptFloat(L, 3, 0), OptFloat(L, 4, 0));
    const int flags = OptInt(L, 5, 0);
    CheckCallbackArgument(L, 6);
    // At most 16383 bytes are kept, which leaves one for the terminator.
    const size_t kept = length < sizeof gMultilineBuffer - 1 ? length : sizeof gMultilineBuffer - 1;
    std::memcpy(gMultilineBuffer, text, kept);
    gMultilineBuffer[kept] = '\0';
    TextCallback callback{L, 6};
    const bool changed = ImGui::InputTextMultiline(label, gMultilineBuffer, sizeof gMultilineBuffer, size, flags, &RunTextCallback, &callback);
    lua_pushboolean(L, changed);
    if (!changed) return 1;
    lua_pushstring(L, gMultilineBuffer);
    return 2;
}

// --- Mouse and keyboard ---

bool ValidMouseButton(int button) { return button >= 0 && button < ImGuiMouseButton_COUNT; }
// The limit comes from the size of ImGui's key array, which these queries index directly.
bool ValidKey(int key) { return key >= 0 && key < static_cast<int>(IM_ARRAYSIZE(ImGui::GetIO().KeysDown)); }

int CheckButton(lua_State* L, int index, int fallback) {
    // The fallback decides whether the argument is optional. Callers that pass -1 make it
    // required, since -1 fails the range check, while IsMouseReleased and GetMouseDragDelta fall
    // back to the left button.
    const int button = OptInt(L, index, fallback);
    if (!ValidMouseButton(button)) luaL_argerror(L, index, "a mouse button 0..4 expected");
    return button;
}
int CheckKey(lua_State* L, int index) {
    const int key = CheckInt(L, index);
    if (!ValidKey(key)) luaL_argerror(L, index, "a key 0..511 expected");
    return key;
}
int IsMouseClicked(Proxy&, lua_State* L) {
    const int button = CheckButton(L, 1, -1);
    return PushBool(L, ImGui::IsMouseClicked(button, OptBool(L, 2, false)));
}
int IsMouseReleased(Proxy&, lua_State* L) { return PushBool(L, ImGui::IsMouseReleased(CheckButton(L, 1, 0))); }
int IsMouseDown(Proxy&, lua_State* L) { return PushBool(L, ImGui::IsMouseDown(CheckButton(L, 1, -1))); }
int IsMouseDoubleClicked(Proxy&, lua_State* L) { return PushBool(L, ImGui::IsMouseDoubleClicked(CheckButton(L, 1, -1))); }
int IsKeyDown(Proxy&, lua_State* L) { return PushBool(L, ImGui::IsKeyDown(CheckKey(L, 1))); }
int IsKeyReleased(Proxy&, lua_State* L) { return PushBool(L, ImGui::IsKeyReleased(CheckKey(L, 1))); }
int IsKeyPressed(Proxy&, lua_State* L) {
    const int key = CheckKey(L, 1);
    // Key repeat is off unless the script asks for it, so holding a key reports one press. ImGui's
    // own default is the opposite.
    return PushBool(L, ImGui::IsKeyPressed(key, OptBool(L, 2, false)));
}
int GetMouseDragDelta(Proxy&, lua_State* L) {
    const int button = CheckButton(L, 1, 0);
    // A negative threshold selects ImGui's configured drag distance; until the mouse has moved
    // that far, the delta is zero.
    return PushVec2(L, ImGui::GetMouseDragDelta(button, OptFloat(L, 2, -1)));
}

// Every method but the three that need no library frame checks for one first.
template <int (*F)(Proxy&, lua_State*)>
int Framed(Proxy& self, lua_State* L) {
    // The check must come first because many methods go straight to GImGui->CurrentWindow. With
    // the method as a template parameter, each one gets its own plain function, which the binding
    // table can hold as a pointer.
    RequireFrame(L);
    return F(self, L);
}

}  // namespace

// The drawing methods (imgui_luaproxy_draw.cpp).
namespace imguidraw {
// The included list is expanded twice: here into declarations and in kMethods into table entries.
// A name added to it needs a definition with this signature in imguidraw.
#define GLR_IMGUI_DRAW_METHOD(name) int name(ImguiLuaProxy& self, lua_State* L);
#include "game/imgui_drawmethods.inc"
#undef GLR_IMGUI_DRAW_METHOD
}  // namespace imguidraw

namespace {

// The C++ function name doubles as the script name, so renaming a function changes what scripts
// call. Where the two differ, as with CurveEditorMethod, the entry is written out in full.
#define M(name) {#name, &Framed<&name>}
#define D(name) {#name, &Framed<&imguidraw::name>}
const LuaBinderMethod<ImguiLuaProxy> kMethods[] = {
    {"IsImguiEnabled", &IsImguiEnabled},
    {"ActivateImgui", &NoEffect},
    M(EmergencyCleanUpStackForError),
    M(WantCaptureMouse), M(WantCaptureKeyboard), M(WantTextInput), M(GetFramerate), M(DisplaySize),
    M(GetColumnWidth), M(GetID), M(GetColorU32), M(CalcTextSize), M(IsItemClicked), M(IsItemHovered),
    M(IsItemActive), M(IsAnyItemActive), M(IsWindowCollapsed), M(IsWindowFocused), M(GetFontSize),
    M(CalcItemWidth), M(GetCursorPosX), M(GetCursorPosY), M(GetClipboardText), M(GetWindowSize),
    M(GetWindowPos), M(GetContentRegionAvail), M(GetMousePos), M(GetCursorPos), M(GetCursorStartPos),
    M(GetCursorScreenPos), M(GetStyleColorName),
    M(Begin), M(End), M(BeginChild), M(EndChild), M(SetNextWindowPos), M(SetNextWindowSize),
    M(SetNextWindowCollapsed), M(SetWindowCollapsed), M(SetNextWindowBgAlpha), M(SetNextWindowContentSize),
    M(SetWindowFontScale), M(BeginMenuBar), M(EndMenuBar), M(BeginMainMenuBar), M(EndMainMenuBar), M(BeginMenu),
    M(EndMenu), M(MenuItem), M(BeginTooltip), M(EndTooltip), M(SetTooltip), M(IsPopupOpen), M(OpenPopup),
    M(BeginPopup), M(BeginPopupContextItem), M(BeginPopupModal), M(EndPopup), M(CloseCurrentPopup),
    M(ShowTestWindow),
    M(SameLine), M(Separator), M(Spacing), M(NewLine), M(Bullet), M(Indent), M(Unindent), M(Dummy),
    M(BeginGroup), M(EndGroup), M(Columns), M(NextColumn), M(SetColumnOffset), M(SetColumnWidth),
    M(PushItemWidth), M(PopItemWidth), M(SetNextItemWidth), M(SetCursorPos), M(SetCursorPosX),
    M(SetCursorPosY), M(SetCursorScreenPos), M(SetScrollHereY), M(SetDefaultKeyboardFocus),
    M(SetKeyboardFocusHere), M(SetItemDefaultFocus), M(PushID), M(PopID), M(TreePop), M(PushStyleColor),
    M(PopStyleColor), M(PushStyleVar), M(PushStyleVar_2), M(PopStyleVar), M(PushClipRect), M(PopClipRect),
    M(SetClipboardText), M(ResetMouseDragDelta),
    M(Text), M(TextColored), M(TextWrapped), M(BulletText), M(Value), M(Value_2), M(Value_3), M(ValueColor),
    M(Button), M(SmallButton), M(InvisibleButton), M(Checkbox), M(RadioButton), M(RadioButton_3), M(Selectable),
    M(ProgressBar), M(CollapsingHeader), M(TreeNode), M(SetNextItemOpen), M(ListBox), M(PlotLines), M(Combo),
    M(PopupCombo),
    {"Image", &Framed<&NotImplemented>},
    {"DragCheckbox", &Framed<&NotImplemented>},
    {"TimelineEditor", &NoEffect},
    {"CurveEditor", &Framed<&CurveEditorMethod>},
    {"ColorSelector", &Framed<&ColorSelectorMethod>},
    M(InputFloat), M(InputFloat2), M(InputFloat3), M(InputInt), M(DragFloat), M(DragFloat2), M(DragFloat3),
    M(DragInt), M(SliderFloat), M(SliderInt), M(VSliderFloat), M(VSliderInt), M(ColorEdit3), M(ColorPicker3),
    M(ColorEdit4), M(ColorPicker4), M(ColorButton), M(InputTextWithHint), M(InputTextMultiline),
    M(IsMouseClicked), M(IsMouseReleased), M(IsMouseDown), M(IsMouseDoubleClicked), M(IsKeyDown),
    M(IsKeyReleased), M(IsKeyPressed), M(GetMouseDragDelta),
#define GLR_IMGUI_DRAW_METHOD(name) D(name),
#include "game/imgui_drawmethods.inc"
#undef GLR_IMGUI_DRAW_METHOD
    // Listed twice, as the scripts have always seen it.
    D(PathRect),
};
#undef M
#undef D

}  // namespace

// Counts clip pushes per draw list for the current frame. The first push in a new frame discards
// the older counts, so a push left open in an earlier frame cannot excuse a pop in this one. The
// list pointer is only compared, not followed.
void ImguiLuaProxy::PushedClip(const void* list) {
    if (mClipFrame != GImGui->FrameCount) {
        mClipPushes.clear();
        mClipFrame = GImGui->FrameCount;
    }
    for (auto& entry : mClipPushes) {
        if (entry.first == list) {
            ++entry.second;
            return;
        }
    }
    mClipPushes.emplace_back(list, 1);
}

bool ImguiLuaProxy::PopClip(const void* list) {
    // Counts are cleared on a push, not at the start of a frame, so in a frame without a push the
    // stored ones are stale and must not be used.
    if (mClipFrame != GImGui->FrameCount) return false;
    for (auto& entry : mClipPushes) {
        // An entry that has reached 0 stays in place and is raised again by the next push to the
        // same list. Two pushes allow two pops, and a third returns false.
        if (entry.first == list && entry.second > 0) {
            --entry.second;
            return true;
        }
    }
    return false;
}

// The span refers to the static table, so it remains valid for the whole run of the program.
std::span<const LuaBinderMethod<ImguiLuaProxy>> ImguiLuaProxy::Methods() { return kMethods; }

// Counts table entries rather than distinct names, so a name listed twice counts twice.
size_t ImguiLuaProxy::BindingCount() { return std::size(kMethods); }
