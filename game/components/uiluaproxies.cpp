/*
 * Binds the script methods of the image, label, image widget, text, text edit and video classes. A
 * call arrives with its proxy as self and the script's arguments from stack index 1; the function
 * checks the arguments, resolves the proxy to its component and forwards to it or to its scene
 * node. The returned integer is the number of results pushed for Lua. Each class has a table of
 * names and functions, and its Methods() at the end of the file hands that table to the binder.
 */
#include "game/components/uiluaproxies.h"

#include "mathlib/colour.h"
#include "simlib/luaargs.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

// A name argument: a string, or a number taken as the hash itself.
ScriptName CheckName(lua_State* L, int index) {
    // Tests the actual type because lua_isnumber would also accept numeric strings: the text "123"
    // has to be hashed as text, while the number 123 is the hash.
    if (lua_type(L, index) == LUA_TNUMBER) return ScriptName::FromHash(CheckHash(L, index));
    return ScriptName::FromText(luaL_checkstring(L, index));
}

// Reads three or four consecutive arguments starting at first. Without alpha the colour is opaque,
// and a fourth argument isn't looked at.
uint32_t CheckColour(lua_State* L, int first, bool withAlpha) {
    const float r = CheckFloat(L, first), g = CheckFloat(L, first + 1), b = CheckFloat(L, first + 2);
    const float a = withAlpha ? CheckFloat(L, first + 3) : 1.0f;
    return PackedColour(r, g, b, a).ToUInt32();
}

// Fills out from arguments 1 to 4, so it suits methods that take the four values and nothing
// before them.
void CheckParams(lua_State* L, float out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = CheckFloat(L, i + 1);
}

// Two separate results and not a table: scripts write local w, h = widget:GetSize().
int PushSize(lua_State* L, float width, float height) {
    lua_pushnumber(L, width);
    lua_pushnumber(L, height);
    return 2;
}

// Logs debug.traceback(message, 2), the script's stack under the message.
void LogTraceback(lua_State* L, int messageIndex) {
    // Restoring this height at the end drops whatever the steps below left behind, whether debug
    // was missing, the call failed or it succeeded.
    const int top = lua_gettop(L);
    lua_getglobal(L, "debug");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "traceback");
        // The index must be positive: values were pushed since the caller chose it, and a negative
        // one would now point at one of those.
        lua_pushvalue(L, messageIndex);
        lua_pushinteger(L, 2);
        // A protected call, so a missing or failing traceback function leads to no log line
        // instead of a script error.
        if (lua_pcall(L, 2, 1, 0) == 0 && lua_isstring(L, -1)) LOG(0, 1, "%s", lua_tostring(L, -1));
    }
    lua_settop(L, top);
}

// ---- Image ----------------------------------------------------------------------------------

ImageComponent& I(ImageLuaProxy& self) { return *ComponentOf(self); }

// Image:Enable(enabled): only the boolean true shows the image
int ImageEnable(ImageLuaProxy& self, lua_State* L) {
    I(self).Enable(lua_isboolean(L, 1) && lua_toboolean(L, 1));
    return 0;
}

// Image:SetTexture(atlas, region), each a name or a hash; a failure logs the script's stack
int ImageSetTexture(ImageLuaProxy& self, lua_State* L) {
    const ScriptName atlas = CheckName(L, 1);
    const ScriptName region = CheckName(L, 2);
    // The atlas argument, at index 1, becomes the heading of the logged stack. The script itself
    // isn't told of the failure.
    if (!I(self).SetTexture(atlas, region)) LogTraceback(L, 1);
    return 0;
}

int ImageSetTextureHandle(ImageLuaProxy& self, lua_State* L) {
    I(self).SetTextureHandle(CheckInt32(L, 1));
    return 0;
}

int ImageSetUIOffset(ImageLuaProxy& self, lua_State* L) {
    I(self).SetUIOffset(CheckVector3(L, 1));
    return 0;
}

int ImageSetWorldOffset(ImageLuaProxy& self, lua_State* L) {
    I(self).SetWorldOffset(CheckVector3(L, 1));
    return 0;
}

int ImageSetTint(ImageLuaProxy& self, lua_State* L) {
    // Four numbers are read: red, green, blue and alpha.
    I(self).SetTint(CheckColour(L, 1, true));
    return 0;
}

int ImageSetBlendMode(ImageLuaProxy& self, lua_State* L) {
    I(self).SetBlendMode(CheckInt32(L, 1));
    return 0;
}

int ImageSetAlphaRange(ImageLuaProxy& self, lua_State* L) {
    // Read in a statement of its own because C++ leaves the order of call arguments open; this way
    // the first argument is checked first. The other two-number setters that use a local do the
    // same.
    const float min = CheckFloat(L, 1);
    I(self).SetAlphaRange(min, CheckFloat(L, 2));
    return 0;
}

int ImageSetEffect(ImageLuaProxy& self, lua_State* L) {
    // luaL_checkstring raises a Lua error for anything but a string or number, so the component
    // isn't called with a null name.
    I(self).SetEffect(luaL_checkstring(L, 1));
    return 0;
}

int ImageSetSize(ImageLuaProxy& self, lua_State* L) {
    const float width = CheckFloat(L, 1);
    I(self).SetSize(width, CheckFloat(L, 2));
    return 0;
}

int ImageGetSize(ImageLuaProxy& self, lua_State* L) {
    // Asks the component, while the image widget's GetSize reads its node.
    const Vector2 size = I(self).GetSize();
    return PushSize(L, size.x, size.y);
}

const LuaBinderMethod<ImageLuaProxy> kImageMethods[] = {
    {"Enable", &ImageEnable},
    {"SetTexture", &ImageSetTexture},
    {"SetTextureHandle", &ImageSetTextureHandle},
    {"SetUIOffset", &ImageSetUIOffset},
    {"SetWorldOffset", &ImageSetWorldOffset},
    {"SetTint", &ImageSetTint},
    {"SetBlendMode", &ImageSetBlendMode},
    {"SetAlphaRange", &ImageSetAlphaRange},
    {"SetEffect", &ImageSetEffect},
    {"SetSize", &ImageSetSize},
    {"GetSize", &ImageGetSize},
};

// ---- Label ----------------------------------------------------------------------------------

LabelComponent& La(LabelLuaProxy& self) { return *ComponentOf(self); }

int LabelEnable(LabelLuaProxy& self, lua_State* L) {
    // The same strict rule as Image:Enable: 1, "yes" or nil hide the label, although Lua treats
    // the first two as true.
    La(self).Enable(lua_isboolean(L, 1) && lua_toboolean(L, 1));
    return 0;
}

int LabelSetText(LabelLuaProxy& self, lua_State* L) {
    // Makes a copy, since the text belongs to Lua and may be collected after the call.
    La(self).SetText(std::string(CheckText(L, 1)));
    return 0;
}

int LabelSetFont(LabelLuaProxy& self, lua_State* L) {
    // Fonts are looked up by the hash of their name; unlike CheckName this has no path for a
    // number as a ready hash, so 123 is hashed as the text "123".
    La(self).SetFont(HashedString(luaL_checkstring(L, 1)));
    return 0;
}

int LabelSetFontSize(LabelLuaProxy& self, lua_State* L) {
    La(self).SetFontSize(CheckFloat(L, 1));
    return 0;
}

int LabelSetUIOffset(LabelLuaProxy& self, lua_State* L) {
    La(self).SetUIOffset(CheckVector3(L, 1));
    return 0;
}

int LabelSetWorldOffset(LabelLuaProxy& self, lua_State* L) {
    La(self).SetWorldOffset(CheckVector3(L, 1));
    return 0;
}

// Label:SetColour(r, g, b): opaque
int LabelSetColour(LabelLuaProxy& self, lua_State* L) {
    // Pass three numbers; the alpha is fixed at 1.
    La(self).SetColour(CheckColour(L, 1, false));
    return 0;
}

const LuaBinderMethod<LabelLuaProxy> kLabelMethods[] = {
    {"Enable", &LabelEnable},
    {"SetText", &LabelSetText},
    {"SetFont", &LabelSetFont},
    {"SetFontSize", &LabelSetFontSize},
    {"SetUIOffset", &LabelSetUIOffset},
    {"SetWorldOffset", &LabelSetWorldOffset},
    {"SetColour", &LabelSetColour},
};

// ---- ImageWidget ----------------------------------------------------------------------------

ImageWidget& W(ImageWidgetLuaProxy& self) { return *ComponentOf(self); }
// Precondition: the widget has a node, as the pointer is dereferenced without a test. Properties
// of the drawn image are set on the node, while texture loading by name and the ray-trace radius
// go through the widget.
ImageNode& WN(ImageWidgetLuaProxy& self) { return *W(self).GetNode(); }

// ImageWidget:SetTexture(atlas, region [, defaultRegion])
int WidgetSetTexture(ImageWidgetLuaProxy& self, lua_State* L) {
    const ScriptName atlas = CheckName(L, 1);
    const ScriptName region = CheckName(L, 2);
    // A missing or nil third argument gives an empty name, which SetTexture receives as the
    // fallback. The three names are checked before the widget is touched.
    const ScriptName fallback = lua_isnoneornil(L, 3) ? ScriptName{} : CheckName(L, 3);
    W(self).SetTexture(atlas, region, fallback);
    return 0;
}

int WidgetSetTextureHandle(ImageWidgetLuaProxy& self, lua_State* L) {
    const int32_t handle = CheckInt32(L, 1);
    // The script's number arrives signed, so it is cast to ResourceHandle for the comparison with
    // the invalid value.
    ORVU_ASSERT_TEXT(static_cast<ResourceHandle>(handle) != INVALID_RESOURCE_HANDLE, "h != INVALID_RESOURCE_HANDLE");
    WN(self).SetTextureHandle(handle);
    return 0;
}

// SetVAnchor and SetHAnchor: 0..3, other values ignored
template <int ImageNode::*Field>
int WidgetSetAnchor(ImageWidgetLuaProxy& self, lua_State* L) {
    const int32_t anchor = CheckInt32(L, 1);
    // Field is a template argument, so SetVAnchor and SetHAnchor share this body. A value such as
    // -1 or 4 keeps the previous anchor and raises no error.
    if (anchor >= 0 && anchor <= 3) WN(self).*Field = anchor;
    return 0;
}

int WidgetSetTint(ImageWidgetLuaProxy& self, lua_State* L) {
    // Stored straight into the node's field as one packed 32-bit colour; no setter runs.
    WN(self).mTint = CheckColour(L, 1, true);
    return 0;
}

int WidgetSetSize(ImageWidgetLuaProxy& self, lua_State* L) {
    const float width = CheckFloat(L, 1);
    WN(self).SetSize(width, CheckFloat(L, 2));
    return 0;
}

int WidgetGetSize(ImageWidgetLuaProxy& self, lua_State* L) { return PushSize(L, WN(self).GetWidth(), WN(self).GetHeight()); }

int WidgetSetBlendMode(ImageWidgetLuaProxy& self, lua_State* L) {
    WN(self).mBlendMode = CheckInt32(L, 1);
    return 0;
}

int WidgetSetAlphaRange(ImageWidgetLuaProxy& self, lua_State* L) {
    WN(self).mAlphaRange[0] = CheckFloat(L, 1);
    WN(self).mAlphaRange[1] = CheckFloat(L, 2);
    return 0;
}

int WidgetSetEffect(ImageWidgetLuaProxy& self, lua_State* L) {
    WN(self).SetEffect(luaL_checkstring(L, 1));
    return 0;
}

int WidgetSetEffectParams(ImageWidgetLuaProxy& self, lua_State* L) {
    float params[4];
    // Gathers the four values first, so the node receives a complete set in one call.
    CheckParams(L, params);
    WN(self).SetEffectParams(params, true);
    return 0;
}

int WidgetSetEffectParams2(ImageWidgetLuaProxy& self, lua_State* L) {
    // The second parameter set has its own values and its own enable flag, independent of the
    // first in this binding.
    float params[4];
    CheckParams(L, params);
    WN(self).SetEffectParams2(params, true);
    return 0;
}

int WidgetEnableEffectParams(ImageWidgetLuaProxy& self, lua_State* L) {
    // Just the flag changes; the four values stay, so switching off and on again needs no new
    // SetEffectParams from here.
    WN(self).mEffectParamsEnabled = CheckBoolean(L, 1);
    return 0;
}

int WidgetEnableEffectParams2(ImageWidgetLuaProxy& self, lua_State* L) {
    WN(self).mEffectParams2Enabled = CheckBoolean(L, 1);
    return 0;
}

int WidgetSetUVScale(ImageWidgetLuaProxy& self, lua_State* L) {
    const float u = CheckFloat(L, 1);
    WN(self).SetUVScale(u, CheckFloat(L, 2));
    return 0;
}

int WidgetSetUVMode(ImageWidgetLuaProxy& self, lua_State* L) {
    // Passed on as given: unlike the anchors, the mode isn't checked against a range here.
    WN(self).mUVMode = CheckInt32(L, 1);
    return 0;
}

int WidgetSetRadiusForRayTraces(ImageWidgetLuaProxy& self, lua_State* L) {
    // Goes to the widget and not to the node.
    W(self).SetRadiusForRayTraces(CheckFloat(L, 1));
    return 0;
}

// The strings are the names scripts call, so renaming one breaks scripts, while the C++ functions
// can be renamed freely.
const LuaBinderMethod<ImageWidgetLuaProxy> kImageWidgetMethods[] = {
    {"SetTexture", &WidgetSetTexture},
    {"SetTextureHandle", &WidgetSetTextureHandle},
    {"SetVAnchor", &WidgetSetAnchor<&ImageNode::mVAnchor>},
    {"SetHAnchor", &WidgetSetAnchor<&ImageNode::mHAnchor>},
    {"SetTint", &WidgetSetTint},
    {"SetSize", &WidgetSetSize},
    {"GetSize", &WidgetGetSize},
    {"SetBlendMode", &WidgetSetBlendMode},
    {"SetAlphaRange", &WidgetSetAlphaRange},
    {"SetEffect", &WidgetSetEffect},
    {"SetEffectParams", &WidgetSetEffectParams},
    {"SetEffectParams2", &WidgetSetEffectParams2},
    {"EnableEffectParams", &WidgetEnableEffectParams},
    {"EnableEffectParams2", &WidgetEnableEffectParams2},
    {"SetUVScale", &WidgetSetUVScale},
    {"SetUVMode", &WidgetSetUVMode},
    {"SetRadiusForRayTraces", &WidgetSetRadiusForRayTraces},
};

// ---- TextWidget -----------------------------------------------------------------------------

TextWidget& T(TextWidgetLuaProxy& self) { return *ComponentOf(self); }
// Same precondition as WN: the text widget must have its node.
TextNode& TN(TextWidgetLuaProxy& self) { return *T(self).GetNode(); }

int TextSetFont(TextWidgetLuaProxy& self, lua_State* L) {
    TN(self).SetFont(HashedString(luaL_checkstring(L, 1)));
    return 0;
}

int TextSetVAnchor(TextWidgetLuaProxy& self, lua_State* L) {
    // Text anchors go through the widget and aren't range-checked here, unlike those of image and
    // video widgets.
    T(self).SetVAnchor(CheckInt32(L, 1));
    return 0;
}

int TextSetHAnchor(TextWidgetLuaProxy& self, lua_State* L) {
    T(self).SetHAnchor(CheckInt32(L, 1));
    return 0;
}

int TextSetColour(TextWidgetLuaProxy& self, lua_State* L) {
    // Takes an alpha as fourth number, which Label:SetColour does without.
    TN(self).SetColour(CheckColour(L, 1, true));
    return 0;
}

int TextSetSize(TextWidgetLuaProxy& self, lua_State* L) {
    TN(self).SetSize(CheckFloat(L, 1));
    return 0;
}

int TextSetString(TextWidgetLuaProxy& self, lua_State* L) {
    // Copied into a std::string, so the node doesn't depend on Lua's buffer.
    TN(self).SetString(std::string(CheckText(L, 1)));
    return 0;
}

int TextGetString(TextWidgetLuaProxy& self, lua_State* L) { return PushText(L, TN(self).GetString()); }

int TextSetRegionSize(TextWidgetLuaProxy& self, lua_State* L) {
    const float width = CheckFloat(L, 1);
    TN(self).SetRegionSize(width, CheckFloat(L, 2));
    return 0;
}

int TextGetRegionSize(TextWidgetLuaProxy& self, lua_State* L) {
    // Fetched once, so width and height come from the same state.
    const Vector2 region = TN(self).GetRegionSize();
    return PushSize(L, region.x, region.y);
}

int TextResetRegionSize(TextWidgetLuaProxy& self, lua_State*) {
    // Takes no arguments; whatever the script passes is ignored.
    TN(self).ResetRegionSize();
    return 0;
}

int TextHasOverflow(TextWidgetLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, TN(self).HasOverflow());
    return 1;
}

int TextEnableWordWrap(TextWidgetLuaProxy& self, lua_State* L) {
    // Word wrap and whitespace wrap are two separate switches on the node; setting one here
    // doesn't touch the other.
    TN(self).SetWordWrap(CheckBoolean(L, 1));
    return 0;
}

int TextEnableWhitespaceWrap(TextWidgetLuaProxy& self, lua_State* L) {
    TN(self).SetWhitespaceWrap(CheckBoolean(L, 1));
    return 0;
}

int TextSetHorizontalSqueeze(TextWidgetLuaProxy& self, lua_State* L) {
    TN(self).SetHorizontalSqueeze(CheckFloat(L, 1));
    return 0;
}

int TextShowEditCursor(TextWidgetLuaProxy& self, lua_State* L) {
    // Despite the script name, this sets the node's editable state.
    TN(self).SetEditable(CheckBoolean(L, 1));
    return 0;
}

int TextSetEditCursorColour(TextWidgetLuaProxy& self, lua_State* L) {
    // Written to the field directly, and separate from the text colour set by SetColour.
    TN(self).mCursorColour = CheckColour(L, 1, true);
    return 0;
}

const LuaBinderMethod<TextWidgetLuaProxy> kTextWidgetMethods[] = {
    {"SetFont", &TextSetFont},
    {"SetVAnchor", &TextSetVAnchor},
    {"SetHAnchor", &TextSetHAnchor},
    {"SetColour", &TextSetColour},
    {"SetSize", &TextSetSize},
    {"SetString", &TextSetString},
    {"GetString", &TextGetString},
    {"SetRegionSize", &TextSetRegionSize},
    {"GetRegionSize", &TextGetRegionSize},
    {"ResetRegionSize", &TextResetRegionSize},
    {"HasOverflow", &TextHasOverflow},
    {"EnableWordWrap", &TextEnableWordWrap},
    {"EnableWhitespaceWrap", &TextEnableWhitespaceWrap},
    {"SetHorizontalSqueeze", &TextSetHorizontalSqueeze},
    {"ShowEditCursor", &TextShowEditCursor},
    {"SetEditCursorColour", &TextSetEditCursorColour},
};

// ---- TextEditWidget -------------------------------------------------------------------------

TextEditWidget& E(TextEditWidgetLuaProxy& self) { return *ComponentOf(self); }

int EditSetString(TextEditWidgetLuaProxy& self, lua_State* L) {
    // The text arrives as a C string, so it ends at the first zero byte; a number is accepted and
    // converted to text.
    E(self).SetString(luaL_checkstring(L, 1));
    return 0;
}

int EditOnTextInput(TextEditWidgetLuaProxy& self, lua_State* L) {
    E(self).OnTextInput(luaL_checkstring(L, 1));
    return 0;
}

int EditOnKeyUp(TextEditWidgetLuaProxy&, lua_State* L) {
    // The key is checked as an argument and then dropped: releasing a key has no effect on the
    // edit widget, but scripts can forward both key events alike.
    CheckInt32(L, 1);
    return 0;
}

int EditOnKeyDown(TextEditWidgetLuaProxy& self, lua_State* L) {
    // Read as unsigned, while EditOnKeyUp reads its key as signed.
    E(self).OnKeyDown(CheckUInt32(L, 1));
    return 0;
}

int EditSetPassword(TextEditWidgetLuaProxy& self, lua_State* L) {
    E(self).SetPassword(CheckBoolean(L, 1));
    return 0;
}

int EditSetForceUpperCase(TextEditWidgetLuaProxy& self, lua_State* L) {
    E(self).SetForceUpperCase(CheckBoolean(L, 1));
    return 0;
}

int EditGetString(TextEditWidgetLuaProxy& self, lua_State* L) {
    // Lua makes its own copy of the string, so later edits in the widget don't change what the
    // script holds.
    lua_pushstring(L, E(self).GetString());
    return 1;
}

int EditEnableScrollEditWindow(TextEditWidgetLuaProxy& self, lua_State* L) {
    E(self).EnableScrollEditWindow(CheckBoolean(L, 1));
    return 0;
}

int EditSetEditCursorPos(TextEditWidgetLuaProxy& self, lua_State* L) {
    // The position is read as unsigned; limits set by the text length are not checked at this
    // level.
    E(self).SetEditCursorPos(CheckUInt32(L, 1));
    return 0;
}

int EditGetEditCursorPos(TextEditWidgetLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, E(self).GetEditCursorPos());
    return 1;
}

const LuaBinderMethod<TextEditWidgetLuaProxy> kTextEditWidgetMethods[] = {
    {"SetString", &EditSetString},
    {"OnTextInput", &EditOnTextInput},
    {"OnKeyUp", &EditOnKeyUp},
    {"OnKeyDown", &EditOnKeyDown},
    {"SetPassword", &EditSetPassword},
    {"SetForceUpperCase", &EditSetForceUpperCase},
    {"GetString", &EditGetString},
    {"EnableScrollEditWindow", &EditEnableScrollEditWindow},
    {"SetEditCursorPos", &EditSetEditCursorPos},
    {"GetEditCursorPos", &EditGetEditCursorPos},
};

// ---- VideoWidget ----------------------------------------------------------------------------

VideoWidget& V(VideoWidgetLuaProxy& self) { return *ComponentOf(self); }
// Needs an existing node, like WN and TN.
VideoNode& VN(VideoWidgetLuaProxy& self) { return *V(self).GetNode(); }

// The same 0 to 3 rule as for image widgets; it needs its own template because the member pointer
// belongs to VideoNode.
template <int VideoNode::*Field>
int VideoSetAnchor(VideoWidgetLuaProxy& self, lua_State* L) {
    const int32_t anchor = CheckInt32(L, 1);
    if (anchor >= 0 && anchor <= 3) VN(self).*Field = anchor;
    return 0;
}

int VideoSetSize(VideoWidgetLuaProxy& self, lua_State* L) {
    // mRegion holds width, then height; VideoGetSize reads the same two elements back.
    VN(self).mRegion[0] = CheckFloat(L, 1);
    VN(self).mRegion[1] = CheckFloat(L, 2);
    return 0;
}

int VideoGetSize(VideoWidgetLuaProxy& self, lua_State* L) { return PushSize(L, VN(self).mRegion[0], VN(self).mRegion[1]); }

int VideoLoad(VideoWidgetLuaProxy& self, lua_State* L) {
    // The outcome goes back to the script as a boolean, so a script can react to a failed load.
    lua_pushboolean(L, VN(self).Load(luaL_checkstring(L, 1)));
    return 1;
}

int VideoPlay(VideoWidgetLuaProxy& self, lua_State*) {
    VN(self).Play();
    return 0;
}

int VideoIsDone(VideoWidgetLuaProxy& self, lua_State* L) {
    // Asked of the widget, whereas loading, playing, pausing and stopping act on the node.
    lua_pushboolean(L, V(self).IsDone());
    return 1;
}

int VideoPause(VideoWidgetLuaProxy& self, lua_State*) {
    VN(self).Pause();
    return 0;
}

int VideoStop(VideoWidgetLuaProxy& self, lua_State*) {
    VN(self).Stop(false);
    return 0;
}

const LuaBinderMethod<VideoWidgetLuaProxy> kVideoWidgetMethods[] = {
    {"SetVAnchor", &VideoSetAnchor<&VideoNode::mVAnchor>},
    {"SetHAnchor", &VideoSetAnchor<&VideoNode::mHAnchor>},
    {"SetSize", &VideoSetSize},
    {"GetSize", &VideoGetSize},
    {"Load", &VideoLoad},
    {"Play", &VideoPlay},
    {"IsDone", &VideoIsDone},
    {"Pause", &VideoPause},
    {"Stop", &VideoStop},
};

}  // namespace

// These definitions stand outside the unnamed namespace because they belong to classes from the
// header. The tables have static storage, so the returned spans stay valid after the call; a
// method added to a table shows up here without further changes.
std::span<const LuaBinderMethod<VideoWidgetLuaProxy>> VideoWidgetLuaProxy::Methods() { return kVideoWidgetMethods; }
std::span<const LuaBinderMethod<ImageLuaProxy>> ImageLuaProxy::Methods() { return kImageMethods; }
std::span<const LuaBinderMethod<LabelLuaProxy>> LabelLuaProxy::Methods() { return kLabelMethods; }
std::span<const LuaBinderMethod<ImageWidgetLuaProxy>> ImageWidgetLuaProxy::Methods() { return kImageWidgetMethods; }
std::span<const LuaBinderMethod<TextWidgetLuaProxy>> TextWidgetLuaProxy::Methods() { return kTextWidgetMethods; }
std::span<const LuaBinderMethod<TextEditWidgetLuaProxy>> TextEditWidgetLuaProxy::Methods() {
    return kTextEditWidgetMethods;
}
