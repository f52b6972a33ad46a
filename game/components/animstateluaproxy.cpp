/*
 * Turns script calls on an animation handle into calls on the entity's component. Each entry of
 * the table at the end pairs a script name with a function that reads its arguments from Lua index
 * 1 on, calls the component reached through A, pushes the results and returns their number.
 * Methods that merely pass arguments on are instances of a few templates taking the component's
 * member function as a parameter; those with optional arguments, clamping or nil results have
 * their own functions. Apart from the constant table, nothing is stored here.
 */
#include "game/components/animstateluaproxy.h"

#include <algorithm>
#include <optional>
#include <string>

#include "simlib/luaargs.h"
#include "systemlib/logger.h"

namespace {

using Method = LuaBinderMethod<AnimStateLuaProxy>;
using C = AnimStateComponent;

// The pointer is dereferenced without a test, so a method may run only for a handle whose
// component still exists.
C& A(AnimStateLuaProxy& self) { return *ComponentOf(self); }

// A name argument as its hash (a number is taken as its text).
HashedString Name(lua_State* L, int index) { return HashedString(luaL_checkstring(L, index)); }

// A name the scripts read back as text (builds): registered with the hash lookup.
HashedString RegisteredName(lua_State* L, int index) {
    // GetBuild and GetSkinBuild hand the text back through PushName, which needs more than the
    // hash. That is why SetBuild and SetSkin come through here and not through Name.
    HashedString name;
    name.InitRegistered(luaL_checkstring(L, index));
    return name;
}

// True only for the boolean true; anything else (a number included) is false.
bool IsTrue(lua_State* L, int index) { return lua_type(L, index) == LUA_TBOOLEAN && lua_toboolean(L, index); }

// r, g, b, a in 0..1 from index on, read in order.
PackedColour Colour(lua_State* L, int index) {
    // The channels go into locals first because C++ leaves the order of evaluating function
    // arguments open. Read this way, the first bad argument from the left is the one reported.
    const float r = CheckFloat(L, index), g = CheckFloat(L, index + 1);
    const float b = CheckFloat(L, index + 2), a = CheckFloat(L, index + 3);
    return PackedColour(r, g, b, a);
}

// Absent and nil both become an empty value, which the component takes as the order to drop its
// override. Only the first argument decides: once it is there, all four channels are read.
std::optional<PackedColour> OptionalColour(lua_State* L) {
    if (lua_isnoneornil(L, 1)) return std::nullopt;
    return Colour(L, 1);
}

// Zero is a real value here and sets an override of 0; nil or no argument clears it.
std::optional<float> OptionalNumber(lua_State* L) {
    if (lua_isnoneornil(L, 1)) return std::nullopt;
    return CheckFloat(L, 1);
}

// Bytes come back as fractions in the order Colour reads them, so the four results can be passed
// straight to a colour setter. A byte of 51 gives 0.2. A fraction that lies between two bytes does
// not come back exactly.
int PushColour(lua_State* L, PackedColour c) {
    for (uint8_t byte : {c.r, c.g, c.b, c.a}) lua_pushnumber(L, static_cast<float>(byte) / 255.0f);
    return 4;
}

// Lua makes its own copy of the text, so the name need not outlive the call.
int PushName(lua_State* L, const HashedString& name) {
    lua_pushstring(L, name.GetString());
    return 1;
}

// --- Adapters for the many methods that only pass their arguments on ---

template <void (C::*F)()>
int Call(AnimStateLuaProxy& self, lua_State*) {
    (A(self).*F)();
    // Zero tells Lua that nothing was pushed. Every function here must return exactly the number
    // of values it left for the script.
    return 0;
}

// The member function is a template parameter, not an argument, so each instance is a separate
// plain function with the signature the method table needs.
template <void (C::*F)(float)>
int OneNumber(AnimStateLuaProxy& self, lua_State* L) {
    (A(self).*F)(CheckFloat(L, 1));
    return 0;
}

template <void (C::*F)(float, float)>
int TwoNumbers(AnimStateLuaProxy& self, lua_State* L) {
    // Separate declarators are evaluated from left to right, which a call's arguments are not, so
    // x is checked before y.
    const float x = CheckFloat(L, 1), y = CheckFloat(L, 2);
    (A(self).*F)(x, y);
    return 0;
}

template <void (C::*F)(float, float, float)>
int ThreeNumbers(AnimStateLuaProxy& self, lua_State* L) {
    // All three are read before the component is touched; a bad third argument therefore changes
    // nothing.
    const float x = CheckFloat(L, 1), y = CheckFloat(L, 2), z = CheckFloat(L, 3);
    (A(self).*F)(x, y, z);
    return 0;
}

template <void (C::*F)(float, float, float, float)>
int FourNumbers(AnimStateLuaProxy& self, lua_State* L) {
    // The meaning of the four numbers is set by the member function alone, so scripts must give
    // them in its parameter order.
    const float x = CheckFloat(L, 1), y = CheckFloat(L, 2), z = CheckFloat(L, 3), w = CheckFloat(L, 4);
    (A(self).*F)(x, y, z, w);
    return 0;
}

// Arguments go through CheckBoolean here and not through IsTrue, which quietly takes any other
// type as false.
template <void (C::*F)(bool)>
int OneBoolean(AnimStateLuaProxy& self, lua_State* L) {
    (A(self).*F)(CheckBoolean(L, 1));
    return 0;
}

// Reads four arguments, r, g, b and a, although the component takes a single colour.
template <void (C::*F)(PackedColour)>
int OneColour(AnimStateLuaProxy& self, lua_State* L) {
    (A(self).*F)(Colour(L, 1));
    return 0;
}

// Read decides when the value counts as missing and must return the same type as F takes. With
// OptionalColour, a call without arguments to SetHighlightColour clears the highlight.
template <class T, void (C::*F)(std::optional<T>), std::optional<T> (*Read)(lua_State*)>
int OptionalValue(AnimStateLuaProxy& self, lua_State* L) {
    (A(self).*F)(Read(L));
    return 0;
}

// The name is hashed without being registered, which is enough for members that look symbols up by
// hash.
template <void (C::*F)(const HashedString&)>
int OneName(AnimStateLuaProxy& self, lua_State* L) {
    (A(self).*F)(Name(L, 1));
    return 0;
}

template <void (C::*F)(const HashedString&, const HashedString&)>
int TwoNames(AnimStateLuaProxy& self, lua_State* L) {
    // The order matters to the component: the first argument is passed as its first parameter, and
    // the two are not interchangeable here.
    const HashedString a = Name(L, 1), b = Name(L, 2);
    (A(self).*F)(a, b);
    return 0;
}

template <void (C::*F)(const HashedString&, float)>
int NameNumber(AnimStateLuaProxy& self, lua_State* L) {
    // The symbol is read into a local so that it is checked before the number.
    const HashedString symbol = Name(L, 1);
    (A(self).*F)(symbol, CheckFloat(L, 2));
    return 0;
}

template <void (C::*F)(const HashedString&, PackedColour)>
int NameColour(AnimStateLuaProxy& self, lua_State* L) {
    // The colour begins at index 2, so a full call has five arguments: the symbol and four
    // channels.
    const HashedString symbol = Name(L, 1);
    (A(self).*F)(symbol, Colour(L, 2));
    return 0;
}

template <PackedColour (C::*F)(const HashedString&) const>
int ColourOfName(AnimStateLuaProxy& self, lua_State* L) {
    // Gives the script four results, as ColourOf does for the whole entity.
    return PushColour(L, (A(self).*F)(Name(L, 1)));
}

template <PackedColour (C::*F)() const>
int ColourOf(AnimStateLuaProxy& self, lua_State* L) {
    return PushColour(L, (A(self).*F)());
}

// R comes first because the type of F is spelled with it, so the table has to name both. The cast
// turns integer results such as frame counts into Lua's number type.
template <class R, R (C::*F)()>
int Number(AnimStateLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>((A(self).*F)()));
    return 1;
}

// A separate template is needed because a pointer to a const member function has a different type
// from one to a non-const member.
template <class R, R (C::*F)() const>
int ConstNumber(AnimStateLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>((A(self).*F)()));
    return 1;
}

// --- Methods with their own reading ---

// PlayAnimation(name, loop?): loops only for the boolean true
int PlayAnimation(AnimStateLuaProxy& self, lua_State* L) {
    // IsTrue makes a missing second argument mean that the animation plays once; PushAnimation has
    // the opposite default.
    A(self).PlayAnimation(Name(L, 1), IsTrue(L, 2));
    return 0;
}

// PushAnimation(name, loop?): loops unless given the boolean false
int PushAnimation(AnimStateLuaProxy& self, lua_State* L) {
    // The type is tested first because lua_toboolean also gives false for nil and for a missing
    // argument, and those must loop. PushAnimation("idle") and PushAnimation("idle", 0) both loop.
    const bool stops = lua_type(L, 2) == LUA_TBOOLEAN && !lua_toboolean(L, 2);
    A(self).PushAnimation(Name(L, 1), !stops);
    return 0;
}

// SetBankAndPlayAnimation(bank, name, loop?)
int SetBankAndPlayAnimation(AnimStateLuaProxy& self, lua_State* L) {
    // The pointer leads into Lua's own string, which stays valid while the argument is on the
    // stack, so it holds for the length of this call.
    const char* bank = luaL_checkstring(L, 1);
    const HashedString name = Name(L, 2);
    A(self).SetBankAndPlayAnimation(bank, name, IsTrue(L, 3));
    return 0;
}

// SetBank(bank)
int SetBank(AnimStateLuaProxy& self, lua_State* L) {
    A(self).SetBank(luaL_checkstring(L, 1));
    return 0;
}

// SetBuild(build), SetSkin(build)
int SetBuild(AnimStateLuaProxy& self, lua_State* L) {
    // Registered, unlike the build names given to the override methods, because scripts can ask
    // for this one as text.
    A(self).SetBuild(RegisteredName(L, 1));
    return 0;
}
int SetSkin(AnimStateLuaProxy& self, lua_State* L) {
    // GetSkinBuild reads the name back as text, hence the registered form.
    A(self).SetSkin(RegisteredName(L, 1));
    return 0;
}

// BuildHasSymbol(symbol) -> boolean
int BuildHasSymbol(AnimStateLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, A(self).BuildHasSymbol(Name(L, 1)));
    return 1;
}

// SetLayer(layer), GetLayer() -> layer
int SetLayer(AnimStateLuaProxy& self, lua_State* L) {
    A(self).SetLayer(CheckInt32(L, 1));
    return 0;
}
int GetLayer(AnimStateLuaProxy& self, lua_State* L) {
    // Read from the node, where the layer is kept; the network reader writes the same field.
    lua_pushnumber(L, A(self).GetNode()->mLayer);
    return 1;
}

// AnimDone() -> boolean
int AnimDone(AnimStateLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, A(self).AnimDone());
    return 1;
}

// Hide(layer), Show(layer)
int Hide(AnimStateLuaProxy& self, lua_State* L) {
    // Layers are passed on as bare hashes, while HideSymbol and ShowSymbol deal with symbols and
    // take the whole HashedString.
    A(self).Hide(Name(L, 1).GetHash());
    return 0;
}
int Show(AnimStateLuaProxy& self, lua_State* L) {
    A(self).Show(Name(L, 1).GetHash());
    return 0;
}

// Pause(), Resume()
int Pause(AnimStateLuaProxy& self, lua_State*) {
    // Pause and Resume are one component setting with the two fixed values, so calling either
    // twice asks for the same state again.
    A(self).SetPaused(true);
    return 0;
}
int Resume(AnimStateLuaProxy& self, lua_State*) {
    A(self).SetPaused(false);
    return 0;
}

// SetPercent(name, fraction)
int SetPercent(AnimStateLuaProxy& self, lua_State* L) {
    // Held in a local so that a bad name is reported before a bad fraction.
    const HashedString name = Name(L, 1);
    A(self).SetPercent(name, CheckFloat(L, 2));
    return 0;
}

// SetFrame(frame): below 1 is frame 0
int SetFrame(AnimStateLuaProxy& self, lua_State* L) {
    A(self).SetFrame(CheckUInt32(L, 1));
    return 0;
}

// SetRayTestOnBB(on): on only for the boolean true
int SetRayTestOnBB(AnimStateLuaProxy& self, lua_State* L) {
    A(self).SetRayTestOnBB(IsTrue(L, 1));
    return 0;
}

// GetSymbolOverride(symbol) -> build hash, source symbol hash | nil, nil
int GetSymbolOverride(AnimStateLuaProxy& self, lua_State* L) {
    const auto found = A(self).GetSymbolOverride(Name(L, 1));
    // Two nils are pushed, not one, so the script gets the same number of results either way.
    if (!found) {
        lua_pushnil(L);
        lua_pushnil(L);
        return 2;
    }
    // These are numbers, not names. OverrideSymbol accepts hashes for its build and source, so a
    // script can save this pair and give it back later.
    lua_pushnumber(L, found->first.GetHash());
    lua_pushnumber(L, found->second.GetHash());
    return 2;
}

// OverrideSymbol(symbol, build, source): build and source as names or as hashes themselves
int OverrideSymbol(AnimStateLuaProxy& self, lua_State* L) {
    const HashedString symbol = Name(L, 1);
    // CheckHash is what lets these two be given as numbers; the symbol goes through Name, which
    // would hash a number's text instead of using the number itself.
    const uint32_t build = CheckHash(L, 2), source = CheckHash(L, 3);
    A(self).OverrideSymbol(symbol, HashedString::FromHash(build), HashedString::FromHash(source));
    return 0;
}

// OverrideSkinSymbol(symbol, skin, source); OverrideItemSkinSymbol(symbol, skin, source, guid)
// reads no further than the source
int OverrideSkinSymbol(AnimStateLuaProxy& self, lua_State* L) {
    // Two script names lead here. They differ in the extra guid of the item form, which has no
    // effect on the call.
    const HashedString symbol = Name(L, 1);
    const uint32_t skin = CheckHash(L, 2), source = CheckHash(L, 3);
    A(self).OverrideSkinSymbol(symbol, HashedString::FromHash(skin), HashedString::FromHash(source));
    return 0;
}

// AddOverrideBuild(build), ClearOverrideBuild(build): an unknown build is logged
template <bool (C::*F)(const HashedString&)>
int OverrideBuild(AnimStateLuaProxy& self, lua_State* L) {
    // The text is kept beside its hash because the log line below needs the name as the script
    // wrote it. A failure is logged and does not raise a script error, so the script runs on.
    const char* build = luaL_checkstring(L, 1);
    if (!(A(self).*F)(HashedString(build)))
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "ERROR: %s failed to find build %s",
            F == &C::AddOverrideBuild ? "AddOverrideBuild" : "ClearOverrideBuild", build);
    return 0;
}

// GetSymbolPosition(symbol, x?, y?, z?) -> x, y, z: an offset, when given, is given whole
int GetSymbolPosition(AnimStateLuaProxy& self, lua_State* L) {
    const HashedString symbol = Name(L, 1);
    Vector3 offset;
    // The second argument alone decides whether there is an offset. Once it is given, the third
    // and fourth are read as well and must be numbers.
    if (!lua_isnoneornil(L, 2)) offset = Vector3(CheckFloat(L, 2), CheckFloat(L, 3), CheckFloat(L, 4));
    Matrix4 placement;
    A(self).GetSymbolPosition(symbol, offset, placement);
    // Counting four elements to a row, these are the last of the first three rows, where the
    // matrix keeps its translation.
    for (int i : {3, 7, 11}) lua_pushnumber(L, placement[i]);
    return 3;
}

// SetFinalOffset(offset), clamped to -7..7; SetSortOrder(order), clamped to -3..3
int SetFinalOffset(AnimStateLuaProxy& self, lua_State* L) {
    // The clamp comes before the narrowing cast, since 300 cast straight to int8_t would wrap to
    // 44, while clamped it gives 7. The network reader refuses offsets outside this range.
    A(self).SetFinalOffset(static_cast<int8_t>(std::clamp(CheckInt32(L, 1), -7, 7)));
    return 0;
}
int SetSortOrder(AnimStateLuaProxy& self, lua_State* L) {
    // The range matches the three bits of the network channel, where -3..3 travels as 0..6.
    A(self).SetSortOrder(static_cast<int8_t>(std::clamp(CheckInt32(L, 1), -3, 3)));
    return 0;
}
int GetSortOrder(AnimStateLuaProxy& self, lua_State* L) {
    // Gives the value after clamping, so a script that set 10 gets 3 back if nothing has changed
    // it since.
    lua_pushnumber(L, A(self).GetNode()->GetSortOrder());
    return 1;
}

// SetInheritsSortKey(on), GetInheritsSortKey() -> on
int SetInheritsSortKey(AnimStateLuaProxy& self, lua_State* L) {
    // Written straight to the node, so this assignment sets no dirty bit in the component.
    A(self).GetNode()->mInheritsSortKey = CheckBoolean(L, 1);
    return 0;
}
int GetInheritsSortKey(AnimStateLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, A(self).GetNode()->mInheritsSortKey);
    return 1;
}

// SetOrientation(orientation, degrees?)
int SetOrientation(AnimStateLuaProxy& self, lua_State* L) {
    const int32_t orientation = CheckInt32(L, 1);
    // Without a second argument the angle is 0, so a call that gives just the orientation also
    // resets an earlier angle.
    A(self).SetOrientation(orientation, static_cast<float>(luaL_optnumber(L, 2, 0.0)));
    return 0;
}

// SetHaunted(on)
int SetHaunted(AnimStateLuaProxy& self, lua_State* L) {
    // The component takes an amount, but scripts can ask for none or full. The network reader
    // likewise turns its one bit into 0 or 1.
    A(self).SetHaunted(CheckBoolean(L, 1) ? 1.0f : 0.0f);
    return 0;
}

// IsCurrentAnimation(name) -> boolean
int IsCurrentAnimation(AnimStateLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, A(self).IsCurrentAnimation(Name(L, 1)));
    return 1;
}

// GetCurrentAnimationFrame() -> frame | nil
int GetCurrentAnimationFrame(AnimStateLuaProxy& self, lua_State* L) {
    const uint32_t frame = A(self).GetCurrentAnimationFrame();
    // The highest 32-bit value stands for no frame and must not reach scripts as a number, so it
    // becomes nil. Frame 0 is a valid answer, and Lua counts 0 as true.
    if (frame == 0xFFFFFFFFu)
        lua_pushnil(L);
    else
        lua_pushnumber(L, frame);
    return 1;
}

// GetCurrentBankName() -> bank | nil
int GetCurrentBankName(AnimStateLuaProxy& self, lua_State* L) {
    const std::string& bank = A(self).GetCurrentBankName();
    // An empty name becomes nil so that a script can test the result directly; an empty string
    // would count as true in Lua.
    if (bank.empty())
        lua_pushnil(L);
    else
        lua_pushlstring(L, bank.data(), bank.size());
    return 1;
}

// GetSkinBuild() -> build, GetBuild() -> build
int GetSkinBuild(AnimStateLuaProxy& self, lua_State* L) { return PushName(L, A(self).GetSkinBuild()); }
// Returns the build's text, where GetSymbolOverride returns a build as its hash.
int GetBuild(AnimStateLuaProxy& self, lua_State* L) { return PushName(L, A(self).GetBuild()); }

// GetCurrentFacing() -> 0..8
int GetCurrentFacing(AnimStateLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, A(self).GetFacing());
    return 1;
}

// FastForward(seconds): one update of that length
int FastForward(AnimStateLuaProxy& self, lua_State* L) {
    A(self).Update(CheckFloat(L, 1), false);
    return 0;
}

// SetClientSideBuildOverrideFlag(flag, on)
int SetClientSideBuildOverrideFlag(AnimStateLuaProxy&, lua_State* L) {
    const HashedString flag = Name(L, 1);
    // This is a static member, so the flag belongs to the component class and not to one entity.
    // The handle it is called on makes no difference, which is why self has no name.
    C::SetClientSideBuildOverrideFlag(flag, CheckBoolean(L, 2));
    return 0;
}

// SetClientsideBuildOverride(flag, build, overrideBuild)
int SetClientsideBuildOverride(AnimStateLuaProxy& self, lua_State* L) {
    // The third name is the build to use in place of the second, so the order of the last two
    // matters.
    const HashedString flag = Name(L, 1), build = Name(L, 2), swapped = Name(L, 3);
    A(self).SetClientsideBuildOverride(flag, build, swapped);
    return 0;
}

// CompareSymbolBuilds(a, b) -> boolean
int CompareSymbolBuilds(AnimStateLuaProxy& self, lua_State* L) {
    const HashedString a = Name(L, 1), b = Name(L, 2);
    lua_pushboolean(L, A(self).CompareSymbolBuilds(a, b));
    return 1;
}

// IsSymbolOverridden(symbol, source?) -> boolean
int IsSymbolOverridden(AnimStateLuaProxy& self, lua_State* L) {
    // A missing or nil source is passed on as an empty name; the component has to tell that case
    // apart.
    const HashedString symbol = Name(L, 1), source(luaL_optstring(L, 2, ""));
    lua_pushboolean(L, A(self).IsSymbolOverridden(symbol, source));
    return 1;
}

// GetSymbolHSB(symbol) -> hue, saturation, brightness
int GetSymbolHSB(AnimStateLuaProxy& self, lua_State* L) {
    const Vector3 hsb = A(self).GetSymbolHSB(Name(L, 1));
    // The order is hue, saturation, brightness, the x, y and z of the vector.
    for (float value : {hsb.x, hsb.y, hsb.z}) lua_pushnumber(L, value);
    return 3;
}

// SetBloomEffectHandle(name), SetDefaultEffectHandle(name)
template <void (C::*F)(const char*)>
int EffectName(AnimStateLuaProxy& self, lua_State* L) {
    (A(self).*F)(luaL_checkstring(L, 1));
    return 0;
}

// AnimateWhilePaused(on?)
int AnimateWhilePaused(AnimStateLuaProxy& self, lua_State* L) {
    // A missing or nil argument means off, and the test before CheckBoolean keeps it from being
    // checked as a boolean at all.
    A(self).SetAnimateWhilePaused(!lua_isnoneornil(L, 1) && CheckBoolean(L, 1));
    return 0;
}

// GetHistoryData() -> bank, animation, frame, orientation, scale x, scale y
int GetHistoryData(AnimStateLuaProxy& self, lua_State* L) { return A(self).GetHistoryData(L); }

// The strings are what scripts call, so renaming one breaks them, while the C++ side can change
// freely. Some names differ from the member behind them: MakeFacingDirty calls RefreshNode, and
// OverrideItemSkinSymbol shares the function of OverrideSkinSymbol. The template arguments are
// checked by the compiler, but a string paired with the wrong function of the same signature is
// not.
const Method kMethods[] = {
    {"PlayAnimation", &PlayAnimation},
    {"SetBuild", &SetBuild},
    {"SetSkin", &SetSkin},
    {"BuildHasSymbol", &BuildHasSymbol},
    {"SetBank", &SetBank},
    {"SetBankAndPlayAnimation", &SetBankAndPlayAnimation},
    {"SetLayer", &SetLayer},
    {"GetLayer", &GetLayer},
    {"SetScale", &TwoNumbers<&C::SetScale>},
    {"SetDepthTestEnabled", &OneBoolean<&C::SetDepthTestEnabled>},
    {"SetDepthWriteEnabled", &OneBoolean<&C::SetDepthWriteEnabled>},
    {"SetDepthBias", &OneNumber<&C::SetDepthBias>},
    {"AnimDone", &AnimDone},
    {"PushAnimation", &PushAnimation},
    {"Hide", &Hide},
    {"Show", &Show},
    {"HideSymbol", &OneName<&C::HideSymbol>},
    {"ShowSymbol", &OneName<&C::ShowSymbol>},
    {"Pause", &Pause},
    {"Resume", &Resume},
    {"SetPercent", &SetPercent},
    {"SetAddColour", &OneColour<&C::SetAddColour>},
    {"SetMultColour", &OneColour<&C::SetMultColour>},
    {"SetHue", &OneNumber<&C::SetHue>},
    {"SetSaturation", &OneNumber<&C::SetSaturation>},
    {"SetBrightness", &OneNumber<&C::SetBrightness>},
    {"SetHighlightColour", &OptionalValue<PackedColour, &C::SetHighlightColour, &OptionalColour>},
    {"SetTime", &OneNumber<&C::SetTime>},
    {"SetFrame", &SetFrame},
    {"SetDeltaTimeMultiplier", &OneNumber<&C::SetDeltaTimeMultiplier>},
    {"SetRayTestOnBB", &SetRayTestOnBB},
    {"GetSymbolOverride", &GetSymbolOverride},
    {"OverrideSymbol", &OverrideSymbol},
    {"OverrideSkinSymbol", &OverrideSkinSymbol},
    {"OverrideItemSkinSymbol", &OverrideSkinSymbol},
    {"ClearAllOverrideSymbols", &Call<&C::ClearAllOverrideSymbols>},
    {"ClearOverrideSymbol", &OneName<&C::ClearOverrideSymbol>},
    {"AddOverrideBuild", &OverrideBuild<&C::AddOverrideBuild>},
    {"ClearOverrideBuild", &OverrideBuild<&C::ClearOverrideBuild>},
    {"GetSymbolPosition", &GetSymbolPosition},
    {"SetFinalOffset", &SetFinalOffset},
    {"SetSortOrder", &SetSortOrder},
    {"GetSortOrder", &GetSortOrder},
    {"SetSortWorldOffset", &ThreeNumbers<&C::SetSortWorldOffset>},
    {"SetInheritsSortKey", &SetInheritsSortKey},
    {"GetInheritsSortKey", &GetInheritsSortKey},
    {"SetOrientation", &SetOrientation},
    {"SetManualBB", &FourNumbers<&C::SetManualBB>},
    {"GetMultColour", &ColourOf<&C::GetMultColour>},
    {"GetAddColour", &ColourOf<&C::GetAddColour>},
    {"GetHue", &ConstNumber<float, &C::GetHue>},
    {"GetSaturation", &ConstNumber<float, &C::GetSaturation>},
    {"GetBrightness", &ConstNumber<float, &C::GetBrightness>},
    {"OverrideMultColour", &OptionalValue<PackedColour, &C::OverrideMultColour, &OptionalColour>},
    {"OverrideHue", &OptionalValue<float, &C::OverrideHue, &OptionalNumber>},
    {"OverrideSaturation", &OptionalValue<float, &C::OverrideSaturation, &OptionalNumber>},
    {"OverrideBrightness", &OptionalValue<float, &C::OverrideBrightness, &OptionalNumber>},
    {"OverrideShade", &OneNumber<&C::OverrideShade>},
    {"SetSymbolAddColour", &NameColour<&C::SetSymbolAddColour>},
    {"SetSymbolMultColour", &NameColour<&C::SetSymbolMultColour>},
    {"SetSymbolHue", &NameNumber<&C::SetSymbolHue>},
    {"SetSymbolSaturation", &NameNumber<&C::SetSymbolSaturation>},
    {"SetSymbolBrightness", &NameNumber<&C::SetSymbolBrightness>},
    {"GetSymbolAddColour", &ColourOfName<&C::GetSymbolAddColour>},
    {"GetSymbolMultColour", &ColourOfName<&C::GetSymbolMultColour>},
    {"GetSymbolHSB", &GetSymbolHSB},
    {"SetSymbolLightOverride", &NameNumber<&C::SetSymbolLightOverride>},
    {"SetSymbolBloom", &OneName<&C::SetSymbolBloom>},
    {"ClearSymbolBloom", &OneName<&C::ClearSymbolBloom>},
    {"ClearBloomEffectHandle", &Call<&C::ClearBloomEffectHandle>},
    {"SetBloomEffectHandle", &EffectName<&C::SetBloomEffectHandle>},
    {"ClearDefaultEffectHandle", &Call<&C::ClearDefaultEffectHandle>},
    {"SetDefaultEffectHandle", &EffectName<&C::SetDefaultEffectHandle>},
    {"SetHaunted", &SetHaunted},
    {"SetLightOverride", &OneNumber<&C::SetLightOverride>},
    {"IsCurrentAnimation", &IsCurrentAnimation},
    {"GetCurrentAnimationLength", &Number<float, &C::GetCurrentAnimationLength>},
    {"GetCurrentAnimationTime", &Number<float, &C::GetCurrentAnimationTime>},
    {"GetCurrentAnimationNumFrames", &Number<uint32_t, &C::GetCurrentAnimationNumFrames>},
    {"GetCurrentAnimationFrame", &GetCurrentAnimationFrame},
    {"GetCurrentBankName", &GetCurrentBankName},
    {"GetSkinBuild", &GetSkinBuild},
    {"GetBuild", &GetBuild},
    {"SetErosionParams", &ThreeNumbers<&C::SetErosionParams>},
    {"SetFloatParams", &ThreeNumbers<&C::SetFloatParams>},
    {"SetOceanBlendParams", &OneNumber<&C::SetOceanBlendParams>},
    {"GetCurrentFacing", &GetCurrentFacing},
    {"FastForward", &FastForward},
    {"SetClientSideBuildOverrideFlag", &SetClientSideBuildOverrideFlag},
    {"SetClientsideBuildOverride", &SetClientsideBuildOverride},
    {"SetSymbolExchange", &TwoNames<&C::SetSymbolExchange>},
    {"SetMultiSymbolExchange", &TwoNames<&C::SetMultiSymbolExchange>},
    {"ClearSymbolExchanges", &Call<&C::ClearSymbolExchanges>},
    {"SetHatOffset", &TwoNumbers<&C::SetHatOffset>},
    {"CompareSymbolBuilds", &CompareSymbolBuilds},
    {"IsSymbolOverridden", &IsSymbolOverridden},
    {"UsePointFiltering", &OneBoolean<&C::UsePointFiltering>},
    {"UseColourCube", &OneBoolean<&C::UseColourCube>},
    {"SetWorldSpaceAmbientLightPos", &ThreeNumbers<&C::SetWorldSpaceAmbientLightPos>},
    {"SetUILightParams", &FourNumbers<&C::SetUILightParams>},
    {"AnimateWhilePaused", &AnimateWhilePaused},
    {"GetHistoryData", &GetHistoryData},
    {"MakeFacingDirty", &Call<&C::RefreshNode>},
};
// Adding or removing a method means changing this number too, so an entry lost by accident stops
// the build.
static_assert(std::size(kMethods) == 103);

}  // namespace

// The span refers to the table without copying it, which holds because the table lives as long as
// the program.
std::span<const LuaBinderMethod<AnimStateLuaProxy>> AnimStateLuaProxy::Methods() { return kMethods; }
