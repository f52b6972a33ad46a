// The script class "AnimState" from Lua: its 103 methods as a table of calls and the component
// state each must leave, with the argument rules (booleans that count only when they are true or
// false, hashes given as numbers, clamped and saturated integers, all-or-none offsets) and stale
// handles that answer nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "animlib/animmanager.h"
#include "game/components/animstatecomponent.h"
#include "renderlib/gamerenderer.h"
#include "script_fixture.h"
#include "support/anim_fixture.h"
#include "systemlib/filesystem/localfilesystem.h"
#include "systemlib/orvufile.h"

namespace scripttest {
namespace {

using AS = AnimStateComponent;
// Shortens the checks: names stored from script text are compared as hashes, so the expected side
// is built from the same text.
HashedString H(const char* name) { return HashedString(name); }

// Gives each test its own simulation with one entity, e, that carries a Transform and an
// AnimState, a, playing from a real archive on disk. Tests act through the script globals e and a,
// then read the same component from C++ through anim, so the binding and the state behind it are
// both checked. The globals made in the constructor, fails among them, stay available to each
// later Run in that test.
class AnimStateScriptTest : public ScriptFixture {
protected:
    // The steps depend on each other: the archive is written before its folder is mounted, mounted
    // before Load asks for it, and the managers are handed to the game before the script creates
    // an AnimState. EXPECT is used throughout because the fatal ASSERT macros return from the
    // function and so cannot be used in a constructor.
    AnimStateScriptTest() {
        // Bank "hero": "idle" and "walk" of ten frames at 30 a second, over the build "hero",
        // loaded from a data folder of its own. Names the scripts read back need the lookup.
        SetHashStringLookup(&names);
        // The symbols named part0 and part1 in the cases come from this sample build, while a name
        // such as tail must stay absent from it, so a change to the sample's naming breaks those
        // checks.
        animarchive::ArchiveSpec spec = animarchive::SampleArchive(4, 5, 2);
        spec.build->name = "hero";
        for (const char* name : {"idle", "walk"}) {
            spec.anim->animations.push_back(animtest::Anim("hero", name, 0xFF));
            // Ten frames at 30 a second last a third of a second. The cases count on it: frame 5
            // is expected at 5/30, and a huge frame number at 10/30, the end of the animation.
            spec.anim->animations.back().frames.resize(10);
        }
        EXPECT_TRUE(animarchive::WriteZip(storage.Sub("hero.zip"), animarchive::ArchiveMembers(spec)));
        EXPECT_TRUE(OrvuFile::Initialize(OrvuFile::Settings{}));
        auto* data = new LocalFileSystem;
        // Mount is expected to hand back the very file system it was given, so comparing pointers
        // is the check for success.
        EXPECT_EQ(OrvuFile::Mount(data, ("DEV=" + storage.Path()).c_str(), false), data);
        EXPECT_NE(anims.Load("hero.zip", true, false), INVALID_RESOURCE_HANDLE);
        game.SetAnimManager(&anims);
        game.SetRenderer(&renderer);
        // Run returns the error text of the script, and an empty string when it ran through. The
        // helper fails turns that around with pcall: it raises when f succeeds or when the message
        // lacks the text. The last argument of string.find switches patterns off, so dots and
        // brackets in the wanted text are taken literally.
        EXPECT_EQ(Run(R"(
            e = RurIze:CreateEntity()
            e:AddTransform()
            a = e:AddAnimState()
            a:SetBank("hero")
            a:SetBuild("hero")
            -- fails(f, text): f raises an error that mentions text
            function fails(f, text)
                local ok, message = pcall(f)
                if ok or not string.find(message, text, 1, true) then
                    error("expected an error with " .. text .. ", got " .. tostring(message), 2)
                end
            end
        )"),
                  "");
        Flush();
        anim = Of("e");
    }
    // The AnimState of the entity the script global names.
    AS* Of(const char* entity) {
        // The GUID crosses from Lua to C++ through a script global named guid, which each call
        // overwrites. The entity text is pasted into the script, so it has to name a live script
        // value, such as e or other.
        EXPECT_EQ(Run(std::string("guid = ") + entity + ":GetGUID()"), "");
        lua_getglobal(L(), "guid");
        const auto guid = static_cast<uint32_t>(lua_tonumber(L(), -1));
        // Takes the number off again so that the Lua stack is as high after the lookup as before
        // it.
        lua_pop(L(), 1);
        Entity* found = manager().GetEntityByGUID(guid);
        // Null means that no entity has this GUID. An entity without an AnimState also gives null
        // if its getter does, since the cast keeps null as it is.
        return found ? static_cast<AS*>(found->GetAnimStateComponent()) : nullptr;
    }
    // The body of a derived destructor runs before its members go, so the simulation and its
    // components end while anims, renderer and names still exist. Left to the base class, sim
    // would outlive them all. The file layer is shut down after the simulation.
    ~AnimStateScriptTest() override {
        sim.reset();
        OrvuFile::Shutdown();
    }

    HashStringLookup names;
    testsupport::TempDir storage;
    // Declared before anims, which takes its address: members are built in this order and
    // destroyed in reverse, so the renderer is there for the manager's whole life.
    GameRenderer renderer;
    AnimManager anims{&renderer};
    // Borrowed from the entity, never deleted here. It must not be followed once e has been
    // retired.
    AS* anim = nullptr;
};

TEST_F(AnimStateScriptTest, EveryMethodAsACallAndTheStateItLeaves) {
    ASSERT_NE(anim, nullptr);
    // Bound once and read by the checks to the end of the table, so the component must keep the
    // same node whatever the calls do to it.
    const AnimNode& node = *anim->GetNode();
    // A null check means that the script text does its own checking through eq and fails.
    struct Case {
        const char* call;
        std::function<void()> check;
    };
    // The rows run in order on one AnimState and build on each other, so a row can't be moved or
    // dropped alone. SetDeltaTimeMultiplier(2), for instance, still holds many rows later, where
    // FastForward(0.25) is expected to reach 0.5. The lambdas capture anim and node by reference,
    // and both outlive the table.
    const Case cases[] = {
        {"a:PlayAnimation('idle')", [&] { EXPECT_EQ(anim->GetMode(), AS::kPlayOnce); }},
        {"a:PlayAnimation('idle', 1)", [&] { EXPECT_EQ(anim->GetMode(), AS::kPlayOnce); }},
        {"a:PlayAnimation('idle', true)", [&] { EXPECT_EQ(anim->GetMode(), AS::kLoop); }},
        {"a:PushAnimation('walk', false)", [&] { EXPECT_EQ(anim->GetQueueLength(), 1u); }},
        // Without a current animation a push plays at once: it loops unless told false.
        {"other = RurIze:CreateEntity() b = other:AddAnimState() b:PushAnimation('walk', 0)",
         [&] { EXPECT_EQ(Of("other")->GetMode(), AS::kLoop); }},
        {"other = RurIze:CreateEntity() b = other:AddAnimState() b:PushAnimation('walk', false)",
         [&] { EXPECT_EQ(Of("other")->GetMode(), AS::kPlayOnce); }},
        {"eq(b:GetCurrentAnimationNumFrames(), 0, 'no bank') b:SetBank('hero') eq(b:AnimDone(), false) "
         "eq(b:GetCurrentAnimationNumFrames(), 10)",
         nullptr},
        {"a:SetBuild('hero_alt') eq(a:GetBuild(), 'hero_alt') a:SetSkin('hero') eq(a:GetBuild(), 'hero')",
         [&] { EXPECT_EQ(anim->GetBuild(), H("hero")); }},
        {"eq(a:BuildHasSymbol('part1'), true) eq(a:BuildHasSymbol('tail'), false)", nullptr},
        {"a:SetBankAndPlayAnimation('hero', 'walk', true) eq(a:GetCurrentBankName(), 'hero')",
         [&] { EXPECT_TRUE(anim->IsCurrentAnimation(H("walk"))); }},
        {"a:SetLayer(3) eq(a:GetLayer(), 3) a:SetLayer(0/0)", [&] { EXPECT_EQ(node.mLayer, 0); }},
        {"a:SetLayer(1e300)", [&] { EXPECT_EQ(node.mLayer, std::numeric_limits<int32_t>::max()); }},
        {"a:SetScale(300, 150)", [&] { EXPECT_FLOAT_EQ(node.mScale.x, 2.0f); }},
        {"a:SetDepthTestEnabled(true) a:SetDepthWriteEnabled(true) a:SetDepthBias(0.5)",
         [&] {
             // Each flag adds 1 when set, so a sum of 2 proves both at once.
             EXPECT_EQ(node.mDepthTest + node.mDepthWrite, 2);
             EXPECT_EQ(node.mDepthBias, 0.5f);
         }},
        {"fails(function() a:SetDepthTestEnabled(1) end, 'boolean expected, got number')", nullptr},
        {"a:Hide('cape') a:Hide('face') a:Show('cape')",
         [&] { EXPECT_EQ(anim->GetHiddenLayers(), std::vector<uint32_t>{H("face").GetHash()}); }},
        {"a:HideSymbol('arm') a:HideSymbol('leg') a:ShowSymbol('leg')",
         [&] { EXPECT_EQ(node.GetSymbolOverrides().Size(), 1u); }},
        {"a:Pause()", [&] { EXPECT_TRUE(anim->IsPaused()); }},
        {"a:Resume() a:SetPercent('idle', 0.5)",
         [&] {
             EXPECT_EQ(anim->GetMode(), AS::kPercent);
             // In percent mode the time is the fraction itself, not seconds: half of this
             // animation would be about 0.167 seconds.
             EXPECT_EQ(anim->GetTime(), 0.5f);
         }},
        {"a:SetAddColour(1, 0, 0, 1) a:SetMultColour(0.5, 0.5, 0.5, 1)",
         [&] {
             // Red sits in the lowest byte and alpha in the highest, so opaque red reads
             // 0xFF0000FF.
             EXPECT_EQ(anim->GetAddColour().ToUInt32(), 0xFF0000FFu);
             // A channel of 0.5 is 127.5 of 255 and is stored rounded up, as 128 or 0x80.
             EXPECT_EQ(anim->GetMultColour().ToUInt32(), 0xFF808080u);
         }},
        {"local r, g, b, al = a:GetAddColour() eq(r + g + b + al, 2) eq(select(4, a:GetMultColour()), 1)", nullptr},
        {"a:SetHue(1.25) a:SetSaturation(2) a:SetBrightness(-1) eq(a:GetHue(), 0.25) eq(a:GetSaturation(), 2)",
         [&] {
             // Hue wraps by whole turns: 1.25 becomes 0.25, and a turn is 64800 steps, which gives
             // 16200.
             EXPECT_EQ(node.mColourParams.GetHue(), 16200);
             // Brightness does not wrap; a negative value stops at 0.
             EXPECT_EQ(node.mColourParams.GetBrightness(), 0);
         }},
        {"a:SetHue(0/0) a:SetHighlightColour(0, 1, 0, 1)",
         [&] {
             // Not-a-number is stored as 0 and does not keep the earlier 16200.
             EXPECT_EQ(node.mColourParams.GetHue(), 0);
             // The highlight takes the place of the add colour: pure green shows no trace of the
             // red set before. The next rows remove the highlight, by nil and by no arguments, and
             // expect that red back.
             EXPECT_EQ(node.mColourParams.GetAddColour().ToUInt32(), 0xFF00FF00u);
         }},
        {"a:SetHighlightColour(nil)", [&] { EXPECT_EQ(node.mColourParams.GetAddColour().ToUInt32(), 0xFF0000FFu); }},
        {"a:SetHighlightColour(0, 1, 0, 1) a:SetHighlightColour()",
         [&] { EXPECT_EQ(node.mColourParams.GetAddColour().ToUInt32(), 0xFF0000FFu); }},
        {"fails(function() a:SetHighlightColour(1) end, 'number expected, got no value')", nullptr},
        {"a:PlayAnimation('idle') a:SetTime(0.2)", [&] { EXPECT_FLOAT_EQ(anim->GetTime(), 0.2f); }},
        {"a:SetFrame(5)", [&] { EXPECT_FLOAT_EQ(anim->GetTime(), 5.0f / 30.0f); }},
        {"a:SetFrame(-3)", [&] { EXPECT_EQ(anim->GetTime(), 0.0f); }},
        {"a:SetFrame(1e300)", [&] { EXPECT_FLOAT_EQ(anim->GetTime(), 10.0f / 30.0f); }},
        {"a:SetFrame(0.9)", [&] { EXPECT_EQ(anim->GetTime(), 0.0f); }},
        {"a:SetDeltaTimeMultiplier(2) a:SetRayTestOnBB(1)", [&] { EXPECT_FALSE(anim->GetRayTestOnBB()); }},
        {"a:SetRayTestOnBB(true)", [&] { EXPECT_TRUE(anim->GetRayTestOnBB()); }},
        {"eq(select('#', a:GetSymbolOverride('swap')), 2) eq(a:GetSymbolOverride('swap'), nil)", nullptr},
        {"a:OverrideSymbol('swap', 12345, 678) local b, s = a:GetSymbolOverride('swap') eq(b, 12345) eq(s, 678)",
         [&] {
             const auto found = anim->GetSymbolOverride(H("swap"));
             // Leaves only this lambda, before found is dereferenced; the loop over the cases goes
             // on.
             ASSERT_TRUE(found);
             // A number given as a name is taken as the hash itself and is not hashed again.
             EXPECT_EQ(found->first.GetHash(), 12345u);
             EXPECT_STREQ(found->first.GetString(), "FROMNUM");  // no text of its own
         }},
        {"a:OverrideSkinSymbol('arm', 'hero', 'part1') a:OverrideItemSkinSymbol('leg', 'hero', 'part0')",
         [&] { EXPECT_TRUE(anim->IsSymbolOverridden(H("leg"), H("part0"))); }},
        {"eq(a:IsSymbolOverridden('arm'), true) eq(a:IsSymbolOverridden('arm', 'part0'), false) "
         "eq(a:CompareSymbolBuilds('arm', 'leg'), true)",
         nullptr},
        {"a:ClearOverrideSymbol('arm') a:ClearAllOverrideSymbols()",
         [&] { EXPECT_FALSE(anim->IsSymbolOverridden(H("leg"), H(""))); }},
        {"a:AddOverrideBuild('hero') a:ClearOverrideBuild('hero') a:AddOverrideBuild('nothing')",
         [&] {
             // The build added first is known, and clearing it must take its override of part0
             // away again.
             EXPECT_FALSE(anim->IsSymbolOverridden(H("part0"), H("")));
             // An unknown build is only logged. A raised error would have come back from Run and
             // failed the row.
             EXPECT_TRUE(log.Contains("ERROR: AddOverrideBuild failed to find build nothing"));
         }},
        {"a:ClearOverrideBuild('nothing')",
         [&] { EXPECT_TRUE(log.Contains("ERROR: ClearOverrideBuild failed to find build nothing")); }},
        {"eq(select('#', a:GetSymbolPosition('part0')), 3) local x = a:GetSymbolPosition('tail', 1, 2, 3) "
         "fails(function() a:GetSymbolPosition('part0', 1) end, 'number expected, got no value')",
         nullptr},
        {"a:SetFinalOffset(-100) a:SetSortOrder(9) eq(a:GetSortOrder(), 3)",
         [&] { EXPECT_EQ(node.GetFinalOffset(), -7); }},
        {"a:SetSortOrder(0/0) a:SetSortWorldOffset(1, 2, 3) a:SetInheritsSortKey(false) "
         "eq(a:GetInheritsSortKey(), false)",
         [&] {
             // The row before asked for 9 and read back 3, the upper limit, so 0 here shows that
             // not-a-number was written as 0 and not ignored.
             EXPECT_EQ(node.mSortOrder, 0);
             EXPECT_FALSE(node.mInheritsSortKey);
         }},
        {"a:SetOrientation(2, 45) a:SetOrientation(1)",
         [&] {
             EXPECT_EQ(node.mOrientation, 1);
             // Leaving out the angle resets it: the 45 of the first call must not survive the
             // second.
             EXPECT_EQ(node.mOrientationAngle, 0.0f);
         }},
        {"a:SetManualBB(1, 2, 4, 6)", [&] { EXPECT_EQ(anim->GetManualBBMax(), Vector3(3.0f, 5.0f, 0.0f)); }},
        {"a:OverrideMultColour(1, 1, 1, 0.5) a:OverrideShade(0.5)",
         [&] { EXPECT_EQ(node.mColourParams.GetMultColour().ToUInt32(), 0x80808080u); }},
        {"a:OverrideMultColour() a:OverrideShade(1) a:OverrideHue(0.5) a:OverrideSaturation(0) "
         "a:OverrideBrightness(2)",
         [&] {
             // Without arguments the override ends and the base colour of 0.5 grey returns. The
             // row before expected 0x80808080 from an alpha of 0.5 and a shade of 0.5: the alpha
             // byte is 0x80 and not 0x40, so shade scales the colour channels but not alpha.
             EXPECT_EQ(node.mColourParams.GetMultColour().ToUInt32(), 0xFF808080u);
             // Half a turn of 64800 steps, in place of the base hue of 0.
             EXPECT_EQ(node.mColourParams.GetHue(), 32400);
             // Brightness is kept in steps of 255 to the unit, so 2 becomes 510. The override
             // hides the base value without changing it, as the next row reads 0 once it is gone.
             EXPECT_EQ(node.mColourParams.GetBrightness(), 510);
         }},
        {"a:OverrideHue() a:OverrideSaturation(nil) a:OverrideBrightness() eq(a:GetBrightness(), 0)",
         [&] { EXPECT_EQ(node.mColourParams.GetSaturation(), 510); }},
        {"a:SetSymbolAddColour('arm', 1, 0, 0, 0) a:SetSymbolMultColour('arm', 1, 1, 1, 0.5) "
         "a:SetSymbolHue('arm', 0.5) a:SetSymbolSaturation('arm', 2) a:SetSymbolBrightness('arm', 0.5)",
         [&] { EXPECT_EQ(anim->GetSymbolAddColour(H("arm")).ToUInt32(), 0x000000FFu); }},
        {"local h, s, b = a:GetSymbolHSB('arm') eq(h, 0.5) eq(s, 2) eq(a:GetSymbolHSB('leg'), 0) "
         "eq(math.abs(select(4, a:GetSymbolMultColour('arm')) - 128 / 255) < 1e-6, true) "
         "eq(a:GetSymbolAddColour('leg'), 0) "
         "eq(select(4, a:GetSymbolAddColour('leg')), 0)",
         nullptr},
        {"a:SetSymbolLightOverride('hat', 0.5) a:SetSymbolBloom('hat') a:ClearSymbolBloom('hat')",
         [&] { EXPECT_EQ(node.GetSymbolOverrides().Find(H("hat").GetHash())->mLight, 128); }},
        {"a:SetSymbolLightOverride('hat', 0)",
         [&] { EXPECT_EQ(node.GetSymbolOverrides().Find(H("hat").GetHash()), nullptr); }},
        {"a:SetDefaultEffectHandle('shaders/unknown.qsh') a:SetBloomEffectHandle('shaders/unknown.qsh')",
         [&] {
             // The same name is treated in two ways: the default effect keeps it as given, while
             // the bloom effect stays at hash 0.
             EXPECT_EQ(anim->GetDefaultEffectName(), H("shaders/unknown.qsh"));
             EXPECT_EQ(anim->GetBloomEffectName().GetHash(), 0u);  // refused
         }},
        {"a:ClearDefaultEffectHandle() a:ClearBloomEffectHandle()",
         [&] { EXPECT_EQ(anim->GetDefaultEffectName().GetHash(), 0u); }},
        {"a:SetHaunted(true) a:SetLightOverride(0.5)",
         [&] {
             EXPECT_EQ(anim->GetHauntTarget(), 1.0f);
             EXPECT_EQ(node.mLightOverride, 128);
         }},
        {"a:PlayAnimation('idle') eq(a:IsCurrentAnimation('idle'), true) "
         "eq(a:GetCurrentAnimationNumFrames(), 10) eq(math.floor(a:GetCurrentAnimationLength() * 30 + 0.5), 10) "
         "a:SetFrame(4) eq(a:GetCurrentAnimationFrame(), 4) eq(a:GetCurrentAnimationTime() > 0, true)",
         nullptr},
        {"a:PlayAnimation('missing') eq(a:GetCurrentAnimationFrame(), nil) eq(select(3, a:GetHistoryData()), "
         "4294967295) eq(select('#', a:GetHistoryData()), 6)",
         nullptr},
        {"eq(a:GetSkinBuild(), '') eq(a:GetBuild(), 'hero') eq(a:GetCurrentFacing() <= 8, true)", nullptr},
        {"a:SetErosionParams(1, 2, 3) a:SetFloatParams(4, 5, 6) a:SetOceanBlendParams(7)",
         [&] {
             EXPECT_EQ(node.mErosionParams, Vector3(1.0f, 2.0f, 3.0f));
             EXPECT_EQ(node.mFloatParams, Vector3(4.0f, 5.0f, 6.0f));
             EXPECT_EQ(node.mOceanBlendParams.x, 7.0f);
         }},
        {"a:PlayAnimation('idle', true) a:FastForward(0.25)",
         [&] { EXPECT_FLOAT_EQ(anim->GetTime(), 0.5f); }},  // at twice the speed
        {"a:SetClientsideBuildOverride('snow', 'hero', 'hero_snow') a:SetClientSideBuildOverrideFlag('snow', true) "
         "a:FastForward(0)",
         [&] { EXPECT_EQ(anim->GetDrawnBuild(), H("hero_snow")); }},
        {"a:SetClientSideBuildOverrideFlag('snow', false) a:FastForward(0)",
         [&] { EXPECT_EQ(anim->GetDrawnBuild(), H("hero")); }},
        {"a:SetSymbolExchange('arm', 'leg') a:SetSymbolExchange('hat', 'leg') a:SetMultiSymbolExchange('a', 'b')",
         [&] {
             // The second exchange, from hat, leaves arm in the first slot, so a later call does
             // not push out an earlier one.
             EXPECT_EQ(node.GetExchanges()[0], H("arm"));
             EXPECT_EQ(node.GetExchanges()[2], H("a"));
         }},
        {"a:ClearSymbolExchanges() a:SetHatOffset(1, 2)",
         [&] {
             // An empty slot is marked by a reserved hash value, so it is the hash that is
             // compared.
             EXPECT_EQ(node.GetExchanges()[0].GetHash(), AnimNode::kUnsetExchange);
             EXPECT_EQ(node.mHatOffset.y, 2.0f);
         }},
        {"a:UsePointFiltering(true) a:UseColourCube(true) a:SetWorldSpaceAmbientLightPos(1, 2, 3) "
         "a:SetUILightParams(1, 2, 3, 4)",
         [&] {
             EXPECT_EQ(node.mPointFiltering, 1);
             EXPECT_EQ(node.mUseColourCube, 0);  // a world figure has no colour cube
         }},
        {"a:AnimateWhilePaused(true)", [&] { EXPECT_TRUE(anim->GetAnimateWhilePaused()); }},
        {"a:AnimateWhilePaused()", [&] { EXPECT_FALSE(anim->GetAnimateWhilePaused()); }},
        {"a:MakeFacingDirty()", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Stops the whole test at the first script that fails, since the rows after it rely on the
        // state it should have left. The trace above adds the call to the failure message.
        ASSERT_EQ(Run(c.call), "");
        if (c.check) c.check();
    }
}

// The count covers whatever pairs finds in the class table, so adding or removing a method means
// changing 103 here. The last check passes an entity where an AnimState is expected, which must
// raise an error and not be taken for a stale handle.
TEST_F(AnimStateScriptTest, TheClassHasItsMethodsAndNoConstructor) {
    EXPECT_EQ(Run(R"(
        local count = 0
        for name, f in pairs(AnimState) do count = count + 1 end
        eq(count, 103, "methods")
        eq(AnimState.new, nil, "no constructor")
        eq(string.find(tostring(a), "^AnimState %(") ~= nil, true, "tostring")
        fails(function() AnimState.PlayAnimation(e, "idle") end, "Bad argument supplied.")
    )"),
              "");
}

// Each method gets the handle and nothing else, so the stale check has to come before the argument
// checks; otherwise methods that require a number would raise an error. Counting with select tells
// no result at all from a returned nil.
TEST_F(AnimStateScriptTest, AStaleHandleAnswersNothingToEveryMethod) {
    ASSERT_EQ(Run("e:Retire()"), "");
    Flush();
    EXPECT_EQ(Run(R"(
        for name, f in pairs(AnimState) do
            eq(select("#", f(a)), 0, name)
        end
    )"),
              "");
    EXPECT_TRUE(log.Contains("Stale Component Reference"));
}

// What the scripts record of an entity's movement and animation: its GUID and visibility, the
// Transform's nine values, the AnimState's six. An entity short of either pushes what it has.
TEST_F(AnimStateScriptTest, AnimStateDataIsTheEntityTheTransformAndTheAnimStateInOrder) {
    // The first list has 2 + 9 + 6 = 17 values. The Transform gives x and z, then x, y and z, then
    // the scale and -90, so position (1, 2, 3) starts as 1, 3, 1, 2, 3. The scale of the AnimState
    // comes back as the script set it, 300 and 75, although the node holds 300 as 2.0. Without an
    // AnimState 11 values remain, and without a Transform as well just 2. pack records the count
    // itself, so a trailing nil would be noticed.
    EXPECT_EQ(Run(R"(
        function pack(...) return {n = select("#", ...), ...} end
        function same(actual, wanted, label)
            eq(actual.n, #wanted, label .. " count")
            for i = 1, #wanted do eq(actual[i], wanted[i], label .. " value " .. i) end
        end
        local t = e:AddTransform()
        t:SetPosition(1, 2, 3)
        t:SetScale(2, 3, 4)
        e:Hide()
        a:SetScale(300, 75)
        a:SetOrientation(1)
        a:PlayAnimation("walk")
        a:SetFrame(4)
        same(pack(e:GetAnimStateData()),
             {e:GetGUID(), false, 1, 3, 1, 2, 3, 2, 3, 4, -90, "hero", "walk", 4, 1, 300, 75}, "both")

        local moving = RurIze:CreateEntity()
        moving:AddTransform():SetPosition(5, 0, -6)
        same(pack(moving:GetAnimStateData()), {moving:GetGUID(), true, 5, -6, 5, 0, -6, 1, 1, 1, -90}, "no AnimState")
        local bare = RurIze:CreateEntity()
        same(pack(bare:GetAnimStateData()), {bare:GetGUID(), true}, "neither")
    )"),
              "");
}

}  // namespace
}  // namespace scripttest
