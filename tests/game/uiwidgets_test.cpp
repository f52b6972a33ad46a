/*
 * Drives image, text, text-edit and label components through Lua calls, then checks the C++
 * component, its scene graph node and the log. The fixture first registers component pools and
 * script proxies; a test then publishes an entity as a Lua global, adds components to it from
 * script and reads the result back through Eval or GetComponent. Text editing has its own derived
 * fixture, which puts a text widget and an edit field on one entity, so that the stored line can
 * be compared with what the node shows.
 */
#include <gtest/gtest.h>

#include <string>

#include "game/components/uiluaproxies.h"
#include "simlib/inputlistener.h"
#include "ui_fixture.h"

namespace componenttest {
namespace {

// Creates its entities inside each test, not in SetUp, since some tests need an interface entity
// and others a world entity with a parent. The pools hold 32 of each component type, far more than
// one test uses.
class UIWidgetTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        // The lookup is installed by address, so it refers to this fixture's own member for the
        // whole test.
        SetHashStringLookup(&names);
        auto& factory = side.manager().GetFactory();
        factory.RegisterPool<ImageWidget>(32);
        factory.RegisterPool<TextWidget>(32);
        factory.RegisterPool<TextEditWidget>(32);
        factory.RegisterPool<ImageComponent>(32);
        factory.RegisterPool<LabelComponent>(32);
        lua_State* L = side.L();
        LuaBinder<ImageWidgetLuaProxy>::RegisterComponentProxy(L);
        LuaBinder<TextWidgetLuaProxy>::RegisterComponentProxy(L);
        LuaBinder<TextEditWidgetLuaProxy>::RegisterComponentProxy(L);
        LuaBinder<ImageLuaProxy>::RegisterComponentProxy(L);
        LuaBinder<LabelLuaProxy>::RegisterComponentProxy(L);
    }
    void TearDown() override {
        // The base teardown runs while the lookup is still installed. The pointer is cleared
        // afterwards because names dies with the fixture, and a later test would otherwise reach a
        // destroyed object.
        UITest::TearDown();
        SetHashStringLookup(nullptr);
    }

    // An interface entity known to the scripts as the global "ui".
    Entity* UIEntity() {
        Entity* e = side.manager().CreateEntity();
        e->CreateUINode();
        side.InstallScriptTable(e, "ui");
        return e;
    }
    // A world entity (with a transform and its node) known to the scripts as the global name.
    Entity* WorldEntity(const char* global = "thing") {
        Entity* e = side.Make(false);
        side.InstallScriptTable(e, global);
        return e;
    }
    // Passes false for the world flag, so this is a screen pick; the hit position is discarded.
    // World picks call HitTest directly.
    bool Hit(RenderBoundsProvider& target, float x, float y) {
        Vector3 unused;
        return target.HitTest(false, Vector2(x, y), unused);
    }

    HashStringLookup names;
};

TEST_F(UIWidgetTest, ImageWidgetPicksItsRectangleOrItsRadius) {
    Entity* e = UIEntity();
    side.Run("w = ui.entity:AddImageWidget() w:SetSize(100, 50)");
    auto* widget = e->GetComponent<ImageWidget>();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(e->GetRenderable(), widget);
    ASSERT_EQ(widget->GetNode()->GetParent(), e->GetUINode());
    EXPECT_EQ(widget->GetNode()->mLayer, SceneGraphNode::kUILayer);
    // With the default anchors the 100 by 50 rectangle is centred, reaching 50 and 25 from the
    // middle. (49, 24) is just inside, while x = 50 lies on the edge, which already counts as
    // outside.
    EXPECT_TRUE(Hit(*widget, 49, 24));
    EXPECT_FALSE(Hit(*widget, 50, 0));
    Vector3 unused;
    EXPECT_FALSE(widget->HitTest(true, Vector2(0, 0), unused)) << "world picks are not the widget's";

    side.Run("w:SetHAnchor(1) w:SetVAnchor(1)");
    AABB bounds;
    widget->GetBounds(bounds);
    // Anchor 1 on both axes moves the rectangle off centre: x runs from 0 to 100 and y from -50 to
    // 0, so the node's origin sits on a corner.
    EXPECT_EQ(bounds, AABB(Vector3(0, -50, 0), Vector3(100, 0, 0)));
    side.Run("w:SetVAnchor(4)");
    EXPECT_EQ(widget->GetNode()->mVAnchor, 1) << "anchors outside 0..3 are ignored";

    // The anchors go back to 0 so that the rectangle is centred again and the radius is the one
    // difference from the first picks. At (0, 11) the point is within the 25 of half height but
    // beyond the radius of 10.
    side.Run("w:SetHAnchor(0) w:SetVAnchor(0) w:SetRadiusForRayTraces(10)");
    EXPECT_TRUE(Hit(*widget, 9, 0));
    EXPECT_FALSE(Hit(*widget, 11, 0));
    EXPECT_FALSE(Hit(*widget, 0, 11)) << "inside the rectangle, outside the circle";

    // A transform that leaves w at or below zero is a miss, not a division by it.
    Matrix4 flat;
    flat[15] = 0.0f;
    flat[14] = 1.0f;
    e->GetUINode()->SetTransform(flat);
    EXPECT_FALSE(Hit(*widget, 1, 1));
}

TEST_F(UIWidgetTest, AddingTwiceGivesOneComponentAndTwoHandles) {
    Entity* e = UIEntity();
    side.Run("a = ui.entity:AddImageWidget() b = ui.entity:AddImageWidget()");
    // The second add returns a new Lua handle, and the entity's script table then holds that later
    // one.
    EXPECT_EQ(side.Eval("a ~= b and Ents[" + std::to_string(e->GetGUID()) + "].ImageWidget == b"), "true");
    // A size set through the first handle is read through the second, which shows that both reach
    // the same component.
    side.Run("a:SetSize(3, 4) w, h = b:GetSize()");
    EXPECT_EQ(side.Eval("w .. 'x' .. h"), "3x4");
    int widgets = 0;
    // The comparison adds 1 or 0, so this counts the image widgets among all the entity's
    // components.
    for (cComponent* c : e->GetComponents()) widgets += c->ComponentID() == ImageWidget::kComponentID;
    EXPECT_EQ(widgets, 1);
}

TEST_F(UIWidgetTest, ImageWidgetTexturesFallBackToTheDefaultRegion) {
    Entity* e = UIEntity();
    side.Run("w = ui.entity:AddImageWidget()");
    ImageNode& node = *e->GetComponent<ImageWidget>()->GetNode();
    struct Case {
        const char* call;
        std::vector<std::string> lines;
        float width;
    };
    // The cases share one widget and run in order, so each starts from the texture the one before
    // left. The width tells which region is in use: 64 for 'button', and 32 once 'gone' has been
    // replaced by 'icon'.
    const Case cases[] = {
        {"w:SetTexture('images/ui.xml', 'button')", {}, 64},
        {"w:SetTexture('images/ui.xml', 'gone', 'icon')",
         {"WARNING! Could not find region 'gone' from atlas 'images/ui.xml'. Is the region specified in the atlas?",
          "Looking for default texture 'icon' from atlas 'images/ui.xml'."},
         32},
        {"w:SetTexture('images/ui.xml', 'gone')",
         {"WARNING! Could not find region 'gone' from atlas 'images/ui.xml'. Is the region specified in the atlas?",
          "Looking for default texture '' from atlas 'images/ui.xml'.",
          "Error Looking for default texture in from atlas 'images/ui.xml'."},
         32},
        {"w:SetTexture('images/none.xml', 'button')",
         {"WARNING! Invalid resource handle for atlas 'images/none.xml', did you remember to load the asset?",
          "Looking for default texture '' from atlas 'images/none.xml'.",
          "Error Looking for default texture in from atlas 'images/none.xml'."},
         32},
    };
    for (const Case& c : cases) {
        // Clearing here ties the collected lines to this one call.
        log.Clear();
        side.Run(c.call);
        std::vector<std::string> lines;
        // Keeps just the lines about regions and default textures, so unrelated log output can't
        // upset the exact comparison below.
        for (const std::string& line : log.Texts())
            if (line.find("default texture") != std::string::npos || line.find("WARNING") != std::string::npos)
                lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.call;
        EXPECT_EQ(node.GetWidth(), c.width) << c.call;
    }
    // A missing region or atlas is reported in the log and must not raise an assert.
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(UIWidgetTest, TextWidgetMapsAnchorsAndMarksChangesOnce) {
    Entity* e = UIEntity();
    side.Run("t = ui.entity:AddTextWidget() t:SetFont('box') t:SetString('hi')");
    TextNode& node = *e->GetComponent<TextWidget>()->GetNode();
    EXPECT_EQ(node.GetParent(), e->GetUINode());
    EXPECT_EQ(e->GetRenderable(), nullptr) << "text widgets are not picked";
    struct Case {
        int anchor;
        int32_t stored;
    };
    // Script anchors are renumbered before they reach the node: 0 is stored as 2, 1 as 0 and 2 as
    // 1. The case for 3 follows a stored 1, so its 0 shows that an unmapped anchor is written as 0
    // and not ignored, unlike in the image widget.
    const Case cases[] = {{1, 0}, {0, 2}, {2, 1}, {3, 0}, {5, 0}};
    for (const Case& c : cases) {
        side.Run("t:SetHAnchor(" + std::to_string(c.anchor) + ")");
        EXPECT_EQ(node.GetRenderParams().horizontalAlignment, c.stored) << c.anchor;
    }
    std::vector<RenderJob*> jobs;
    // Caching a render job clears the dirty flag. Without this call the flag could still be set
    // from the font and string, and the check after SetVAnchor would prove nothing.
    node.CacheRenderJob(Matrix4(), jobs);
    side.Run("t:SetVAnchor(1)");
    EXPECT_TRUE(node.IsDirty());
    node.CacheRenderJob(Matrix4(), jobs);
    side.Run("t:SetVAnchor(1)");
    EXPECT_FALSE(node.IsDirty()) << "the same anchor again";

    side.Run("t:SetRegionSize(100, 20) w, h = t:GetRegionSize()");
    EXPECT_EQ(side.Eval("w .. 'x' .. h"), "100x20");
    side.Run("t:ResetRegionSize()");
    // Resetting returns the region to automatic sizing. After another caching pass a second reset
    // changes nothing and must leave the node unmarked, or text would be rebuilt without need.
    EXPECT_TRUE(node.HasAutoRegion());
    node.CacheRenderJob(Matrix4(), jobs);
    side.Run("t:ResetRegionSize()");
    EXPECT_FALSE(node.IsDirty());
    EXPECT_EQ(side.Eval("t:GetString()"), "hi");
    EXPECT_EQ(side.Eval("t:HasOverflow()"), "false");
}

// Pairs the edit field with the text widget it displays through. Text and Cursor ask the edit
// field by script and return strings, whereas Shown reads the text node directly; the two texts
// differ while a password is hidden.
class TextEditTest : public UIWidgetTest {
protected:
    void SetUp() override {
        UIWidgetTest::SetUp();
        entity = UIEntity();
        // The text widget has to exist with its string before the edit field is added, because the
        // field takes over that string when it is attached.
        side.Run("t = ui.entity:AddTextWidget() t:SetFont('box') t:SetString('xy') e = ui.entity:AddTextEditWidget()");
        edit = entity->GetComponent<TextEditWidget>();
        node = entity->GetComponent<TextWidget>()->GetNode();
    }
    std::string Shown() const { return node->GetString(); }
    std::string Text() { return side.Eval("e:GetString()"); }
    std::string Cursor() { return side.Eval("e:GetEditCursorPos()"); }

    Entity* entity = nullptr;
    TextEditWidget* edit = nullptr;
    TextNode* node = nullptr;
};

TEST_F(TextEditTest, EditsTheLineWithKeysAndText) {
    EXPECT_EQ(Text(), "xy") << "the text widget's string at attachment";
    EXPECT_EQ(entity->GetRenderable(), edit);
    struct Case {
        const char* script;
        const char* text;
        const char* cursor;
    };
    // SetString leaves the cursor at the end, so every script starts from a known state. In the
    // first, the cursor goes from 3 back to 1, X is inserted there, and it ends at 2 in "aXbc".
    // Deleting backwards at 0 or forwards at the end changes nothing, and neither do a key release
    // or the unhandled key 999. Upper-casing leaves the digit alone, a tab becomes a blank, and
    // cursor positions are clamped, here to 0 and 3.
    const Case cases[] = {
        {"e:SetString('abc') e:OnKeyDown(276) e:OnKeyDown(276) e:OnTextInput('X')", "aXbc", "2"},
        {"e:SetString('abc') e:OnKeyDown(278) e:OnKeyDown(8)", "abc", "0"},
        {"e:SetString('abc') e:OnKeyDown(127)", "abc", "3"},
        {"e:SetString('abc') e:OnKeyDown(278) e:OnKeyDown(127) e:OnKeyDown(279)", "bc", "2"},
        {"e:SetString('abc') e:OnKeyDown(275) e:OnKeyUp(8) e:OnKeyDown(999)", "abc", "3"},
        {"e:SetString('') e:SetForceUpperCase(true) e:OnTextInput('abc1') e:SetForceUpperCase(false)", "ABC1", "4"},
        {"e:SetString('') e:OnTextInput('a\\tb')", "a b", "3"},
        {"e:SetString('abc') e:SetEditCursorPos(100)", "abc", "3"},
        {"e:SetString('abc') e:SetEditCursorPos(-5)", "abc", "0"},
    };
    for (const Case& c : cases) {
        side.Run(c.script);
        EXPECT_EQ(Text(), c.text) << c.script;
        EXPECT_EQ(Cursor(), c.cursor) << c.script;
        // The text node must follow both text and cursor after each script, since it is what gets
        // drawn.
        EXPECT_EQ(Shown(), c.text) << c.script;
        EXPECT_EQ(node->GetEditCursorPos(), std::stoul(c.cursor)) << c.script;
    }
}

// Only IsKeyDown matters to the edit field.
class HeldKeys : public IInputListener {
public:
    void ResetState() override {}
    void Update() override {}
    Vector2 GetPosition() const override { return Vector2(0, 0); }
    float GetAnalogControl(int32_t) const override { return 0.0f; }
    bool GetDigitalControl(int32_t) const override { return false; }
    // An equality test, so one key at most can be held at a time.
    bool IsKeyDown(int32_t key) const override { return key == held; }
    bool GetMouseButtonState(int32_t) const override { return false; }
    bool WasMouseButtonPressed(int32_t) const override { return false; }
    // Matches none of the key codes used here, so it means that nothing is held.
    int32_t held = -1;
};

TEST_F(TextEditTest, ControlWithAnArrowMovesByWords) {
    HeldKeys keys;
    side.sim->input = &keys;
    struct Case {
        int from;
        int key;
        bool control;
        const char* cursor;
    };
    const Case cases[] = {
        {6, 276, true, "4"},   // inside the second word: its start
        {4, 276, true, "0"},   // at its start: the first word's
        {6, 276, false, "5"},  // without Ctrl one character
        {0, 275, true, "4"},   // from the first word: the second's start
        {3, 275, true, "8"},   // from the blank after it: the third's
        {0, 275, false, "1"},
    };
    // The words start at 0, 4 and 8, with blanks at 3 and 7. Going forward from 0 stops at 4, but
    // from the blank at 3 the cursor passes the start at 4 and lands on 8. Cursor moves leave the
    // text alone, so setting it once is enough.
    side.Run("e:SetString('one two three')");
    for (const Case& c : cases) {
        keys.held = c.control ? 401 : -1;
        side.Run("e:SetEditCursorPos(" + std::to_string(c.from) + ") e:OnKeyDown(" + std::to_string(c.key) + ")");
        EXPECT_EQ(Cursor(), c.cursor) << c.from << " key " << c.key << (c.control ? " with Ctrl" : "");
    }
    // The simulation holds a pointer to a local object, so it must be cleared before keys goes out
    // of scope. The loop uses EXPECT, which lets a failed case still reach this line.
    side.sim->input = nullptr;
}

TEST_F(TextEditTest, PasswordsShowAnAsteriskPerByte) {
    // The accented letter takes two bytes in UTF-8, so the five characters are six bytes and show
    // as six asterisks. Just the display is masked; the stored string stays intact and returns
    // when the mode is switched off.
    side.Run("e:SetString('h\\195\\169llo') e:SetPassword(true)");
    EXPECT_EQ(Shown(), "******");
    EXPECT_EQ(Text(), "h\xC3\xA9llo");
    side.Run("e:SetPassword(false)");
    EXPECT_EQ(Shown(), "h\xC3\xA9llo");
}

TEST_F(TextEditTest, TheLineKeepsWholeCharactersUpTo999Bytes) {
    // Plain letters are cut at the limit: of 1000 bytes 999 stay.
    side.Run("e:SetString('') e:OnTextInput(string.rep('a', 1000))");
    EXPECT_EQ(Text().size(), 999u);
    // 998 bytes plus a two-byte character would make 1000, so the whole character is dropped
    // although one byte is free. In the next case 997 + 2 fills the line to exactly 999, and the b
    // after it is dropped.
    side.Run("e:SetString(string.rep('a', 998)) e:OnTextInput('\\195\\169')");
    EXPECT_EQ(Text(), std::string(998, 'a')) << "half a character is never kept";
    side.Run("e:SetString(string.rep('a', 997)) e:OnTextInput('\\195\\169b')");
    EXPECT_EQ(Text(), std::string(997, 'a') + "\xC3\xA9");
}

TEST_F(TextEditTest, TheCursorBlinksEveryHalfSecondAfterAnEdit) {
    side.Run("e:OnTextInput('a')");
    const struct {
        float dt;
        // Summed since the edit, the steps reach 0.25, 0.55, 0.95, 1.05 and 1.55 seconds, so the
        // cursor changes as 0.5, 1.0 and 1.5 are passed.
        bool visible;
    } steps[] = {{0.25f, true}, {0.3f, false}, {0.4f, false}, {0.1f, true}, {0.5f, false}};
    for (const auto& s : steps) {
        edit->Update(s.dt);
        EXPECT_EQ(node->mCursorVisible, s.visible);
    }
    // The cursor is hidden at this point, and another 0.1 seconds alone would leave it so. A mere
    // cursor move therefore counts as an edit for the blink.
    side.Run("e:OnKeyDown(276)");
    edit->Update(0.1f);
    EXPECT_TRUE(node->mCursorVisible) << "an edit restarts the blink";
}

TEST_F(TextEditTest, PicksTheTextRegionWhateverTheAnchors) {
    // The 200 by 40 region is picked as if centred, reaching 100 and 20 each way, even though the
    // horizontal anchor has been changed.
    side.Run("t:SetRegionSize(200, 40) t:SetHAnchor(1)");
    Vector3 unused;
    EXPECT_TRUE(edit->HitTest(false, Vector2(99, 19), unused));
    EXPECT_FALSE(edit->HitTest(false, Vector2(100, 0), unused));
    EXPECT_FALSE(edit->HitTest(true, Vector2(0, 0), unused));
    AABB bounds;
    edit->GetBounds(bounds);
    // Unlike the image widget, the edit field offers no valid bounding box; its picking rests on
    // HitTest.
    EXPECT_FALSE(bounds.IsValid());
}

// The edit field keeps its own string, so setting and reading work without a text widget.
// SetString still puts the cursor at 3, but the later move to 1 is ignored. The update spans a
// whole blink interval and has no node to change.
TEST_F(UIWidgetTest, AnEditFieldWithoutTextWidgetShowsNothingAndNeverHits) {
    Entity* e = UIEntity();
    side.Run("e = ui.entity:AddTextEditWidget() e:SetString('abc') e:SetEditCursorPos(1)");
    auto* edit = e->GetComponent<TextEditWidget>();
    EXPECT_EQ(edit->GetTextWidget(), nullptr);
    EXPECT_EQ(side.Eval("e:GetString()"), "abc");
    EXPECT_EQ(side.Eval("e:GetEditCursorPos()"), "3") << "the cursor moves only with a text widget";
    edit->Update(1.0f);
    EXPECT_FALSE(Hit(*edit, 0, 0));
}

TEST_F(UIWidgetTest, ImageAndLabelFollowTheirEntityAndItsParent) {
    Entity* e = WorldEntity();
    Entity* parent = WorldEntity("parent");
    side.Run("img = thing.entity:AddImage() lbl = thing.entity:AddLabel()");
    ImageNode& image = *e->GetComponent<ImageComponent>()->GetNode();
    TextNode& text = *e->GetComponent<LabelComponent>()->GetNode();
    // The casts give both nodes one common type, which the braced list needs.
    for (SceneGraphNode* n : {static_cast<SceneGraphNode*>(&image), static_cast<SceneGraphNode*>(&text)}) {
        EXPECT_EQ(n->GetParent(), e->GetNode());
        EXPECT_EQ(n->mLayer, 6);
    }
    EXPECT_EQ(image.mFinalOffset, 1);
    EXPECT_EQ(text.mFinalOffset, 2);
    EXPECT_TRUE(image.mScreenFollow && text.mScreenFollow);
    EXPECT_EQ(image.GetName(), HashedString("Image"));
    EXPECT_EQ(text.GetName(), HashedString("Text"));

    // The visuals hang on the parent entity's node while there is a parent, and return to the
    // entity's own node once it is detached.
    e->SetParent(parent, false);
    EXPECT_EQ(image.GetParent(), parent->GetNode());
    EXPECT_EQ(text.GetParent(), parent->GetNode());
    e->SetParent(nullptr, false);
    EXPECT_EQ(image.GetParent(), e->GetNode());
    EXPECT_EQ(text.GetParent(), e->GetNode());

    struct Case {
        const char* argument;
        bool hidden;
    };
    // Just the boolean true shows the nodes. A number, a missing argument and the string 'true'
    // all hide them, although Lua itself treats 1 and 'true' as true.
    for (const Case c : {Case{"true", false}, Case{"1", true}, Case{"", true}, Case{"'true'", true}}) {
        side.Run(std::string("img:Enable(") + c.argument + ") lbl:Enable(" + c.argument + ")");
        EXPECT_EQ(image.mHidden, c.hidden) << c.argument;
        EXPECT_EQ(text.mHidden, c.hidden) << c.argument;
    }

    side.Run("img:SetTextureHandle(" + std::to_string(uiTexture) + ") w, h = img:GetSize()");
    // The size follows the texture until a script sets one, which then replaces it.
    EXPECT_EQ(side.Eval("w .. 'x' .. h"), "128x64");
    side.Run("img:SetSize(10, 20) w, h = img:GetSize()");
    EXPECT_EQ(side.Eval("w .. 'x' .. h"), "10x20");
    side.Run("img:SetUIOffset(1, 2, 3) img:SetWorldOffset(4, 5, 6) img:SetTint(1, 0, 0, 1) img:SetAlphaRange(0.5, 1)");
    EXPECT_EQ(image.mUIOffset, Vector3(1, 2, 3));
    EXPECT_EQ(image.mWorldOffset, Vector3(4, 5, 6));
    // Colours are packed with alpha in the top byte and red in the lowest, so opaque red is
    // 0xFF0000FF. The label colour below has no alpha argument and comes out opaque.
    EXPECT_EQ(image.mTint, 0xFF0000FFu);
    EXPECT_EQ(image.mAlphaRange[0], 0.5f);

    side.Run("lbl:SetFont('box') lbl:SetText('hi') lbl:SetFontSize(30) lbl:SetColour(0, 1, 0)");
    EXPECT_EQ(text.GetString(), "hi");
    EXPECT_EQ(text.GetRenderParams().size, 30.0f);
    EXPECT_EQ(text.GetRenderParams().colour, 0xFF00FF00u);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(UIWidgetTest, ImageTextureFailuresLogTheScriptStack) {
    WorldEntity();
    // The script passes the region as a number, the hash. Registering its name lets the warning
    // print readable text.
    names.Add(HashStringNoCase("lost_region"), "lost_region", false);
    // Loads a valid region first, so there is a texture to keep when the next call fails.
    side.Run("img = thing.entity:AddImage() img:SetTexture('images/ui.xml', 'icon')");
    log.Clear();
    // The failing call sits in a named function so that its name can be looked for in the
    // traceback.
    side.Run("function place() img:SetTexture('images/ui.xml', " + std::to_string(HashStringNoCase("lost_region")) +
             ") end place()");
    const std::vector<std::string> lines = log.Texts();
    // Stops the test here if lines are missing, because the checks below index the first two.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "WARNING! Could not find region 'lost_region' from atlas 'images/ui.xml'. Is the region specified in "
              "the atlas?");
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test.
    EXPECT_EQ(lines[1].rfind("images/ui.xml\n", 0), 0u) << "the first argument heads the traceback";
    EXPECT_NE(lines[1].find("stack traceback:"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("place"), std::string::npos) << lines[1];
    EXPECT_EQ(side.Eval("select(1, img:GetSize())"), "32") << "the image keeps its texture";
}

TEST_F(UIWidgetTest, StaleHandlesDoNothing) {
    UIEntity();
    side.Run("w = ui.entity:AddImageWidget() ui.entity:Retire()");
    // Runs the manager's end-of-frame pass after Retire, before the handle is tried. The script
    // keeps w, and its calls must then log and return nothing instead of reaching the component.
    side.manager().PostUpdate();
    log.Clear();
    side.Run("w:SetSize(1, 2) r = w:GetSize()");
    EXPECT_TRUE(log.Contains("Stale Component Reference"));
    EXPECT_EQ(side.Eval("r"), "nil");
}

}  // namespace
}  // namespace componenttest
