/*
 * Drives an animation component through its setters and Update, and checks what it does to its
 * scene node, its dirty bits and the Lua events it raises. The fixture loads a bank and build
 * called "hero", starts a simulation side and puts the component on a fresh entity. Setters mostly
 * act on the node at once, while time, facing and flagged builds move on with Update. The dirty
 * bits mark what has to be sent, so tests clear them just before the call they judge. Reading the
 * events also empties them, so each check sees only what is new.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <functional>
#include <limits>
#include <memory>

#include "animlib/animmanager.h"
#include "component_sides.h"
#include "game/components/mapcomponent.h"
#include "game/render/animrenderjob.h"
#include "gamelib/framescratch.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hweffect.h"
#include "simlib/inventoryservice.h"
#include "support/anim_fixture.h"
#include "util/stringbuilder.h"

namespace componenttest {
namespace {

// A bank "hero" whose animations have ten frames at 30 per second (a third of a second).
class AnimStateTest : public animtest::AnimArchiveTest {
protected:
    // The script and the archive are written before anything loads them, and the side gets its
    // managers before it starts, so the component can find its bank and build as soon as they are
    // set. Emptying the events last keeps those of the set-up out of the tests.
    void SetUp() override {
        AnimArchiveTest::SetUp();
        WriteData("scripts/main.lua", kMainScript);
        auto ten = [](const char* name) {
            animarchive::AnimationSpec a = animtest::Anim("hero", name, 0xFF);
            a.frames.resize(10);
            return a;
        };
        WriteArchive("anim/hero.zip", {ten("idle"), ten("walk")}, "hero");
        ASSERT_NE(anims.Load("anim/hero.zip", true, false), INVALID_RESOURCE_HANDLE);
        side.game.SetAnimManager(&anims);
        side.game.SetRenderer(&renderer);
        side.Start('n');
        entity = side.Make(false);
        anim = side.manager().AddComponent<AnimStateComponent>(entity);
        anim->SetBank("hero");
        anim->SetBuild(HashedString("hero"));
        side.Run("events = {}");
    }
    // The simulation goes first, and with it the entities whose nodes use anims and renderer,
    // before the base class takes the rest down.
    void TearDown() override {
        side.sim.reset();
        AnimArchiveTest::TearDown();
    }
    // Takes the events as "guid:name" words parted by spaces. They are removed by the reading, so
    // a second call gives only those raised since.
    std::string Events() { return side.TakeEvents(); }
    std::string Guid() const { return std::to_string(entity->GetGUID()); }

    // Declared in the order of use: anims points at renderer, and the side's game at both, so the
    // side is the first to be destroyed.
    GameRenderer renderer;
    AnimManager anims{&renderer};
    Side side;
    Entity* entity = nullptr;
    AnimStateComponent* anim = nullptr;
};

TEST_F(AnimStateTest, QueuedAnimationsWaitForTheCurrentOne) {
    anim->PlayAnimation(HashedString("idle"), false);
    EXPECT_EQ(anim->GetCurrentAnimationNumFrames(), 10u);
    anim->PushAnimation(HashedString("walk"), false);
    EXPECT_EQ(anim->GetQueueLength(), 1u);
    for (int i = 0; i < 3; ++i) anim->Update(0.1f);
    EXPECT_TRUE(anim->IsCurrentAnimation(HashedString("idle")));
    EXPECT_EQ(Events(), "");
    anim->Update(0.1f);  // 0.4 s: idle is over, walk starts
    EXPECT_TRUE(anim->IsCurrentAnimation(HashedString("walk")));
    // The 0.067 s by which the tick overran "idle" is not carried over: the next animation starts
    // at exactly 0.
    EXPECT_EQ(anim->GetTime(), 0.0f);
    EXPECT_EQ(Events(), Guid() + ":animover");
    for (int i = 0; i < 4; ++i) anim->Update(0.1f);
    // Nothing waits behind "walk", so its end raises both events, in this order. The end of "idle"
    // raised only the first, as the queue was not empty then.
    EXPECT_EQ(Events(), Guid() + ":animover " + Guid() + ":animqueueover");

    // Playing the current animation again restarts it without a name change.
    anim->ClearDirtyBits();
    anim->PlayAnimation(HashedString("walk"), false);
    EXPECT_EQ(anim->GetTime(), 0.0f);
    // Only the mode bit is set. The name is the same, so there is nothing to send for it.
    EXPECT_EQ(anim->GetDirty(), AnimStateComponent::kDirtyMode);
}

TEST_F(AnimStateTest, ALoopIsOverOnceAfterItsFirstCycle) {
    anim->PlayAnimation(HashedString("idle"), true);
    // 1.2 s is more than three cycles of 0.333 s, yet only one event may come. The time ends near
    // 0.533: one whole cycle, kept to show that the first is over, plus the 0.2 s into the current
    // one.
    for (int i = 0; i < 12; ++i) anim->Update(0.1f);
    EXPECT_EQ(Events(), Guid() + ":animover");
    // Past the first cycle the time stays within [d, 2d).
    EXPECT_GE(anim->GetTime(), 1.0f / 3.0f);
    EXPECT_LT(anim->GetTime(), 2.0f / 3.0f);
    anim->PushAnimation(HashedString("walk"), true);
    // The loop has already finished its first cycle, so a pushed animation does not wait for the
    // end of the current one: a single tick brings it in.
    anim->Update(0.1f);
    EXPECT_TRUE(anim->IsCurrentAnimation(HashedString("walk")));
}

TEST_F(AnimStateTest, FramesTimesAndPauses) {
    anim->PlayAnimation(HashedString("idle"), false);
    // A play-once animation clamps the frame to 0..10. Frame 10, one past the last picture, is
    // allowed and means the end, 25 lands there too, and -5 gives 0.
    anim->SetFrame(10);
    EXPECT_FLOAT_EQ(anim->GetTime(), 10.0f / 30.0f);
    anim->SetFrame(25);
    EXPECT_FLOAT_EQ(anim->GetTime(), 10.0f / 30.0f);
    anim->SetFrame(-5);
    EXPECT_EQ(anim->GetTime(), 0.0f);
    anim->PlayAnimation(HashedString("idle"), true);
    anim->SetFrame(25);  // 10 + 25 mod 10
    EXPECT_FLOAT_EQ(anim->GetTime(), 15.0f / 30.0f);

    // Without an animation a frame is a thirtieth; sums land on whole seconds.
    anim->PlayAnimation(HashedString("missing"), false);
    anim->SetFrame(3);
    EXPECT_FLOAT_EQ(anim->GetTime(), 3 * 0.033333335f);
    anim->SetTime(2.9f);
    // 2.9 + 0.0996 = 2.9996, which is close enough to a whole second to be set to exactly 3. The
    // check below is therefore an exact comparison.
    anim->Update(0.0996f);
    EXPECT_EQ(anim->GetTime(), 3.0f);

    // A pause and its undo before a send cancel out.
    anim->ClearDirtyBits();
    anim->SetPaused(true);
    anim->Update(1.0f);
    EXPECT_EQ(anim->GetTime(), 3.0f);
    anim->SetPaused(false);
    // The figure is back in the state it had when the bits were cleared, so the pause bit must be
    // gone too. The time bit remains set.
    EXPECT_EQ(anim->GetDirty() & AnimStateComponent::kDirtyPaused, 0u);
    EXPECT_NE(anim->GetDirty() & AnimStateComponent::kDirtyTime, 0u);
}

// The node's facing is a copy of the transform's. Turning the entity does not reach it by itself:
// the Update does, and a step of 0 seconds is enough.
TEST_F(AnimStateTest, TheFacingComesFromTheTransform) {
    EXPECT_EQ(anim->GetNode()->mFacing, static_cast<uint32_t>(Side::T(entity).GetFacing()));
    Side::T(entity).SetFacingModel(TransformComponent::kFourFaced, false);
    Side::T(entity).SetRotation(180.0f, true, true);
    anim->Update(0.0f);
    EXPECT_EQ(anim->GetFacing(), 1);
    EXPECT_EQ(anim->GetNode()->mFacing, 1u);
    EXPECT_NE(anim->GetNode()->GetBuild(), nullptr);
}

// Colours are stored in whole units, and overrides lie on top of base values without replacing
// them. Each override is therefore taken away again to show that the base, even one changed
// meanwhile, comes back.
TEST_F(AnimStateTest, ColourUnitsOverridesAndShade) {
    struct Case {
        float hue;
        uint16_t units;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // A full hue turn is 64800 units and whole turns drop out: 1.25 becomes 0.25 * 64800 = 16200,
    // and -0.25 becomes 0.75 * 64800 = 48600. NaN and the infinities cannot be wrapped and give 0.
    for (const Case& c :
         {Case{1.25f, 16200}, Case{-0.25f, 48600}, Case{0.0f, 0}, Case{nan, 0}, Case{inf, 0}, Case{-inf, 0}})
        EXPECT_EQ(AnimStateComponent::HueUnits(c.hue), c.units) << c.hue;
    EXPECT_EQ(AnimStateComponent::ChannelUnits(nan), 0);
    EXPECT_EQ(AnimStateComponent::ByteUnits(inf), 0);
    anim->SetSaturation(2.0f);
    // One is 255 units, so 2.0 is stored as 510, above the range of a byte. Negative values stop
    // at 0.
    EXPECT_EQ(anim->GetNode()->mColourParams.GetSaturation(), 510);
    EXPECT_FLOAT_EQ(anim->GetSaturation(), 2.0f);
    anim->SetSaturation(-1.0f);
    EXPECT_EQ(anim->GetNode()->mColourParams.GetSaturation(), 0);

    // The highlight hides the base add colour, which comes back changed when it goes.
    const PackedColour red = PackedColour::FromUInt32(0xFF0000FFu), blue = PackedColour::FromUInt32(0xFFFF0000u);
    anim->SetHighlightColour(red);
    anim->ClearDirtyBits();
    anim->SetAddColour(blue);
    EXPECT_EQ(anim->GetNode()->mColourParams.GetAddColour(), red);
    // The base colour is what counts for sending, so its bit is set although the node still shows
    // the highlight.
    EXPECT_EQ(anim->GetDirty(), AnimStateComponent::kDirtyAddColour);
    anim->SetHighlightColour(std::nullopt);
    EXPECT_EQ(anim->GetNode()->mColourParams.GetAddColour(), blue);

    // Shade and the multiply override combine.
    anim->OverrideShade(0.5f);
    // 0.5 * 255 rounds up to 128, or 0x80, in red, green and blue. Shade leaves alpha at 0xFF.
    EXPECT_EQ(anim->GetNode()->mColourParams.GetMultColour().ToUInt32(), 0xFF808080u);
    anim->OverrideMultColour(PackedColour::FromUInt32(0x80FFFFFFu));
    // The override is white with alpha 0x80. Its alpha is taken as it is, and the shade still
    // darkens the white to 0x80.
    EXPECT_EQ(anim->GetNode()->mColourParams.GetMultColour().ToUInt32(), 0x80808080u);
    anim->OverrideShade(1.0f);
    anim->OverrideMultColour(std::nullopt);
    EXPECT_EQ(anim->GetNode()->mColourParams.GetMultColour().ToUInt32(), 0xFFFFFFFFu);
    anim->OverrideHue(0.5f);
    anim->SetHue(0.25f);
    // The override wins while it is set: 0.5 * 64800 = 32400. The 0.25 set meanwhile is kept below
    // it and shows as 16200 once the override goes.
    EXPECT_EQ(anim->GetNode()->mColourParams.GetHue(), 32400);
    anim->OverrideHue(std::nullopt);
    EXPECT_EQ(anim->GetNode()->mColourParams.GetHue(), 16200);
    // Since the last clear only SetAddColour and SetHue may have left a bit. Shade and the
    // overrides change the drawing here and are not sent.
    EXPECT_EQ(anim->GetDirty() & ~(AnimStateComponent::kDirtyAddColour | AnimStateComponent::kDirtyHue), 0u);
}

// For an on/off setting the bit is flipped, not set, so two changes before a send leave nothing to
// send. Settings with a value set their bit, and the same value again does nothing.
TEST_F(AnimStateTest, NodeSettingsSetTheirBitsAndTogglesCancel) {
    anim->ClearDirtyBits();
    anim->SetDepthTestEnabled(true);
    anim->SetDepthTestEnabled(false);
    anim->SetRayTestOnBB(true);
    anim->SetRayTestOnBB(false);
    EXPECT_EQ(anim->GetDirty(), 0u);
    anim->SetDepthWriteEnabled(true);
    anim->SetSortOrder(2);
    anim->SetSortOrder(2);
    anim->SetFinalOffset(-3);
    anim->SetLayer(4);
    // x keeps its value of 0, so only the bit for y and z is expected.
    anim->SetErosionParams(0.0f, 0.0f, 0.5f);
    anim->SetLightOverride(0.5f);
    EXPECT_EQ(anim->GetDirty(), AnimStateComponent::kDirtyDepthWrite | AnimStateComponent::kDirtySortOrder |
                                    AnimStateComponent::kDirtyFinalOffset | AnimStateComponent::kDirtyLayer |
                                    AnimStateComponent::kDirtyErosionYZ | AnimStateComponent::kDirtyLightOverride);
    const AnimNode& node = *anim->GetNode();
    EXPECT_EQ(node.GetSortOrder(), 2);
    EXPECT_EQ(node.GetFinalOffset(), -3);
    EXPECT_EQ(node.mLightOverride, 128);
    // The arguments are a centre and a size: (1, 2) with 4 by 6 runs from 1 - 2 = -1 and 2 - 3 =
    // -1 to 1 + 2 = 3 and 2 + 3 = 5.
    anim->SetManualBB(1.0f, 2.0f, 4.0f, 6.0f);
    EXPECT_EQ(anim->GetManualBBMin(), Vector3(-1.0f, -1.0f, 0.0f));
    EXPECT_EQ(anim->GetManualBBMax(), Vector3(3.0f, 5.0f, 0.0f));

    // Haunting fades in at one unit a second; the toggle bit flips once per change.
    anim->ClearDirtyBits();
    anim->SetHaunted(1.0f);
    anim->PlayAnimation(HashedString("idle"), true);
    anim->Update(0.25f);
    EXPECT_FLOAT_EQ(anim->GetNode()->mHaunt, 0.25f);
    // Ten more ticks would bring the sum to 2.75, so this shows that the fade stops at 1.
    for (int i = 0; i < 10; ++i) anim->Update(0.25f);
    EXPECT_FLOAT_EQ(anim->GetNode()->mHaunt, 1.0f);
    EXPECT_NE(anim->GetDirty() & AnimStateComponent::kDirtyHaunted, 0u);

    // World figures ignore the colour cube and, untagged, the sort offset.
    anim->UseColourCube(true);
    anim->SetSortWorldOffset(1.0f, 2.0f, 3.0f);
    // The same setters were called on an untagged world figure, so the node has to keep its
    // defaults. The next test shows the offset taken by a tagged one.
    EXPECT_EQ(node.mUseColourCube, 0);
    EXPECT_EQ(node.GetSortWorldOffset(), Vector3());
}

TEST_F(AnimStateTest, TheNodeHangsUnderTheEntityAndTaggedEntitiesGetTheSortingKind) {
    entity->CreateNode();
    Entity* tagged = side.manager().CreateEntity();
    // The tag goes on before the component is added, so that it is there when the component makes
    // its node.
    tagged->AddTag(AnimStateNode::kTag);
    side.manager().AddComponent<TransformComponent>(tagged);
    tagged->CreateNode();
    auto* figure = side.manager().AddComponent<AnimStateComponent>(tagged);
    EXPECT_EQ(figure->GetNode()->GetParent(), tagged->GetNode());
    // The tie breaker is the low 16 bits of the GUID: 0x10005, for example, gives 5.
    EXPECT_EQ(figure->GetNode()->mSortTieBreaker, tagged->GetGUID() & 0xFFFFu);
    EXPECT_EQ(figure->GetNode()->mLayer, SceneGraphNode::kDefaultLayer);
    // The default scale makes 150 units of the animation one unit of the world.
    EXPECT_FLOAT_EQ(figure->GetNode()->mScale.x, 1.0f / 150.0f);
    figure->SetSortWorldOffset(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(figure->GetNode()->GetSortWorldOffset(), Vector3(1.0f, 2.0f, 3.0f));
    Matrix4 view;
    // With an identity view and a position at the origin, the depth is the z of the offset alone,
    // here 3.
    EXPECT_FLOAT_EQ(figure->GetNode()->GetSortDepth(view, Vector3()), 3.0f);
}

// The steps run in order on the same records, so a step's expected result depends on those before
// it. "saturation 1", for example, changes nothing only because the hue going back to 0 has just
// dropped the record, leaving the default of 1. Keep this in mind when adding or moving a step.
TEST_F(AnimStateTest, SymbolCallsSetTheSymbolBitOnlyForChanges) {
    const HashedString arm("arm"), hat("hat");
    const PackedColour red = PackedColour::FromUInt32(0xFF0000FFu);
    AnimNode& node = *anim->GetNode();
    struct Step {
        const char* what;
        std::function<void()> call;
        bool dirty;
    };
    const Step steps[] = {
        {"hide", [&] { anim->HideSymbol(arm); }, true},
        {"hide again", [&] { anim->HideSymbol(arm); }, false},
        {"show", [&] { anim->ShowSymbol(arm); }, true},
        {"show again", [&] { anim->ShowSymbol(arm); }, false},
        {"hue", [&] { anim->SetSymbolHue(arm, 1.25f); }, true},
        {"hue back to 0", [&] { anim->SetSymbolHue(arm, 0.0f); }, true},
        {"saturation 1", [&] { anim->SetSymbolSaturation(arm, 1.0f); }, false},
        {"brightness", [&] { anim->SetSymbolBrightness(arm, 0.5f); }, true},
        {"add colour", [&] { anim->SetSymbolAddColour(hat, red); }, true},
        {"mult colour same", [&] { anim->SetSymbolMultColour(hat, PackedColour::FromUInt32(0xFFFFFFFFu)); }, false},
        {"light", [&] { anim->SetSymbolLightOverride(arm, 0.5f); }, true},
        {"light again", [&] { anim->SetSymbolLightOverride(arm, 0.5f); }, false},
        {"light 0", [&] { anim->SetSymbolLightOverride(arm, 0.0f); }, true},
        {"bloom", [&] { anim->SetSymbolBloom(hat); }, true},
        {"bloom again", [&] { anim->SetSymbolBloom(hat); }, false},
        {"exchange", [&] { anim->SetSymbolExchange(arm, hat); }, true},
        {"exchange kept", [&] { anim->SetSymbolExchange(hat, arm); }, true},
    };
    for (const Step& step : steps) {
        anim->ClearDirtyBits();
        step.call();
        // The whole mask is compared, so a symbol call that set another bit as well would fail
        // too.
        EXPECT_EQ(anim->GetDirty(), step.dirty ? AnimStateComponent::kDirtySymbols : 0u) << step.what;
    }
    // A hue back at 0 dropped the colour record; the brightness made a new one.
    EXPECT_EQ(anim->GetSymbolHSB(arm), Vector3(0.0f, 1.0f, 128.0f / 255.0f));
    EXPECT_EQ(node.GetSymbolOverrides().Find(arm.GetHash())->mFlags, SymbolOverride::kColour);
    HashedString exchanges[4];
    ASSERT_TRUE(node.GetSymbolExchanges(exchanges));
    // The second exchange took the other slot and left the first pair as it was.
    EXPECT_EQ(exchanges[0], arm);
    EXPECT_EQ(exchanges[1], hat);
    EXPECT_EQ(node.mAnySymbolBloom, 1);
    // "hat" still has its add colour, so its record stays. Only the summary flag falls, as no
    // symbol blooms any more.
    anim->ClearSymbolBloom(hat);
    EXPECT_EQ(node.mAnySymbolBloom, 0);
    anim->ClearSymbolExchanges();
    EXPECT_FALSE(node.GetSymbolExchanges(exchanges));

    // A symbol without colours of its own answers the defaults, whatever the entity's colours.
    anim->SetAddColour(PackedColour::FromUInt32(0xFF00FF00u));
    EXPECT_EQ(anim->GetSymbolAddColour(hat), red);
    EXPECT_EQ(anim->GetSymbolAddColour(arm).ToUInt32(), 0u);
    EXPECT_EQ(anim->GetSymbolMultColour(hat).ToUInt32(), 0xFFFFFFFFu);
    EXPECT_EQ(anim->GetSymbolHSB(HashedString("leg")), Vector3(0.0f, 1.0f, 1.0f));
}

TEST_F(AnimStateTest, SymbolsDrawnFromOtherBuilds) {
    // Has no animations, just a build with one symbol more than "hero": "part1" exists only here,
    // which the later checks use to tell the two builds apart.
    WriteArchive("anim/cape.zip", {}, "cape", 2);  // symbols part0 and part1
    ASSERT_NE(anims.Load("anim/cape.zip", true, false), INVALID_RESOURCE_HANDLE);
    const HashedString arm("arm"), part0("part0"), part1("part1"), cape("cape");
    AnimNode& node = *anim->GetNode();
    // True only if the call set the symbol bit and no other. The bits are cleared first, so
    // earlier calls do not count.
    auto dirtied = [&](const std::function<void()>& call) {
        anim->ClearDirtyBits();
        call();
        return anim->GetDirty() == AnimStateComponent::kDirtySymbols;
    };

    EXPECT_TRUE(dirtied([&] { anim->OverrideSymbol(arm, cape, part1); }));
    EXPECT_TRUE(dirtied([&] { anim->OverrideSymbol(arm, cape, part1); }));  // always a change
    ASSERT_TRUE(anim->GetSymbolOverride(arm));
    EXPECT_EQ(anim->GetSymbolOverride(arm)->first, cape);
    EXPECT_EQ(anim->GetSymbolOverride(arm)->second, part1);
    EXPECT_FALSE(anim->GetSymbolOverride(part0));
    EXPECT_TRUE(anim->IsSymbolOverridden(arm, HashedString("")));
    EXPECT_TRUE(anim->IsSymbolOverridden(arm, part1));
    // The second name is the picture drawn in the symbol's place. "arm" is drawn as "part1", so
    // asking for "part0" is false although "arm" has an override.
    EXPECT_FALSE(anim->IsSymbolOverridden(arm, part0));
    EXPECT_EQ(node.GetSymbolBuild(arm.GetHash()), anims.FindBuild(cape));
    // "arm" is drawn from "cape" and "part0" from "hero", so they differ. "part0" and "leg" have
    // no override and share the component's own build.
    EXPECT_FALSE(anim->CompareSymbolBuilds(arm, part0));
    EXPECT_TRUE(anim->CompareSymbolBuilds(part0, HashedString("leg")));
    EXPECT_TRUE(dirtied([&] { anim->ClearOverrideSymbol(arm); }));
    EXPECT_FALSE(dirtied([&] { anim->ClearOverrideSymbol(arm); }));

    // A whole build: each of its symbols from its own picture there; an unknown build changes nothing.
    EXPECT_TRUE(anim->AddOverrideBuild(cape));
    EXPECT_TRUE(anim->IsSymbolOverridden(part0, part0));
    EXPECT_TRUE(anim->IsSymbolOverridden(part1, part1));
    EXPECT_FALSE(dirtied([&] { EXPECT_FALSE(anim->AddOverrideBuild(HashedString("nothing"))); }));
    EXPECT_FALSE(dirtied([&] { EXPECT_FALSE(anim->ClearOverrideBuild(HashedString("nothing"))); }));
    // Clearing all keeps what else a record holds.
    anim->HideSymbol(part0);
    // "part0" holds a build and the hidden flag, "part1" only a build. The first keeps its record
    // with kHidden, the second loses its own, so one of the two is left.
    EXPECT_TRUE(dirtied([&] { anim->ClearAllOverrideSymbols(); }));
    EXPECT_EQ(node.GetSymbolOverrides().Size(), 1u);
    EXPECT_EQ(node.GetSymbolOverrides().Find(part0.GetHash())->mFlags, SymbolOverride::kHidden);
    anim->AddOverrideBuild(cape);
    // Unlike the call above, this takes away only what is drawn from the named build.
    EXPECT_TRUE(dirtied([&] { EXPECT_TRUE(anim->ClearOverrideBuild(cape)); }));
    EXPECT_FALSE(anim->IsSymbolOverridden(part1, HashedString("")));

    // The build's own symbols, not those of a build drawn in its place.
    EXPECT_TRUE(anim->BuildHasSymbol(part0));
    EXPECT_FALSE(anim->BuildHasSymbol(part1));
    anim->SetClientsideBuildOverride(HashedString("cape_flag"), HashedString("hero"), cape);
    // The flag is set through a static call and is not tied to this component, so each test uses a
    // flag name of its own.
    AnimStateComponent::SetClientSideBuildOverrideFlag(HashedString("cape_flag"), true);
    anim->Update(0.0f);
    EXPECT_EQ(node.GetBuild(), anims.FindBuild(cape));
    // The node now draws "cape", which does have "part1", but the question is still answered from
    // "hero", the build that was set.
    EXPECT_FALSE(anim->BuildHasSymbol(part1));
}

// The flag is looked at in Update, so a change shows on the node only after the next tick. The
// tick of 0 seconds applies it without moving the animation.
TEST_F(AnimStateTest, ClientSideBuildsFollowTheirFlags) {
    WriteArchive("anim/winter.zip", {}, "hero_winter");
    ASSERT_NE(anims.Load("anim/winter.zip", true, false), INVALID_RESOURCE_HANDLE);
    const HashedString flag("winter_flag");
    anim->SetClientsideBuildOverride(flag, HashedString("hero"), HashedString("hero_winter"));
    // A flag never set draws the plain build.
    anim->Update(0.0f);
    EXPECT_EQ(anim->GetNode()->GetBuild(), anims.FindBuild(HashedString("hero")));
    AnimStateComponent::SetClientSideBuildOverrideFlag(flag, true);
    anim->ClearDirtyBits();
    anim->Update(0.0f);
    EXPECT_EQ(anim->GetDrawnBuild(), HashedString("hero_winter"));
    EXPECT_EQ(anim->GetNode()->GetBuild(), anims.FindBuild(HashedString("hero_winter")));
    EXPECT_EQ(anim->GetBuild(), HashedString("hero"));  // what is sent stays the build
    // Which build is drawn is decided on this side alone, so swapping it leaves nothing to send.
    EXPECT_EQ(anim->GetDirty(), 0u);
    AnimStateComponent::SetClientSideBuildOverrideFlag(flag, false);
    anim->Update(0.0f);
    EXPECT_EQ(anim->GetNode()->GetBuild(), anims.FindBuild(HashedString("hero")));
}

TEST_F(AnimStateTest, TheSkinBuildIsTheBuildOnlyWhenTheInventoryHoldsItsKey) {
    // Answers for "hero" alone, so the same service shows both a skin build that is held and,
    // after SetSkin, one that is not.
    struct Inventory : InventoryService {
        bool HasHashedKey(HashedString name) const override { return name == HashedString("hero"); }
    } inventory;
    EXPECT_EQ(anim->GetSkinBuild().GetHash(), 0u);
    InstallInventoryService(&inventory);
    EXPECT_EQ(anim->GetSkinBuild(), HashedString("hero"));
    anim->SetSkin(HashedString("scout"));
    EXPECT_EQ(anim->GetSkinBuild().GetHash(), 0u);
    // The service is a local variable, so the global pointer to it has to be cleared before the
    // test returns.
    InstallInventoryService(nullptr);
}

TEST_F(AnimStateTest, AFigureWhoseLaterFrameLeavesItsFirstBoxIsStillCollected) {
    animarchive::AnimationSpec stride = animtest::Anim("hero", "stride", 0xFF);
    stride.frames.resize(2);
    // Both boxes are 2 by 2 around their frame's x and y, so the second one runs from 299 to 301
    // along x, or from 299 / 150 to 301 / 150 after the node's scale.
    stride.frames[0].w = stride.frames[0].h = stride.frames[1].w = stride.frames[1].h = 2.0f;
    stride.frames[1].x = 300.0f;  // far right of the first frame's box
    WriteArchive("anim/stride.zip", {stride});
    ASSERT_NE(anims.Load("anim/stride.zip", true, false), INVALID_RESOURCE_HANDLE);
    entity->CreateNode();
    anim = side.manager().AddComponent<AnimStateComponent>(side.Make(false));
    // Here the entity gets its node after the component was added, and the figure's node must
    // still end up under it. The test for tagged entities has the opposite order.
    anim->GetEntity()->CreateNode();
    anim->SetBank("hero");
    anim->SetBuild(HashedString("hero"));
    anim->PlayAnimation(HashedString("stride"), false);
    SceneGraphNode* entityNode = anim->GetEntity()->GetNode();
    ASSERT_EQ(anim->GetNode()->GetParent(), entityNode);
    const Matrix4 view;
    // A reference, so it shows the new box after each UpdateBounds. The right edge of the first
    // frame is copied below, because it would otherwise change too.
    const AABB& figure = anim->GetNode()->mBounds;
    entityNode->UpdateBounds(view);
    const float firstRight = figure.max.x;

    // The tick that moves onto the later frame marks the bounds for the culling to recompute.
    anim->Update(1.0f / 30.0f);
    ASSERT_EQ(anim->GetCurrentAnimationFrame(), 1u);
    EXPECT_TRUE(entityNode->IsBoundsDirty());
    entityNode->UpdateBounds(view);
    EXPECT_FLOAT_EQ(figure.max.x, 301.0f / 150.0f);
    EXPECT_GT(figure.min.x, firstRight);
    // The entity's own box has to grow along with the figure's. A parent box left at the first
    // frame could have the culling drop the whole entity.
    EXPECT_FLOAT_EQ(entityNode->mBounds.max.x, figure.max.x);
    // Once done, a play-once figure no longer moves its box.
    anim->Update(1.0f / 30.0f);
    // Clears the flag from the tick that ended the animation, so that the check after the next
    // tick is about that tick alone.
    entityNode->UpdateBounds(view);
    anim->Update(1.0f / 30.0f);
    EXPECT_FALSE(entityNode->IsBoundsDirty());
}

// Two maps exist and only the first one's ocean renderer is accepted. 0 counts as blending. NaN is
// treated like a negative value, although a plain test for "below 0" would be false for it.
TEST_F(AnimStateTest, FiguresBlendIntoTheFirstMapsOceanUnlessTheirBlendIsNegative) {
    // The pool needs room for both maps and has to be registered before the first is added.
    side.manager().GetFactory().RegisterPool<MapComponent>(2);
    auto* map = side.manager().AddComponent<MapComponent>(side.Make(false));
    side.manager().AddComponent<MapComponent>(side.Make(false));
    side.manager().PostUpdate();
    CreateFrameScratchArena().Reset();
    struct Case {
        float x;
        bool blends;
    };
    for (const Case& c : {Case{0.0f, true}, Case{0.5f, true}, Case{-0.5f, false},
                          Case{std::numeric_limits<float>::quiet_NaN(), false}}) {
        anim->SetOceanBlendParams(c.x);
        // The ocean is chosen when the job is made, so each blend value needs a new job.
        const AnimRenderJob job(*anim->GetNode(), Matrix4());
        EXPECT_EQ(job.mOcean, c.blends ? map->GetOceanRenderer() : nullptr) << c.x;
    }
}

TEST_F(AnimStateTest, InterfaceFiguresFaceAsTheirUITransform) {
    side.manager().GetFactory().RegisterPool<UITransformComponent>(4);
    Entity* panel = side.manager().CreateEntity();
    auto* ui = side.manager().AddComponent<UITransformComponent>(panel);
    auto* figure = side.manager().AddComponent<AnimStateComponent>(panel);
    // Before the transform is given a facing the figure has 8, the facing for which the node's
    // matrix leaves out the scale.
    EXPECT_EQ(figure->GetFacing(), 8);
    EXPECT_TRUE(figure->GetNode()->IsUI());
    ui->SetFacing(2);
    // The new facing of the transform is taken over by this tick, not by SetFacing.
    figure->Update(0.0f);
    EXPECT_EQ(figure->GetFacing(), 2);
    EXPECT_EQ(figure->GetNode()->mFacing, 2u);
}

TEST_F(AnimStateTest, EffectsByNameFallBackOrAreRefused) {
    // Has to come before the effect manager is used on the next line.
    ASSERT_TRUE(renderer.InitializeOffMainThread());
    const ResourceHandle glow = renderer.GetEffectManager()->AddNamed(new HWEffect, "shaders/glow.qsh");
    AnimNode& node = *anim->GetNode();
    const ResourceHandle standard = node.mDefaultEffect;
    // Returns the bits of this one call, as the earlier ones are cleared first.
    auto setDefault = [&](const char* name) {
        anim->ClearDirtyBits();
        anim->SetDefaultEffectHandle(name);
        return anim->GetDirty();
    };
    EXPECT_EQ(setDefault("shaders/glow.qsh"), AnimStateComponent::kDirtyDefaultEffect);
    EXPECT_EQ(node.mDefaultEffect, glow);
    // Names are compared without regard to case, so this is the effect already set and nothing
    // changes.
    EXPECT_EQ(setDefault("SHADERS/GLOW.QSH"), 0u);
    // An unknown name draws with the standard effect but is kept as given.
    EXPECT_EQ(setDefault("shaders/missing.qsh"), AnimStateComponent::kDirtyDefaultEffect);
    EXPECT_EQ(node.mDefaultEffect, standard);
    EXPECT_EQ(anim->GetDefaultEffectName(), HashedString("shaders/missing.qsh"));
    // Goes back to the named effect first, so that the next call has something to change and its
    // bit can be checked.
    setDefault("shaders/glow.qsh");
    EXPECT_EQ(setDefault(""), AnimStateComponent::kDirtyDefaultEffect);
    EXPECT_EQ(node.mDefaultEffect, standard);
    EXPECT_EQ(anim->GetDefaultEffectName().GetHash(), 0u);

    anim->ClearDirtyBits();
    anim->SetBloomEffectHandle("shaders/glow.qsh");
    EXPECT_EQ(node.mBloomEffect, glow);
    EXPECT_EQ(anim->GetDirty(), AnimStateComponent::kDirtyBloomEffect);
    // An unknown bloom effect is reported and changes nothing.
    anim->ClearDirtyBits();
    // Counts the assertion reports raised from here on, so the refusal can be checked as exactly
    // one report.
    testsupport::AssertCounter asserts;
    anim->SetBloomEffectHandle("shaders/missing.qsh");
    EXPECT_EQ(asserts.Count(), 1u);
    // A default effect with an unknown name falls back to the standard one. A bloom effect does
    // not: the last good one stays, together with its name, and no bit is set.
    EXPECT_EQ(node.mBloomEffect, glow);
    EXPECT_EQ(anim->GetBloomEffectName(), HashedString("shaders/glow.qsh"));
    EXPECT_EQ(anim->GetDirty(), 0u);
    anim->ClearBloomEffectHandle();
    EXPECT_EQ(node.mBloomEffect, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(anim->GetDirty(), AnimStateComponent::kDirtyBloomEffect);
}

TEST_F(AnimStateTest, AFollowerMapsItsLeadersFacingByItsModel) {
    struct Case {
        int32_t model, leader, own, transform, expected;
    };
    // The columns are the model, the leader's facing, the follower's own facing, the transform's
    // facing and the expected result. The own facing can decide between two answers: model 1 with
    // leader 4 gives 1 for own 2 and 0 for own 3. In the two rows with own facing 8 the answer is
    // the transform's, 5 and 3.
    const Case cases[] = {
        {0, 2, 0, 0, 2}, {0, 6, 2, 0, 0}, {0, 7, 0, 0, 2}, {0, 1, 2, 0, 2}, {0, 3, 8, 5, 5}, {1, 3, 0, 0, 3},
        {1, 4, 2, 0, 1}, {1, 4, 3, 0, 0}, {1, 5, 0, 0, 1}, {1, 5, 3, 0, 2}, {1, 6, 3, 0, 3}, {1, 6, 1, 0, 0},
        {1, 7, 0, 0, 3}, {1, 7, 1, 0, 2}, {1, 8, 1, 0, 1}, {2, 1, 4, 0, 4}, {2, 1, 2, 0, 5}, {2, 3, 6, 0, 6},
        {2, 3, 7, 0, 7}, {2, 5, 0, 0, 5}, {3, 6, 0, 0, 6}, {4, 6, 1, 0, 1}, {4, 6, 8, 3, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapLeaderFacing(c.model, c.leader, c.own, c.transform), c.expected)
            << c.model << " " << c.leader << " " << c.own;
}

TEST_F(AnimStateTest, DebugStringAndHistory) {
    anim->PlayAnimation(HashedString("idle"), true);
    // 0.1 s at 30 frames per second is frame 3, which the text below shows as "3/10".
    anim->SetTime(0.1f);
    StringBuilder text(256);
    anim->GetDebugString(text);
    const std::string line = text.GetString();
    EXPECT_NE(line.find("bank: hero build: hero anim: idle "), std::string::npos) << line;
    EXPECT_NE(line.find(":idle Frame: 3/10 Facing: "), std::string::npos) << line;
    EXPECT_EQ(line.find("missing"), std::string::npos);

    lua_State* L = side.L();
    anim->SetScale(2.0f, 3.0f);
    // The call leaves six values on the Lua stack and returns their count. The first one pushed
    // lies deepest, at -6, and all six are popped afterwards to leave the stack as it was.
    ASSERT_EQ(anim->GetHistoryData(L), 6);
    EXPECT_STREQ(lua_tostring(L, -6), "hero");
    EXPECT_STREQ(lua_tostring(L, -5), "idle");
    EXPECT_EQ(lua_tonumber(L, -4), 3.0);
    EXPECT_NEAR(lua_tonumber(L, -2), 2.0, 1e-4);
    lua_pop(L, 6);

    // Neither name is loaded. The debug text has to cope with a null animation and a null build
    // and say so for each, where the figure above showed no "missing" at all.
    anim->SetBuild(HashedString("nothing"));
    anim->PlayAnimation(HashedString("nothing"), true);
    StringBuilder missing(256);
    anim->GetDebugString(missing);
    EXPECT_NE(std::string(missing.GetString()).find(" Anim missing!  Build missing! "), std::string::npos);
}

}  // namespace
}  // namespace componenttest
