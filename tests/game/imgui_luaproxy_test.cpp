// TheRawImgui in a headless library frame: draw-list contents by selector, paths, the custom
// area, argument forms and defaults, script errors in place of the library's assertions, recovery
// after an error mid-frame, and the fuzzy matcher's scores.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "game/developerui.h"
#include "game/imgui_curveeditor.h"
#include "game/imgui_luaproxy.h"
#include "platform/windowmessage.h"
#include "simlib/processsettings.h"
#include "support/lua_eval.h"
#include "support/test_support.h"

namespace {

using testsupport::LuaEval;

// Gives each test its own Lua state with TheRawImgui registered and an open 800x600 frame in which
// the window 'fixture' is current. Tests mix script calls through Run with direct reads of the
// library's state, which works because both act on the same current frame. A test that needs its
// own window first ends the fixture one or the whole frame.
class RawImguiTest : public ::testing::Test {
protected:
    // The order matters: the methods have to be registered before the first Run, and the frame has
    // to be open before the window calls, since drawing and window methods raise an error outside
    // a frame.
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        // The null pointer means there is no game object, so the atlas image calls in the tests
        // have no picture to draw.
        ImguiLuaProxy::RegisterLuaGlobal(L, nullptr);
        ui.BeginFrame(800, 600, 1.0f / 60.0f);
        // A window at a known place to draw in.
        Run("TheRawImgui:SetNextWindowPos(100, 50) TheRawImgui:SetNextWindowSize(300, 200) "
            "TheRawImgui:Begin('fixture')");
    }
    void TearDown() override {
        // A test may have ended the frame itself, so it is ended here only when still open. A
        // window the test left open is closed along with the frame.
        if (DeveloperUi::IsFrameOpen()) ui.EndFrame();
        lua_close(L);
    }
    // Runs a chunk; its error text, or "" when it ran.
    std::string Run(const std::string& chunk) {
        // Globals set by one chunk stay in the state for the next, which the tests use to carry
        // results such as changed or colour from one Run to another.
        if (luaL_dostring(L, chunk.c_str()) == 0) return "";
        // The message is copied before the pop, because Lua guarantees the pointer only while the
        // value is on the stack.
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    // The list belongs to whichever window is current, so a test has to read it before it ends
    // that window.
    ImDrawList* WindowList() { return ImGui::GetWindowDrawList(); }
    size_t Vertices(ImDrawList* list) { return static_cast<size_t>(list->VtxBuffer.Size); }

    DeveloperUi ui;
    lua_State* L = nullptr;
};

// The same vertical line at x = 10 goes to each selector. Selector 0 counts from the window's
// corner, which the fixture puts at x = 100, so the line lands at 100 + 10 = 110. The others take
// screen coordinates and land at 10, although selector 1 draws into the same window list as
// selector 0.
TEST_F(RawImguiTest, SelectorsChooseTheListAndTheOrigin) {
    ImDrawList* window = WindowList();
    ImDrawList* foreground = ImGui::GetForegroundDrawList();
    ImDrawList* background = ImGui::GetBackgroundDrawList();
    struct Case {
        int selector;
        ImDrawList* list;
        float x;  // where the line's first vertex lands
    } cases[] = {{0, window, 110}, {1, window, 10}, {2, foreground, 10}, {3, background, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        // The count before the call marks where this case's vertices start. The window's list
        // already holds the window's own drawing, and the first two cases share that list.
        const size_t before = Vertices(c.list);
        ASSERT_EQ(Run("TheRawImgui:DrawLine(" + std::to_string(c.selector) + ", 10, 20, 10, 80, {1, 0, 0})"), "");
        ASSERT_EQ(Vertices(c.list), before + 4) << "one anti-aliased line";
        // The line is vertical, so its leftmost vertex lies at the line's x less half its width
        // and fringe, hence the tolerance of 1.5 pixels.
        float minX = 1e9f;
        for (size_t i = before; i < Vertices(c.list); ++i) minX = std::min(minX, c.list->VtxBuffer[static_cast<int>(i)].pos.x);
        EXPECT_NEAR(minX, c.x, 1.5f) << "with the anti-aliased fringe";
        EXPECT_EQ(c.list->VtxBuffer[static_cast<int>(before)].col, IM_COL32(255, 0, 0, 255)) << "alpha defaults to 1";
    }
    // Any other selector draws nothing and raises nothing.
    const size_t before = Vertices(window) + Vertices(foreground) + Vertices(background);
    // Both sides of the valid range are tried, and the vertex counts of all three lists are summed
    // so that a stray draw into whichever of them would show.
    EXPECT_EQ(Run("TheRawImgui:DrawLine(4, 0, 0, 5, 5, {1, 1, 1}) TheRawImgui:DrawRect(-1, 0, 0, 5, 5, {1, 1, 1})"), "");
    EXPECT_EQ(Vertices(window) + Vertices(foreground) + Vertices(background), before);
}

// Each entry is read on its own: an unusable red, green or blue counts as 0 and an unusable alpha
// as 1. In {nil, true, 1, false} only the blue is a number, which gives opaque blue. Channels
// round to the nearest step: 0.25 * 255 = 63.75 becomes 64, and 0.5 * 255 = 127.5 becomes 128.
TEST_F(RawImguiTest, ColourTablesReadNumbersAndNumericTexts) {
    ImDrawList* window = WindowList();
    const struct Case {
        const char* table;
        ImU32 colour;
    } cases[] = {
        {"{1, 0, 0}", IM_COL32(255, 0, 0, 255)},
        {"{0, 0, 1, 0.25}", IM_COL32(0, 0, 255, 64)},
        {"{'1', 0.5, 'x', 'y'}", IM_COL32(255, 128, 0, 255)},  // a text that is no number: missing
        {"{2, -1, 0, '0.5'}", IM_COL32(255, 0, 0, 128)},       // clamped to 0..1
        {"{nil, true, 1, false}", IM_COL32(0, 0, 255, 255)},
        {"{}", IM_COL32(0, 0, 0, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const int before = window->VtxBuffer.Size;
        ASSERT_EQ(Run(std::string("TheRawImgui:DrawLine(1, 10, 20, 10, 80, ") + c.table + ")"), "");
        // Stops the test if nothing was drawn, since the next line reads the vertex at the old end
        // of the buffer.
        ASSERT_GT(window->VtxBuffer.Size, before);
        EXPECT_EQ(window->VtxBuffer[before].col, c.colour);
    }
    // Bad entries inside a table fall back to defaults, but a value that is no table at all raises
    // an error.
    EXPECT_NE(Run("TheRawImgui:DrawLine(1, 10, 20, 10, 80, 5)").find("table expected for color"), std::string::npos);
}

// Vertex counts stand in for segment counts, as an anti-aliased filled shape has two vertices per
// point: the default 12 segments give 24 vertices, and an explicit 6 give 12. The path methods add
// to a path kept in the draw list, so it lasts from one Run to the next until it is cleared or
// stroked.
TEST_F(RawImguiTest, SegmentDefaultsAndPaths) {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    // A filled circle of 12 segments: a centre-less fan of 12 points, anti-aliased (two rings).
    size_t before = Vertices(list);
    ASSERT_EQ(Run("TheRawImgui:DrawCircleFilled(2, 50, 50, 20, {1, 1, 1})"), "");
    EXPECT_EQ(Vertices(list) - before, 24u);
    before = Vertices(list);
    ASSERT_EQ(Run("TheRawImgui:DrawCircleFilled(2, 50, 50, 20, {1, 1, 1}, 6)"), "");
    EXPECT_EQ(Vertices(list) - before, 12u);

    // PathArcTo's default is 10 segments: 11 points.
    ASSERT_EQ(Run("TheRawImgui:PathArcTo(2, 50, 50, 20, 0, 3)"), "");
    EXPECT_EQ(list->_Path.Size, 11);
    // Without this clear the 11 arc points would still be in the path, and the three points added
    // below would make 14.
    ASSERT_EQ(Run("TheRawImgui:PathClear(2)"), "");
    EXPECT_EQ(list->_Path.Size, 0);

    // Three points stroked open; the path is empty after, and a second stroke draws nothing.
    ASSERT_EQ(Run("for _, p in ipairs({{0, 0}, {10, 0}, {10, 10}}) do TheRawImgui:PathLineTo(2, p[1], p[2]) end"), "");
    EXPECT_EQ(list->_Path.Size, 3);
    before = Vertices(list);
    ASSERT_EQ(Run("TheRawImgui:PathStroke(2, {1, 1, 1})"), "");
    EXPECT_GT(Vertices(list), before);
    EXPECT_EQ(list->_Path.Size, 0);
    before = Vertices(list);
    ASSERT_EQ(Run("TheRawImgui:PathStroke(2, {1, 1, 1})"), "");
    EXPECT_EQ(Vertices(list), before);

    // A point list with a missing last y reads it as 0.
    before = Vertices(list);
    // Five numbers make three points, (0, 0), (10, 0) and (10, 0), the last y being filled in.
    // Three points at two vertices each give the 6 expected.
    ASSERT_EQ(Run("TheRawImgui:DrawConvexPolyFilled(2, {0, 0, 10, 0, 10}, {1, 1, 1})"), "");
    EXPECT_EQ(Vertices(list) - before, 6u) << "three points, anti-aliased";
}

// The custom mouse position is relative to the layout cursor. With the mouse at the screen's
// origin it is therefore the negated cursor position.
TEST_F(RawImguiTest, TheCustomArea) {
    ImGui::GetIO().MousePos = ImVec2(0, 0);
    // Both positions are taken before the script runs, because the custom area moves the cursor.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const ImVec2 local = ImGui::GetCursorPos();
    ASSERT_EQ(Run("x, y = TheRawImgui:GetCustomMousePos() TheRawImgui:BeginCustom(120, 40)"), "");
    EXPECT_EQ(LuaEval(L, "x == -" + std::to_string(cursor.x) + " and y == -" + std::to_string(cursor.y)), "true");
    ASSERT_EQ(Run("TheRawImgui:EndCustom()"), "");
    // The cursor moves by exactly the area's size on both axes, with no item spacing added and no
    // return to the start of the line.
    EXPECT_FLOAT_EQ(ImGui::GetCursorPos().x, local.x + 120);
    EXPECT_FLOAT_EQ(ImGui::GetCursorPos().y, local.y + 40);
}

// Each call either runs or fails with a message naming what was wrong. In the DragFloat2 and
// DragFloat3 cases the speed is larger than the whole range, 0.5 against 0 to 0.2 and 2 against 0
// to 1, and the answer is a reminder of the argument order. The call written with a dot passes 5
// where the object belongs.
TEST_F(RawImguiTest, ArgumentFormsAndTheirErrors) {
    struct Case {
        const char* call;
        const char* error;  // a fragment, or "" for none
    } cases[] = {
        {"TheRawImgui:DrawLine(1, 0, 0, 1, 1, 5)", "table expected for color"},
        {"TheRawImgui:AtlasImage('a', 'b', 4, 4, 'red')", "table or nil expected for color"},
        {"TheRawImgui:AtlasImage('a', 'b', 4, 4, nil, {1, 1})", ""},
        {"TheRawImgui:DrawPolyline(1, 'points', {1, 1, 1})", "table expected"},
        {"TheRawImgui:Begin('w', 1)", "boolean expected"},
        {"TheRawImgui:DragFloat('d', 1, 0.5)", "Arguments order: DragFloat(label, value, speed, minv, maxv, fmt)"},
        {"TheRawImgui:DragFloat('d', 1, -1, 0, 5)", "'speed' should be 0 for default or positive to set speed."},
        {"TheRawImgui:DragFloat2('d', 1, 2, 0.5, 0, 0.2)", "Arguments order: DragFloat2(label, x, y, speed, minv, maxv)"},
        {"TheRawImgui:DragFloat3('d', 1, 2, 3, 2, 0, 1)", "Arguments order: DragFloat3(label, x, y, z, speed, minv, maxv)"},
        {"TheRawImgui:DragFloat('d', 1)", ""},
        {"TheRawImgui.Text(5, 'x')", "Bad argument supplied."},
        {"TheRawImgui:InputTextWithHint('t', nil, 'x', 0, 7)", "function expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Only a fragment is looked for, as Lua may put the chunk's name and line in front of the
        // message.
        const std::string error = Run(c.call);
        if (*c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        else
            EXPECT_EQ(error, "");
    }
    // Without a game object an atlas image draws nothing and an image button is not pressed.
    EXPECT_EQ(LuaEval(L, "TheRawImgui:ImageButton('images/ui.xml', 'a.tex', 8, 8)"), "false");
}

// LuaEval gives several results joined by commas, so "false,2" is a flag and then a value. Item
// indices are 1-based for scripts: the list box hands back the 2 it was given, while a closed
// combo gives 0 for no item even though 2 was passed.
TEST_F(RawImguiTest, WidgetResultsAndDefaults) {
    EXPECT_EQ(LuaEval(L, "TheRawImgui:ListBox('l', {})"), "nil") << "nothing drawn, nothing returned";
    EXPECT_EQ(LuaEval(L, "TheRawImgui:ListBox('l', {'a', 'b'}, 2)"), "false,2");
    EXPECT_EQ(LuaEval(L, "TheRawImgui:Button('b', 0, 0, true)"), "nil") << "a disabled button returns nothing";
    EXPECT_EQ(LuaEval(L, "TheRawImgui:Button('b')"), "false");
    EXPECT_EQ(LuaEval(L, "TheRawImgui:Checkbox('c', 1)"), "false,true") << "Lua truth";
    EXPECT_EQ(LuaEval(L, "TheRawImgui:Combo('k', 2, nil, {'x', 'y', 'z'})"), "false,0") << "closed: no current item";
    EXPECT_EQ(LuaEval(L, "TheRawImgui:InputTextWithHint('t', 'hint', 'abc', 32)"), "false,abc")
        << "EnterReturnsTrue returns the text every frame";
    // Without the flag, unchanged text yields the flag alone and no second result.
    EXPECT_EQ(LuaEval(L, "TheRawImgui:InputTextWithHint('u', 'hint', 'abc')"), "false");
    EXPECT_EQ(LuaEval(L, "TheRawImgui:IsImguiEnabled()"), IsThreadedRendererEnabled() ? "false" : "true");
    // Compared inside Lua, so the way a large number is printed does not matter. The call without
    // an alpha has to equal the one with a factor of 1.
    EXPECT_EQ(LuaEval(L, "TheRawImgui:GetColorU32(0) == " + std::to_string(ImGui::GetColorU32(0, 1.0f))), "true");
    EXPECT_EQ(ImguiLuaProxy::BindingCount(), 191u) << "PathRect twice";
    std::set<std::string> names;
    // The set keeps one entry per name, so the name bound twice makes the 191 bindings 190 names.
    // Adding a binding changes both expected counts.
    for (const auto& method : ImguiLuaProxy::Methods()) names.insert(method.name);
    EXPECT_EQ(names.size(), 190u);
}

TEST_F(RawImguiTest, MisuseIsAScriptErrorNotAnAbort) {
    // The calls run one after another in the same window, so their order counts. The last leaves
    // the ID 'x' pushed and the window open; were it earlier, a plain PopID() after it would
    // succeed instead of raising an error.
    const char* misuse[] = {
        "TheRawImgui:PopID()",
        "TheRawImgui:TreePop()",
        "TheRawImgui:EndGroup()",
        "TheRawImgui:EndPopup()",
        "TheRawImgui:EndChild()",
        "TheRawImgui:PopStyleColor()",
        "TheRawImgui:PopStyleVar(2)",
        "TheRawImgui:PopItemWidth()",
        "TheRawImgui:PopClipRect()",
        "TheRawImgui:PushClipRect(0, 0, 5, 5) TheRawImgui:PopClipRect() TheRawImgui:PopClipRect()",
        "TheRawImgui:PopDrawClipRect(2)",
        "TheRawImgui:EndMenuBar()",
        "TheRawImgui:SetWindowFontScale(0)",
        "TheRawImgui:Begin('')",
        "TheRawImgui:PushID('x') TheRawImgui:End()",
    };
    for (const char* call : misuse) {
        SCOPED_TRACE(call);
        EXPECT_NE(Run(call), "");
    }
    // Takes off the ID left by the last misuse case. The refused End() did not close the window,
    // so the same call works now.
    ASSERT_EQ(Run("TheRawImgui:PopID() TheRawImgui:End()"), "") << "the fixture window ends once balanced";
    EXPECT_NE(Run("TheRawImgui:End()"), "") << "no window left to end";

    // Outside a frame every method is an error.
    ui.EndFrame();
    EXPECT_NE(Run("TheRawImgui:Text('x')").find("no developer UI frame"), std::string::npos);
    // IsImguiEnabled is the exception: it answers without a frame, so a script can ask before it
    // draws.
    EXPECT_EQ(Run("TheRawImgui:IsImguiEnabled()"), "");
}

TEST_F(RawImguiTest, RecoveryAfterAnErrorMidFrame) {
    // The chunk leaves a colour, an ID, a group, a tree node and a style variable open at once, so
    // the clean-up has to unwind several kinds of stack, nested in one another.
    const std::string error = Run(
        "TheRawImgui:PushStyleColor(0, {1, 0, 0}) TheRawImgui:PushID('a') TheRawImgui:BeginGroup() "
        "TheRawImgui:TreeNode('n', 32) TheRawImgui:PushStyleVar(0, 0.5) error('half built')");
    EXPECT_NE(error.find("half built"), std::string::npos);
    // End() refuses a window with something still pushed, so its success shows that the clean-up
    // emptied the stacks but left the window itself open.
    ASSERT_EQ(Run("TheRawImgui:EmergencyCleanUpStackForError() TheRawImgui:End()"), "");
    EXPECT_NE(ui.EndFrame(), nullptr);

    // A frame left with a window open is closed at its end, and the next frame is clean.
    ui.BeginFrame(800, 600, 1.0f / 60.0f);
    // This time no clean-up is called: both the window and the pushed ID are left for EndFrame to
    // deal with.
    ASSERT_EQ(Run("TheRawImgui:Begin('left open') TheRawImgui:PushID(3)"), "");
    testsupport::LogCapture log;
    EXPECT_NE(ui.EndFrame(), nullptr);
    ui.BeginFrame(800, 600, 1.0f / 60.0f);
    EXPECT_EQ(Run("TheRawImgui:Begin('again') TheRawImgui:Text('fine') TheRawImgui:End()"), "");
}

// The pattern's letters must occur in order but not side by side, and case is ignored: "cw" finds
// the C and the W of "ComboWithFilter". An empty pattern matches nothing. These exact scores are
// pinned, so a change to the scoring has to update them.
TEST(FuzzyMatch, Scores) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matched;
        int score;
    } cases[] = {
        {"cw", "ComboWithFilter", true, 132},
        {"ab", "xab", true, 109},
        {"zz", "ComboWithFilter", false, 0},
        {"", "abc", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int score = 0;
        EXPECT_EQ(FuzzyMatch(c.pattern, c.text, score), c.matched);
        // The score is checked only for a match; the 0 in the other rows is a filler.
        if (c.matched) { EXPECT_EQ(score, c.score); }
    }
}

}  // namespace

namespace {

// Points worked out by hand: kind 1 squares x, so 0.25 gives 0.0625, and kind 3 gives 2 * 0.25 *
// 0.25 = 0.125 in its first half and the mirrored 1 - 0.125 = 0.875 at 0.75. Kinds 38 and -1 give
// x back unchanged, so an index outside the curves still has a defined result.
TEST(EvaluateEasing, Goldens) {
    struct Case {
        int kind;
        double x;
        double y;
    } cases[] = {
        {0, 0.3, 0.3},        {1, 0.25, 0.0625},    {1, 0.75, 0.5625},  {2, 0.5, 0.75},      {3, 0.25, 0.125},
        {3, 0.75, 0.875},     {5, 0.5, 0.875},      {8, 0.5, 0.9375},   {14, 1.0, 1.0},      {16, 0.0, 0.0},
        {17, 1.0, 1.0},       {18, 0.5, 0.5},       {29, 1.0, 1.0},     {29, 0.0, 0.0},      {32, 0.5, 0.5},
        {33, 0.5, 0.5},       {37, 0.5, 0.5},       {38, 0.4, 0.4},     {-1, 0.4, 0.4},      {28, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_NEAR(EvaluateEasing(c.kind, c.x), c.y, 1e-9);
    }
    // The back curves overshoot below 0 on their way in.
    EXPECT_LT(EvaluateEasing(25, 0.3), 0.0);
}

// Adds nothing to the fixture; it only groups the curve editor's tests under their own name.
class CurveEditorTest : public RawImguiTest {};

// The points are a flat table of x, y pairs, so full[7] and full[8] are the fourth point. The
// first part checks that drawing alone reports no change; the second presses the mouse near the
// last point and checks what is written back.
TEST_F(CurveEditorTest, StartsFromTheLineAndDragsAFullArray) {
    ASSERT_EQ(Run("pts = {-1, 0, 0.5, 0.5, 0.7, 0.2, 0.9, 0.9} changed = TheRawImgui:CurveEditor('c', pts, 200, 100)"), "");
    EXPECT_EQ(LuaEval(L, "changed"), "false");
    // The line (0, 0)-(1, 1) with the end marker at point 2 is what the widget drew; the table is
    // written back only on a change.
    ASSERT_TRUE(ui.EndFrame());

    // A full array (every x in use) pressed near its last point: the right-neighbour test stays
    // inside the array.
    ui.BeginFrame(800, 600, 1.0f / 60.0f);
    ASSERT_EQ(Run("TheRawImgui:SetNextWindowPos(0, 0) TheRawImgui:SetNextWindowSize(400, 300) TheRawImgui:Begin('w')"), "");
    // This frame draws no editor. It only shows where the window's content starts, which is where
    // the editor will be placed in the next frame.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The mouse is put at 196 of 200 pixels across and at half height, close to the last point's x
    // of 1 and level with a curve value of 0.5.
    ImGui::GetIO().MousePos = ImVec2(at.x + 200 * 0.98f, at.y + 100 * 0.5f);
    ImGui::GetIO().MouseDown[0] = true;
    ui.EndFrame();
    // The input was set before this call because the library turns a held button into a press when
    // a new frame begins.
    ui.BeginFrame(800, 600, 1.0f / 60.0f);
    ASSERT_EQ(Run("TheRawImgui:SetNextWindowPos(0, 0) TheRawImgui:SetNextWindowSize(400, 300) TheRawImgui:Begin('w') "
                  "full = {0, 0, 0.3, 0.1, 0.6, 0.4, 1, 1} changed = TheRawImgui:CurveEditor('c', full, 200, 100)"),
              "");
    EXPECT_EQ(LuaEval(L, "changed"), "true");
    EXPECT_EQ(LuaEval(L, "full[1], full[7]"), "0,1") << "the ends snap to 0 and 1";
    EXPECT_EQ(LuaEval(L, "math.abs(full[8] - 0.5) < 0.02"), "true") << "the last point follows the mouse";
    // Released so that no held button stays behind in the library's input state.
    ImGui::GetIO().MouseDown[0] = false;
}

// The text at the end of a draw list, read back from its glyph quads (blanks draw none).
std::string TrailingText(const ImDrawList& list) {
    // A glyph is recognised by the texture coordinates of its top left corner. Exact comparison of
    // the floats works because the library copies them unchanged into the quad of an unclipped
    // glyph.
    std::map<std::pair<float, float>, char> glyphs;
    for (const ImFontGlyph& glyph : ImGui::GetFont()->Glyphs)
        if (glyph.Visible) glyphs[{glyph.U0, glyph.V0}] = static_cast<char>(glyph.Codepoint);
    std::string text;
    // Walks back one quad of four vertices at a time and stops at the first whose corner belongs
    // to no glyph, such as a filled shape. As blanks leave no quad, "Quad in" would be read as
    // "Quadin".
    for (int v = list.VtxBuffer.Size - 4; v >= 0; v -= 4) {
        const auto found = glyphs.find({list.VtxBuffer[v].uv.x, list.VtxBuffer[v].uv.y});
        if (found == glyphs.end()) break;
        text.insert(text.begin(), found->second);
    }
    return text;
}

// The caption is the editor's last drawing: with the mouse at the centre, the label and the
// position in curve units, built in 128 bytes.
TEST_F(CurveEditorTest, TheHoverCaptionGivesTheMouseInCurveUnitsAndIsCut) {
    // Closes the fixture's window, so that each case starts with no window of the script's open.
    ASSERT_EQ(Run("TheRawImgui:End()"), "");
    // A label of 120 bytes leaves room for 7 of the position's.
    const std::string longLabel(120, 'x');
    const std::pair<std::string, std::string> cases[] = {{"a", "a(0.500000,0.500000)"}, {longLabel, longLabel + "(0.500"}};
    for (const auto& [label, caption] : cases) {
        SCOPED_TRACE(label.size());
        // The table is made anew in every frame with -1 as its first x, so the editor starts from
        // its default line each time.
        const std::string frame = "TheRawImgui:SetNextWindowPos(0, 0) TheRawImgui:SetNextWindowSize(1300, 300) "
                                  "TheRawImgui:Begin('w') pts = {-1, 0, 0, 0, 0, 0} TheRawImgui:CurveEditor('" + label +
                                  "', pts, 1200, 100)";
        ui.EndFrame();
        ui.BeginFrame(1400, 600, 1.0f / 60.0f);
        ASSERT_EQ(Run("TheRawImgui:SetNextWindowPos(0, 0) TheRawImgui:SetNextWindowSize(1300, 300) "
                      "TheRawImgui:Begin('w')"),
                  "");
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // 600 of 1200 pixels across and 50 of 100 down is the centre, 0.5 on both axes.
        ImGui::GetIO().MousePos = ImVec2(at.x + 600, at.y + 50);
        ASSERT_EQ(Run("TheRawImgui:End()"), "");
        // Once to become the hovered window.
        for (int pass = 0; pass < 2; ++pass) {
            ui.EndFrame();
            ui.BeginFrame(1400, 600, 1.0f / 60.0f);
            ASSERT_EQ(Run(frame), "");
            // The window is ended after the first pass only. After the second it stays open, so
            // that WindowList() below still returns its list.
            if (pass == 0) { ASSERT_EQ(Run("TheRawImgui:End()"), ""); }
        }
        // The preset combo's value and label come before it.
        const std::string drawn = TrailingText(*WindowList());
        // Only the end of the text is compared. The size test comes first because the subtraction
        // would wrap round if the text were shorter than the caption.
        EXPECT_TRUE(drawn.size() > caption.size() && drawn.compare(drawn.size() - caption.size(), caption.size(), caption) == 0)
            << drawn;
        ASSERT_EQ(Run("TheRawImgui:End()"), "");
    }
}

// Pins both ends of the table and one entry between. "Quad in" is at index 2, while the easing
// that squares x is kind 1: index 0 is "Custom", which shifts the names by one.
TEST(CurveEditorPresets, ThirtyNineNames) {
    EXPECT_STREQ(kCurvePresets[0], "Custom");
    EXPECT_STREQ(kCurvePresets[2], "Quad in");
    EXPECT_STREQ(kCurvePresets[38], "Swing");
}

}  // namespace

namespace {

// Drives the colour picker with a simulated mouse, one whole frame per step. The selector's result
// goes back into the global colour after every frame, as a script that keeps its colour would do,
// so a drag or a cancel shows in the next frame's input.
class ColorSelectorTest : public RawImguiTest {
protected:
    // One frame of the selector in a window; the colour it returns.
    std::string Frame(ImVec2 mouse, bool down) {
        if (DeveloperUi::IsFrameOpen()) ui.EndFrame();
        // Mouse state is set between the frames, as the library evaluates it when the next one
        // begins.
        ImGui::GetIO().MousePos = mouse;
        ImGui::GetIO().MouseDown[0] = down;
        ui.BeginFrame(800, 600, 1.0f / 60.0f);
        const std::string result = LuaEval(
            L, "(function() TheRawImgui:SetNextWindowPos(0, 0) TheRawImgui:SetNextWindowSize(300, 100) "
               "TheRawImgui:Begin('w') local r, g, b, a = TheRawImgui:ColorSelector('c', colour) TheRawImgui:End() "
               "colour = {r, g, b, a} return string.format('%.3f %.3f %.3f %.3f', r, g, b, a) end)()");
        // Read while the frame is still open, after the widgets were drawn, so it names the item
        // under the mouse in this very frame.
        hovered = ImGui::GetCurrentContext()->HoveredId;
        return result;
    }
    // A click: pressed in one frame, released in the next.
    std::string Click(ImVec2 at) {
        Frame(at, true);
        return Frame(at, false);
    }
    // Where the picker window's item of that name is: the mouse walked over the window until the
    // library reports the item hovered.
    bool Find(const char* name, float step, float fromY, ImVec2& found) {
        // The window sizes itself to its contents over its first frames.
        for (int settle = 0; settle < 2; ++settle) Frame(ImVec2(-100, -100), false);
        // The picker's window carries the selector's label as its name. It does not exist before
        // the picker has first been opened, hence the null test.
        ImGuiWindow* picker = ImGui::FindWindowByName("c");
        if (!picker) return false;
        // The ID is computed from the window's own seed, so this finds items placed directly in
        // the window and not those under a further pushed ID.
        const ImGuiID id = picker->GetID(name);
        const ImVec2 from = picker->Pos, size = picker->Size;
        // The step has to be smaller than the item in both directions, or the grid can pass over
        // it. fromY skips the upper part of the window, which saves frames, since each probe costs
        // one.
        for (float y = std::max(from.y, fromY); y < from.y + size.y; y += step)
            for (float x = from.x; x < from.x + size.x; x += step) {
                Frame(ImVec2(x, y), false);
                if (hovered == id) {
                    found = ImVec2(x, y);
                    return true;
                }
            }
        return false;
    }

    // The item hovered in the last Frame, or 0 for none; Find compares it with the ID it looks
    // for.
    ImGuiID hovered = 0;
};

TEST_F(ColorSelectorTest, CancelRestoresTheColourOfThePressAfterADrag) {
    // The fixture's window is ended first, because Frame opens and ends a window of its own.
    ASSERT_EQ(Run("TheRawImgui:End() colour = {0.2, 0.4, 0.6, 1}"), "");
    // One frame has to run before the next line, so that the window 'w' exists and has a content
    // position.
    Frame(ImVec2(-100, -100), false);
    // The swatch sits where the window's content starts.
    const ImVec2 swatch = ImGui::FindWindowByName("w")->DC.CursorStartPos;
    EXPECT_EQ(Click(ImVec2(swatch.x + 10, swatch.y + 10)), "0.200 0.400 0.600 1.000");
    ImVec2 square, cancel;
    ASSERT_TRUE(Find("##SaturationArea", 16, 0, square)) << "the picker opened";
    // Dragged to the square's far corner and beyond: saturation 1, value 0, i.e. black.
    Frame(square, true);
    // The mouse leaves the square with the button still down. The position is clamped to the
    // corner, where the value is 0 and the result is black whatever the hue.
    Frame(ImVec2(square.x + 200, square.y + 200), true);
    EXPECT_EQ(Frame(ImVec2(square.x + 200, square.y + 200), false), "0.000 0.000 0.000 1.000");
    // The search starts 100 pixels below the point found in the square and moves the mouse with
    // the button up, so it does not change the colour.
    ASSERT_TRUE(Find("Cancel", 6, square.y + 100, cancel));
    // The colour that comes back is the one from before the picker was opened, not the black of
    // the drag.
    EXPECT_EQ(Click(cancel), "0.200 0.400 0.600 1.000");
    EXPECT_EQ(ImGui::FindWindowByName("c")->Active, true) << "the frame of the press still drew it";
    Frame(ImVec2(-100, -100), false);
    EXPECT_FALSE(ImGui::FindWindowByName("c")->Active) << "closed";
}

// Drives PopupCombo by keyboard, one frame per call. The index it returns is stored in the global
// current and passed in again in the next frame, so each expected result depends on the frames
// before it.
class FilteredComboTest : public RawImguiTest {
protected:
    // One frame with the keys held; returns what PopupCombo returned.
    std::string Frame(bool openNow, std::initializer_list<int> keys, int forced = 0) {
        if (forced) Run("current = " + std::to_string(forced));
        if (DeveloperUi::IsFrameOpen()) ui.EndFrame();
        // Keys that are not listed count as released. To press the same key twice, a test needs a
        // frame without it in between, or the second press is only a held key.
        for (bool& down : ImGui::GetIO().KeysDown) down = false;
        for (int key : keys) ImGui::GetIO().KeysDown[key] = true;
        ui.BeginFrame(800, 600, 1.0f / 60.0f);
        return LuaEval(L, std::string("(function() TheRawImgui:Begin('w') local a, b = TheRawImgui:PopupCombo(") +
                              (openNow ? "true" : "false") +
                              ", 'pick', current, nil, {'alpha', 'beta', 'gamma'}) TheRawImgui:End() "
                              "current = b return a, b end)()");
    }
};

TEST_F(FilteredComboTest, KeysMoveTheFocusEnterChoosesEscapeCloses) {
    ASSERT_EQ(Run("TheRawImgui:End() current = 1"), "");
    // Until the popup shows its index reads -1 (0 to the script). The keyboard focus is the
    // process's: Up until it sits on the first item.
    EXPECT_EQ(Frame(true, {}), "false,0");
    // Tries Up at most four times, with a frame of released keys after each miss so that the next
    // Up counts as a new press. The loop ends as soon as the first item is reported.
    int frames = 0;
    while (Frame(false, {38}) != "false,1" && ++frames < 4) Frame(false, {});
    ASSERT_LT(frames, 4) << "the popup shows";
    EXPECT_EQ(Frame(false, {}), "false,1") << "the caller's index follows the focus";
    EXPECT_EQ(Frame(false, {40}), "false,2") << "Down";
    EXPECT_EQ(Frame(false, {}), "false,2");
    EXPECT_EQ(Frame(false, {40}), "false,3");
    EXPECT_EQ(Frame(false, {}), "false,3");
    // The list does not wrap round: Down on item 3 of 3 gives 3 again.
    EXPECT_EQ(Frame(false, {40}), "false,3") << "the last item stays focused";
    EXPECT_EQ(Frame(false, {38}), "false,2") << "Up";
    EXPECT_EQ(Frame(false, {13}), "true,2") << "Enter chooses";
    EXPECT_EQ(Frame(false, {}), "false,0") << "closed: no current item";

    // Opened a second time to test the other way out. The focus has to be brought back to the
    // first item, since it may still be where the first round left it.
    Frame(true, {});
    frames = 0;
    while (Frame(false, {38}) != "false,1" && ++frames < 4) Frame(false, {});
    ASSERT_LT(frames, 4);
    // The flag stays false, which is how a caller tells this from a choice made with Enter.
    EXPECT_EQ(Frame(false, {27}), "false,1") << "Escape closes without a change";
    EXPECT_EQ(Frame(false, {}), "false,0");
}

}  // namespace

namespace {

// Sends messages straight to a DeveloperUi without opening a frame, then reads what they left in
// the library's input state.
TEST(DeveloperUiMessages, WindowMessagesReachTheLibrary) {
    DeveloperUi ui;
    WindowMessage move;
    move.kind = WindowMessage::MouseMove;
    move.x = 40;
    move.y = 30;
    ui.OnWindowMessage(move);
    // Copied from the move, so the press happens at the same point, 40, 30.
    WindowMessage press = move;
    press.kind = WindowMessage::MouseButtonDown;
    press.button = WindowMessage::Right;
    ui.OnWindowMessage(press);
    WindowMessage wheel;
    wheel.kind = WindowMessage::MouseWheel;
    // The raw delta is divided by the size of one notch, so two notches towards the negative side
    // arrive as -2.
    wheel.wheelDelta = -2 * WindowMessage::kWheelDelta;
    ui.OnWindowMessage(wheel);
    WindowMessage ctrl;
    ctrl.kind = WindowMessage::KeyDown;
    ctrl.virtualKey = 163;
    ui.OnWindowMessage(ctrl);
    WindowMessage text;
    text.kind = WindowMessage::Text;
    // Three bytes of UTF-8 for two characters: the h, and the pair C3 A9, which decodes to E9. The
    // queue must therefore hold 2 entries and not 3.
    std::strcpy(text.text, "h\xC3\xA9");
    ui.OnWindowMessage(text);

    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.MousePos.x, 40);
    EXPECT_EQ(io.MousePos.y, 30);
    // The library numbers the buttons left 0 and right 1.
    EXPECT_TRUE(io.MouseDown[1]);
    EXPECT_EQ(io.MouseWheel, -2);
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_FALSE(io.KeyShift);
    ASSERT_EQ(io.InputQueueCharacters.Size, 2);
    EXPECT_EQ(io.InputQueueCharacters[1], 0xE9);
}

}  // namespace
