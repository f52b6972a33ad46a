/*
 * Checks how LuaBinder exposes C++ classes to Lua scripts. Three small classes cover a plain bound
 * object, one that scripts can construct, and one whose object can go stale; each hands the binder
 * a table of methods. The fixture registers all three in a fresh script state before a test body
 * runs, since pushing an object needs its class's metatable. Tests then push heap objects as Lua
 * globals, run script checks on them, and look at static counters to see what happened on the C++
 * side.
 */
#include "simlib/luabinder.h"

#include <gtest/gtest.h>

#include <string>

#include "simlib/luatest.h"

namespace {

// Raised by the constructor and lowered by the destructor, so a test can tell a destroyed object
// from one that Lua merely dropped, and a double delete would show as a count too low.
int gWidgetsAlive = 0;

// A plain bound class with one member method and one plain function.
class Widget {
public:
    static constexpr const char* className = "Widget";
    static std::span<const LuaBinderMethod<Widget>> Methods();

    explicit Widget(int value) : mValue(value) { ++gWidgetsAlive; }
    ~Widget() { --gWidgetsAlive; }

    int mValue;
};

// Self arrives as a reference and is not on the Lua stack as argument 1, so w:Get(2) on a widget
// of 5 reads 2 at index 1 and returns 7; without an argument the default 0 gives 5.
int WidgetGet(Widget& self, lua_State* L) {
    // Argument 1 is the first argument after self.
    lua_pushnumber(L, self.mValue + luaL_optnumber(L, 1, 0));
    return 1;
}

int WidgetArgCount(lua_State* L) {
    lua_pushinteger(L, lua_gettop(L));
    return 1;
}

std::span<const LuaBinderMethod<Widget>> Widget::Methods() {
    // Static because the returned span only refers to the array. A plain function goes in the
    // third field with the member slot null. This table ends in an entry with a null name while
    // Gadget's has none, so both forms get registered.
    static const LuaBinderMethod<Widget> methods[] = {
        {"Get", &WidgetGet},
        {"ArgCount", nullptr, &WidgetArgCount},
        {nullptr},
    };
    return methods;
}

// A constructible class: Gadget(n) and Gadget.new(n).
class Gadget {
public:
    static constexpr const char* className = "Gadget";
    static std::span<const LuaBinderMethod<Gadget>> Methods() {
        static const LuaBinderMethod<Gadget> methods[] = {
            {"Value",
             [](Gadget& self, lua_State* L) {
                 lua_pushnumber(L, self.mValue);
                 return 1;
             }},
        };
        return methods;
    }
    // The number is read at index 1 for Gadget(6), Gadget.new(7) and Gadget:new(8) alike, so the
    // class table that the call and colon forms pass first must be gone by then.
    static Gadget* Construct(lua_State* L) { return new Gadget{luaL_checknumber(L, 1)}; }

    double mValue;
};

// A handle whose object can go away; each entry says what a stale call returns.
class Handle {
public:
    static constexpr const char* className = "Handle";
    // Shared by all handles, so clearing it makes an already pushed object stale without touching
    // the Lua value.
    static inline bool sAlive = true;
    static inline int sRuns = 0;
    static std::span<const LuaBinderMethod<Handle>> Methods() {
        static auto run = [](Handle&, lua_State* L) {
            ++sRuns;
            lua_pushliteral(L, "ran");
            return 1;
        };
        // "Nothing" leaves the last field at its default, which gives no results at all when
        // stale. The others name a result, and need the explicit nullptr for the plain function to
        // reach that field.
        static const LuaBinderMethod<Handle> methods[] = {
            {"Nothing", run},
            {"Nil", run, nullptr, LuaStaleResult::kNil},
            {"False", run, nullptr, LuaStaleResult::kFalse},
        };
        return methods;
    }
    bool IsValid() const { return sAlive; }
};

class LuaBinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter outlives a single test, so each one starts again from zero.
        gWidgetsAlive = 0;
        LuaBinder<Widget>::Register(L(), false);
        LuaBinder<Gadget>::Register(L(), true);
        LuaBinder<Handle>::Register(L(), false);
    }

    lua_State* L() { return mScript.L(); }
    // Hands the widget to Lua, whose collector deletes it unless the "do not trash" table holds
    // it. lua_setglobal pops the value, leaving the stack balanced.
    void PushGlobal(const char* name, Widget* widget) {
        LuaBinder<Widget>::Push(L(), widget);
        lua_setglobal(L(), name);
    }
    // Checks both the result of running the chunk and the failures its check functions recorded,
    // as either may be non-empty.
    void Run(const std::string& code) {
        EXPECT_EQ(mScript.Run(code), "");
        EXPECT_EQ(mScript.Failures(), "");
    }

    luatest::ScriptState mScript;
};

TEST_F(LuaBinderTest, MethodsReceiveTheirArgumentsFromIndexOne) {
    PushGlobal("w", new Widget(5));
    Run(R"lua(
        check_eq(w:Get(), 5, "no argument")
        check_eq(w:Get(2), 7, "first argument after self")
        check_eq(Widget.ArgCount(1, 2, 3), 3, "plain functions keep their arguments")
        check_eq(debug.getmetatable(w).__index, Widget, "index is the method table")
        check_eq(rawget(debug.getmetatable(w), "__eq"), nil, "no __eq")
        check_eq(rawget(debug.getmetatable(w), "__newindex"), nil, "no __newindex")
    )lua");
}

TEST_F(LuaBinderTest, SelfOfAnotherClassRaisesTheStandardArgumentError) {
    PushGlobal("w", new Widget(1));
    LuaBinder<Gadget>::Push(L(), new Gadget{2});
    lua_setglobal(L(), "g");
    Run(R"lua(
        check_error(function() local r = Widget.Get(g) return r end, "bad argument #1 to 'Get' (Widget expected, got userdata)", "other class")
        check_error(function() return w.Get({}) end, "Widget expected, got table", "table as self")
        check_error(function() return w.Get() end, "Widget expected, got no value", "no self")
        check_eq(g:Value(), 2, "own class still works")
    )lua");
}

// The metatables are reachable through the registry: their metamethods touch only userdata of
// their own class, and getmetatable shows the class name instead of the table.
TEST_F(LuaBinderTest, MetamethodsTouchOnlyTheirOwnClass) {
    PushGlobal("w", new Widget(1));
    LuaBinder<Gadget>::Push(L(), new Gadget{2});
    lua_setglobal(L(), "g");
    // The loop tries userdata without a metatable, with a fresh one, of another bound class and
    // from the standard library, then values that are not userdata.
    Run(R"lua(
        local meta = debug.getregistry().Widget
        check_eq(getmetatable(w), "Widget", "the metatable is hidden")
        check_error(function() setmetatable(w, {}) end, "table expected", "and cannot be replaced")
        for _, other in ipairs({newproxy(), newproxy(true), g, io.stdout, {}, 1, "text"}) do
            meta.__gc(other)
            check_error(function() return meta.__tostring(other) end, "Widget expected", "tostring of " .. type(other))
        end
        check_eq(g:Value(), 2, "the gadget survives the widget's collector")
        meta.__gc(w)
        meta.__gc(w)
        check_error(function() return w:Get() end, "Bad argument supplied.", "collected by hand")
    )lua");
    // One widget was made and __gc ran on it twice; a count of 0 rather than -1 shows that the
    // second run deleted nothing.
    EXPECT_EQ(gWidgetsAlive, 0);
}

TEST_F(LuaBinderTest, ToStringNamesTheClassAndTheObject) {
    Widget* widget = new Widget(1);
    PushGlobal("w", widget);
    char expected[64];
    // The address expected is that of the C++ object, not of the userdata that wraps it.
    std::snprintf(expected, sizeof(expected), "Widget (%p)", static_cast<void*>(widget));
    lua_getglobal(L(), "tostring");
    lua_getglobal(L(), "w");
    lua_call(L(), 1, 1);
    EXPECT_STREQ(lua_tostring(L(), -1), expected);
    lua_pop(L(), 1);
}

TEST_F(LuaBinderTest, CollectionDestroysTheObjectUnlessTheDoNotTrashTableHoldsIt) {
    PushGlobal("a", new Widget(1));
    Widget* kept = new Widget(2);
    PushGlobal("b", kept);
    ASSERT_EQ(gWidgetsAlive, 2);
    // The keys are weak so that the table does not keep b's userdata alive; with strong keys b
    // would not be collected and its case would go untested.
    Run(R"lua(
        local keep = setmetatable({}, {__mode = "k"})
        debug.getregistry().Widget["do not trash"] = keep
        keep[b] = true
        a, b = nil, nil
        collectgarbage("collect")
    )lua");
    EXPECT_EQ(gWidgetsAlive, 1);  // b's object is left to its native owner, a's is gone
    delete kept;
}

TEST_F(LuaBinderTest, RegisteringAgainKeepsTheMetatableAndReplacesTheMethodTable) {
    PushGlobal("w", new Widget(3));
    // Keeping the first table in a global stops it from being collected, so the later comparison
    // is between two live tables.
    Run("first_table = Widget; first_meta = debug.getmetatable(w)");
    LuaBinder<Widget>::Register(L(), false);
    PushGlobal("v", new Widget(4));
    Run(R"lua(
        check_eq(debug.getmetatable(v), first_meta, "same metatable")
        check_true(Widget ~= first_table, "a new global method table")
        check_eq(debug.getmetatable(v).__index, Widget, "the metatable serves the new table")
        check_eq(w:Get(), 3, "old values still dispatch")
    )lua");
}

TEST_F(LuaBinderTest, OnlyConstructibleClassesCanBeCalled) {
    Run(R"lua(
        check_eq(Gadget(6):Value(), 6, "calling the class")
        check_eq(Gadget.new(7):Value(), 7, "calling new")
        check_eq(Gadget:new(8):Value(), 8, "calling new as a method")
        check_error(function() return Widget(1) end, "attempt to call", "Widget has no __call")
        check_eq(Widget.new, nil, "no new")
    )lua");
}

TEST_F(LuaBinderTest, PushWithoutRegistrationRaisesMissingMetatable) {
    luatest::ScriptState bare;
    // Push raises a Lua error here, so it runs inside a C function under lua_pcall; outside a
    // protected call the error would end in Lua's panic handler. The separate state is needed
    // because the fixture's already has Widget registered.
    lua_pushcfunction(bare.L(), [](lua_State* L) -> int {
        LuaBinder<Widget>::Push(L, nullptr);
        return 1;
    });
    ASSERT_NE(lua_pcall(bare.L(), 0, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(bare.L(), -1), "Widget missing metatable");
    lua_pop(bare.L(), 1);
}

TEST_F(LuaBinderTest, StaleHandlesSkipTheMethodAndReturnTheEntrysStaleResult) {
    LuaBinder<Handle>::Push(L(), new Handle);
    lua_setglobal(L(), "h");
    Handle::sRuns = 0;
    Handle::sAlive = true;
    Run(R"lua(check_eq(h:Nothing(), "ran", "live"))lua");
    Handle::sAlive = false;
    Run(R"lua(
        check_eq(select("#", h:Nothing()), 0, "no results")
        check_eq(select("#", h:Nil()), 1, "one nil")
        check_eq(h:Nil(), nil, "nil")
        check_eq(h:False(), false, "false")
    )lua");
    // The one live call counted; the four stale calls returned their results without entering the
    // method.
    EXPECT_EQ(Handle::sRuns, 1);
    Handle::sAlive = true;
}

}  // namespace
