// The AnimState's network channel: golden bit strings of the rows and their cut, the list
// refusals, what a client applies (its predicted playback kept, the loop rule), a randomized round
// trip over the setters, and malformed channels refused field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "component_sides.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hweffect.h"

namespace componenttest {
namespace {

using testsupport::Bits;
using testsupport::Field;
using testsupport::Fill;
using testsupport::Strip;
using AS = AnimStateComponent;

// A name travels as its 32-bit hash, so the expected strings below are built from hashes and not
// from letters.
std::string Hash(const char* name) { return Field(HashedString(name).GetHash(), 32); }

// Two simulations, a server and a client, each hold one entity with an AnimState. A test changes
// the server's component, Send turns what changed into a string of 0s and 1s, and Receive feeds
// such a string, real or made up, to a client component. No network and no tick loop runs here, so
// time moves on either side only when a test sets it or calls Update.
class AnimStateNetTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        // Gives the effect name used by the round trip something to resolve to. A bloom name the
        // manager does not know raises an assert.
        renderer.GetEffectManager()->AddNamed(new HWEffect, "shaders/glow.qsh");
        // Both games share one renderer, so the resolved effects of the server's and the client's
        // component can be compared directly in State.
        for (Side* side : {&server, &client}) side->game.SetRenderer(&renderer);
        sent = Anim(server.Make(false));
        // The pristine state is the baseline of a full update, which carries only what differs
        // from it. It is taken after the component is added, so that a fresh AnimState has nothing
        // to send.
        sent->GetEntity()->SetPristine();
        received = Anim(client.Make(false));
        received->GetEntity()->SetPristine();
    }
    AS* Anim(Entity* e) { return e->GetSimulation()->GetEntityManager()->AddComponent<AS>(e); }
    // The channel a connection gets (full: one that never had the entity), then the tick ends.
    std::string Send(bool full = false) {
        RakNet::BitStream out;
        sent->Serialize(out, full);
        // Without this the next Send would repeat the rows of this one, and the exact strings
        // expected below would not hold. It also runs when a row could not be written, so that row
        // is dropped and not kept for later.
        sent->ClearDirty();
        return Bits(out);
    }
    // Returns what Deserialize returns: false for a refused channel. The string must already be
    // free of the spaces that group the expected strings, hence the Strip calls at the callers.
    bool Receive(AS& anim, const std::string& bits) {
        RakNet::BitStream in;
        Fill(in, bits);
        return anim.Deserialize(in);
    }

    GameRenderer renderer;
    AS* sent = nullptr;
    AS* received = nullptr;
};

// Pins the wire format bit by bit. Each row starts with a marker bit, 1 when its value follows,
// and the absent markers after the last change are cut. A reader therefore has to take the end of
// the channel as "nothing more changed". Moving a row or changing a width breaks these strings,
// and with them any peer that still uses the old layout.
TEST_F(AnimStateNetTest, GoldenRowsAndTheirCut) {
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string bits;
    };
    const std::string time = FloatBits(0.25f);
    // The spaces only group the bits: four rows, the paused bit, then the remaining rows. In the
    // grey colour the second 1 says that red, green and blue are equal, so one byte serves for all
    // three: 0.5 * 255 rounds to 128, 10000000, followed by alpha 0. In the erosion row x is 0 and
    // costs a single 0 bit, y follows its own marker, and z follows with none. The cases run in
    // order on one component, so "resume" relies on the pause before it.
    const Case cases[] = {
        // A resume alone: rows 1-4 absent and the paused bit (the pause itself also sent the time).
        {"pause", [&] { sent->SetPaused(true); }, "0 1" + time + "0 0 1"},
        {"resume", [&] { sent->SetPaused(false); }, "0000 0"},
        // Pause and resume in one tick: the toggle cancels, the time the pause took stays.
        {"pause and resume", [&] { sent->SetPaused(true), sent->SetPaused(false); }, "0 1" + time},
        // A loop with follow-ups queued goes out as play-once.
        {"queued loop",
         [&] {
             // The second call only queues "walk", so the animation in the row is still "idle",
             // but its mode is written as 00, play-once, although it was started as a loop.
             sent->PlayAnimation(HashedString("idle"), true);
             sent->PushAnimation(HashedString("walk"), true);
         },
         "1 00 1" + Hash("idle")},
        // Rotation 0 as the last change: its absent marker falls away with the tail.
        {"orientation", [&] { sent->SetOrientation(1, 0.0f); }, "0000 0 0 0 0 0 0 1 01"},
        {"rotation", [&] { sent->SetOrientation(2, 45.0f); }, "0000 0 0 0 0 0 0 1 10 1" + FloatBits(45.0f)},
        {"offsets",
         [&] {
             // Both values are shifted to be non-negative before they are written: -7 + 7 = 0
             // gives 0000 in four bits, and 3 + 3 = 6 gives 110 in three.
             sent->SetFinalOffset(-7);
             sent->SetSortOrder(3);
         },
         "0000 0 0 0 0 0 0 0 1 0000 1 110"},
        {"grey add colour", [&] { sent->SetAddColour(PackedColour(0.5f, 0.5f, 0.5f, 0.0f)); },
         "0000 0 0 0 0 0 0 0 0 0 0 0 1 1 10000000 00000000"},
        {"erosion y", [&] { sent->SetErosionParams(0.0f, 2.0f, 3.0f); },
         std::string(24, '0') + "1 0 1" + FloatBits(2.0f) + FloatBits(3.0f)},
        {"depth test", [&] { sent->SetDepthTestEnabled(true); }, std::string(27, '0') + "1"},
    };
    for (const Case& c : cases) {
        // Fixes the time that the pause cases expect, and the Send after it throws away everything
        // that is still dirty, so the string compared below holds the changes of this case alone.
        sent->SetTime(0.25f);
        Send();
        c.change();
        EXPECT_EQ(Send(), Strip(c.bits)) << c.what;
    }
}

// A full update is measured against the pristine state and not against the last Send. The
// animation was pristine already and is left out, while the time has run on and has to be told to
// a newcomer.
TEST_F(AnimStateNetTest, AFullUpdateOfAPlayingAnimationCarriesItsTime) {
    sent->PlayAnimation(HashedString("idle"), true);
    sent->GetEntity()->SetPristine();
    EXPECT_EQ(Send(), "");
    sent->Update(0.5f, false);
    EXPECT_EQ(Send(true), Strip("0 1" + FloatBits(0.5f)));
    // Paused, the time is no longer part of what differs from the prefab.
    sent->SetPaused(true);
    // Pausing is itself a difference from the baseline. Taking the baseline again here leaves the
    // time as the one thing that could still show up.
    sent->GetEntity()->SetPristine();
    EXPECT_EQ(Send(true), "");
}

// The box has no marker of its own. It is recognised by bits that follow the 28 of the empty rows,
// so these zeros must be written out in full and not cut as they are elsewhere.
TEST_F(AnimStateNetTest, TheManualBoxEndsTheChannelWithAllRowsAndItsReversedBytes) {
    sent->SetManualBB(1.0f, 2.0f, 4.0f, 6.0f);  // (-1, -1) to (3, 5)
    // The four floats leave in the reverse of their order in the box: max y, max x, min y, min x.
    // The corners come from centre and size: 1 - 4 / 2 = -1 and 1 + 4 / 2 = 3 in x, 2 - 6 / 2 = -1
    // and 2 + 6 / 2 = 5 in y.
    const std::string box = FloatBits(5.0f) + FloatBits(3.0f) + FloatBits(-1.0f) + FloatBits(-1.0f);
    const std::string bits = Send();
    EXPECT_EQ(bits, std::string(28, '0') + box);
    ASSERT_TRUE(Receive(*received, bits));
    EXPECT_TRUE(received->HasManualBB());
    EXPECT_EQ(received->GetManualBBMin(), Vector3(-1.0f, -1.0f, 0.0f));
    EXPECT_EQ(received->GetManualBBMax(), Vector3(3.0f, 5.0f, 0.0f));
}

// The count fields have 7 bits for symbols and 6 for layers, so 127 and 63 are the longest lists
// that can be written. A longer one is left out whole, with a log line, and the other rows still
// go out.
TEST_F(AnimStateNetTest, ListsBeyondTheirFieldsAreCutWithOneLine) {
    for (int i = 0; i < 128; ++i) sent->HideSymbol(HashedString(("part" + std::to_string(i)).c_str()));
    // A second change in the same tick, to show that the refused list does not take the rest of
    // the channel with it.
    sent->SetBuild(HashedString("hero"));
    const std::string guid = std::to_string(sent->GetEntity()->GetGUID());
    EXPECT_EQ(Send(), Strip("0 0 1" + Hash("hero")));
    EXPECT_TRUE(log.Contains("[AnimState] Error serializing symbol override count for entity thing[" + guid +
                             "] - 128 symbols; exceeds maximum size of 127"));
    // The changes were cleared with the tick: nothing is retried until it changes again.
    EXPECT_EQ(Send(), "");

    // One change sends the whole list again and not just the record that changed, which is how the
    // client gets all 127 records from this single call.
    sent->ShowSymbol(HashedString("part0"));  // 127 records go through
    for (int i = 0; i < 64; ++i) sent->Hide(HashedString(("layer" + std::to_string(i)).c_str()).GetHash());
    const std::string bits = Send();
    // Four absent rows, the paused bit, the list's marker, 7 bits of count, 127 records of a
    // 32-bit hash and 5 flag bits, and the 0 that says no symbol exchanges follow: 4 + 1 + 1 + 7 +
    // 4699 + 1 = 4713. The refused layer list adds nothing, as its absent marker is part of the
    // tail that is cut.
    EXPECT_EQ(bits.size(), 4 + 1 + 1 + 7 + 127 * (32 + 5) + 1u);
    EXPECT_TRUE(log.Contains("[AnimState] Error serializing hidden layer count for entity thing[" + guid +
                             "] - 64 layers; exceeds maximum size of 63"));
    ASSERT_TRUE(Receive(*received, bits));
    EXPECT_EQ(received->GetNode()->GetSymbolOverrides().Size(), 127u);
}

// Follows one client component through several updates, so each step starts from the state the one
// before it left.
TEST_F(AnimStateNetTest, TheClientsPlaybackAndTheLoopRule) {
    sent->PlayAnimation(HashedString("idle"), true);
    ASSERT_TRUE(Receive(*received, Send()));
    EXPECT_TRUE(received->IsCurrentAnimation(HashedString("idle")));
    EXPECT_EQ(received->GetMode(), AS::kLoop);

    // Looping on into the same loop keeps the client's time; any other restart begins at 0.
    received->Update(0.1f, false);
    // The server restarts its loop at 0, but the same loop arriving again must not make the
    // client's figure jump back, so the client's 0.1 stays.
    sent->PlayAnimation(HashedString("idle"), true);
    ASSERT_TRUE(Receive(*received, Send()));
    EXPECT_FLOAT_EQ(received->GetTime(), 0.1f);
    // Same animation, but no longer a loop, so the rule above does not apply and the client starts
    // again from 0.
    sent->PlayAnimation(HashedString("idle"), false);
    ASSERT_TRUE(Receive(*received, Send()));
    EXPECT_EQ(received->GetTime(), 0.0f);

    // A predicted entity takes everything but its own mode, animation and time.
    received->GetEntity()->SetIsPredictingMovement(true);
    received->PlayAnimation(HashedString("run"), true);
    received->SetTime(0.2f);
    // Changes mode, animation and time at once, the three things a predicting client has to
    // ignore, while build and bank in the same channel must still be applied.
    sent->SetPercent(HashedString("walk"), 0.5f);
    sent->SetBuild(HashedString("hero"));
    sent->SetBank("heroes");
    ASSERT_TRUE(Receive(*received, Send()));
    EXPECT_TRUE(received->IsCurrentAnimation(HashedString("run")));
    EXPECT_EQ(received->GetMode(), AS::kLoop);
    EXPECT_FLOAT_EQ(received->GetTime(), 0.2f);
    EXPECT_EQ(received->GetBuild(), HashedString("hero"));
    EXPECT_EQ(received->GetBank(), HashedString("heroes"));
    EXPECT_EQ(received->GetCurrentBankName(), "");  // a received bank changes only the hash

    // Rotation 0 arrives as 0.
    received->SetOrientation(2, 30.0f);
    // The client stands at 30 degrees beforehand. The marker for rotation 0 is cut from the end of
    // the channel, so once an orientation has arrived the missing bits have to be read as 0 and
    // not as "keep 30".
    sent->SetOrientation(1, 0.0f);
    ASSERT_TRUE(Receive(*received, Send()));
    EXPECT_EQ(received->GetNode()->mOrientation, 1);
    EXPECT_EQ(received->GetNode()->mOrientationAngle, 0.0f);
}

// Everything the channel carries, as text, for comparing a server's component with a client's.
std::string State(AS& a) {
    // A field missing from this text is a field the round trip does not check, so a new row in the
    // channel needs its value added here.
    AnimNode& n = *a.GetNode();
    std::ostringstream out;
    // Floats are printed with the stream's default of six significant digits, so smaller
    // differences do not show. Effects appear both as a name and as what the name resolved to,
    // since the client has to resolve it again on its own.
    out << "mode " << a.GetMode() << " anim " << a.GetAnimation().GetHash() << " time " << a.GetTime() << " build "
        << a.GetBuild().GetHash() << " bank " << a.GetBank().GetHash() << " paused " << a.IsPaused() << " awp "
        << a.GetAnimateWhilePaused() << " dtm " << a.GetDeltaTimeMultiplier() << " ray " << a.GetRayTestOnBB()
        << " haunt " << a.GetHauntTarget() << " bloom " << a.GetBloomEffectName().GetHash() << "/" << n.mBloomEffect
        << " effect " << a.GetDefaultEffectName().GetHash() << "/" << n.mDefaultEffect << "\n";
    // The small integer fields are cast to int because a stream would print an int8_t as a
    // character.
    out << "scale " << n.mScale.x << "," << n.mScale.y << " layer " << n.mLayer << " orientation " << n.mOrientation
        << "/" << n.mOrientationAngle << " offset " << int(n.GetFinalOffset()) << " sort " << int(n.mSortOrder)
        << " depth " << int(n.mDepthTest) << int(n.mDepthWrite) << "/" << n.mDepthBias << " light "
        << int(n.mLightOverride) << " erosion " << n.mErosionParams.x << "," << n.mErosionParams.y << ","
        << n.mErosionParams.z << " bloomsymbols " << int(n.mAnySymbolBloom) << "\n";
    const ColourParams& c = n.mColourParams;
    // The component's own colours and the ones the node shows are listed separately, so a client
    // that stores a colour but does not pass it on to its node is noticed.
    out << "colours " << a.GetAddColour().ToUInt32() << " " << a.GetMultColour().ToUInt32() << " shown "
        << c.GetAddColour().ToUInt32() << " " << c.GetMultColour().ToUInt32() << " " << c.GetHue() << " "
        << c.GetSaturation() << " " << c.GetBrightness() << "\n";
    out << "box " << a.HasManualBB() << " " << a.GetManualBBMin().x << "," << a.GetManualBBMin().y << " "
        << a.GetManualBBMax().x << "," << a.GetManualBBMax().y << "\nhidden";
    for (uint32_t layer : n.mHiddenLayers) out << " " << layer;
    out << "\nsymbols";
    // Records are written in the container's own order, so two sides with equal records in a
    // different order count as different.
    for (const auto& [symbol, r] : n.GetSymbolOverrides().Entries()) {
        const ColourParams& rc = r.mColourParams;
        out << " " << symbol << ":" << int(r.mFlags) << "/" << int(r.mLight) << "/" << rc.GetAddColour().ToUInt32()
            << "/" << rc.GetMultColour().ToUInt32() << "/" << rc.GetHue() << "/" << rc.GetSaturation() << "/"
            << rc.GetBrightness();
        // The two names are compared only while the flag is set. Without it they have no part in
        // the comparison.
        if (r.mFlags & SymbolOverride::kBuild)
            out << "/" << r.mOverrideBuildName.GetHash() << "/" << r.mOverrideSymbol.GetHash();
    }
    HashedString exchanges[4];
    n.GetSymbolExchanges(exchanges);
    out << "\nexchanges";
    for (const HashedString& name : exchanges) out << " " << name.GetHash();
    return out.str();
}

// Applies random setters to the server and, after every tick, compares the whole state of both
// sides. This finds rows that disturb each other, which the single changes of the golden strings
// cannot.
TEST_F(AnimStateNetTest, ARandomRoundTripOverTheSettersGivesEqualState) {
    std::mt19937 random(61);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    // Steps of 0.001 from 0 to 1, both ends included: pick(1001) yields 0 to 1000.
    auto unit = [&] { return static_cast<float>(pick(1001)) / 1000.0f; };
    // The small ranges at the callers are deliberate: with eight symbol names, calls often meet a
    // record that exists already, and so change or clear it and do not merely add another.
    auto name = [&](const char* stem, int n) { return HashedString((stem + std::to_string(pick(n))).c_str()); };
    auto colour = [&] { return PackedColour(unit(), unit(), unit(), unit()); };
    int animations = 0;
    // Where a setter chooses between unit() and a fixed value, the fixed one takes a path of its
    // own, such as rotation 0 or erosion y 0. unit() alone would hit 0 just once in 1001 draws.
    // The ranges of the final offset, -7 to 7, and the sort order, -3 to 3, are the ones their
    // fields can hold.
    const std::vector<std::function<void()>> setters = {
        // Each loop is a new animation: the loop rule would keep the client's own time.
        [&] { sent->PlayAnimation(HashedString(("anim" + std::to_string(animations++)).c_str()), pick(2) == 0); },
        [&] { sent->SetPercent(name("anim", 3), unit()); },
        [&] { sent->SetTime(unit() * 5.0f); },
        [&] { sent->SetBuild(name("build", 4)); },
        [&] { sent->SetBank("bank" + std::to_string(pick(4))); },
        [&] { sent->SetPaused(pick(2) == 0); },
        [&] { sent->SetDeltaTimeMultiplier(unit() * 3.0f); },
        [&] { sent->SetAnimateWhilePaused(pick(2) == 0); },
        [&] { sent->SetScale(unit() * 2.0f, pick(2) ? unit() : 1.0f); },
        [&] { sent->SetLayer(pick(8)); },
        [&] { sent->SetOrientation(pick(3), pick(2) ? unit() * 360.0f : 0.0f); },
        [&] { sent->SetFinalOffset(static_cast<int8_t>(pick(15) - 7)); },
        [&] { sent->SetSortOrder(static_cast<int8_t>(pick(7) - 3)); },
        [&] { sent->SetDepthTestEnabled(pick(2) == 0); },
        [&] { sent->SetDepthWriteEnabled(pick(2) == 0); },
        [&] { sent->SetDepthBias(unit()); },
        [&] { sent->SetRayTestOnBB(pick(2) == 0); },
        [&] { sent->SetManualBB(unit(), unit(), unit(), unit()); },
        [&] { sent->SetAddColour(colour()); },
        [&] { sent->SetMultColour(colour()); },
        [&] { sent->SetHue(unit()); },
        [&] { sent->SetSaturation(unit() * 2.0f); },
        [&] { sent->SetBrightness(unit() * 2.0f); },
        [&] { sent->SetBloomEffectHandle(pick(2) ? "shaders/glow.qsh" : nullptr); },
        [&] { sent->SetDefaultEffectHandle(pick(2) ? "shaders/glow.qsh" : "shaders/unknown.qsh"); },
        [&] { sent->SetHaunted(static_cast<float>(pick(2))); },
        [&] { sent->SetLightOverride(unit()); },
        [&] { sent->SetErosionParams(unit(), pick(2) ? unit() : 0.0f, unit()); },
        [&] { sent->Hide(name("layer", 6).GetHash()); },
        [&] { sent->Show(name("layer", 6).GetHash()); },
        [&] { sent->HideSymbol(name("sym", 8)); },
        [&] { sent->ShowSymbol(name("sym", 8)); },
        [&] { sent->OverrideSymbol(name("sym", 8), name("build", 4), name("sym", 8)); },
        [&] { sent->ClearOverrideSymbol(name("sym", 8)); },
        [&] { sent->SetSymbolAddColour(name("sym", 8), colour()); },
        [&] { sent->SetSymbolMultColour(name("sym", 8), colour()); },
        [&] { sent->SetSymbolHue(name("sym", 8), unit()); },
        [&] { sent->SetSymbolBrightness(name("sym", 8), unit()); },
        [&] { sent->SetSymbolLightOverride(name("sym", 8), pick(2) ? unit() : 0.0f); },
        [&] { sent->SetSymbolBloom(name("sym", 8)); },
        [&] { sent->ClearSymbolBloom(name("sym", 8)); },
        [&] { sent->SetSymbolExchange(name("sym", 8), name("sym", 8)); },
        [&] { sent->SetMultiSymbolExchange(name("sym", 8), name("sym", 8)); },
        [&] { sent->ClearSymbolExchanges(); },
    };
    for (int tick = 0; tick < 200; ++tick) {
        // Zero to three changes per tick, so an empty channel and several rows in one channel both
        // occur.
        for (int i = pick(4); i > 0; --i) setters[static_cast<size_t>(pick(static_cast<int>(setters.size())))]();
        ASSERT_TRUE(Receive(*received, Send())) << "tick " << tick;
        // Stops at the first difference, because the client only receives changes and would carry
        // an error on into the ticks after it.
        ASSERT_EQ(State(*sent), State(*received)) << "tick " << tick;
    }
    // A client that never had the entity gets it whole.
    AS* late = Anim(client.Make(false));
    late->GetEntity()->SetPristine();
    RakNet::BitStream full;
    // Uses Serialize directly with full set. The result must match what the first client gathered
    // from 200 partial updates.
    sent->Serialize(full, true);
    ASSERT_TRUE(Receive(*late, Bits(full)));
    EXPECT_EQ(State(*sent), State(*late));
}

// Two kinds of fault are covered: a value that ends too early, and a complete value outside its
// range, such as NaN or infinity. The log line has to name the field at which reading stopped.
TEST_F(AnimStateNetTest, MalformedChannelsAreRefusedByField) {
    const std::string guid = std::to_string(received->GetEntity()->GetGUID());
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string bits;
        const char* field;
    };
    // Some counts and widths: mode 11 is 3, which is no mode; 1111 is 15 where the final offset
    // ends at 14, and 111 is 7 where the sort order ends at 6. The layer list announces 000010,
    // two entries, and brings one. The override's 40 bits hold one 32-bit hash but not the second.
    // The last hit region has 100 of its 128 bits.
    const Case cases[] = {
        {"1 11", "mode"},
        {"1", "mode"},
        {"1 01 1 0101", "animation"},
        {"0 1" + FloatBits(nan), "time"},
        {"0 1" + FloatBits(inf), "time"},
        {"0 0 1 0110", "build"},
        {"0000 0 1 0000001 " + Hash("arm") + "10", "symbol override flags"},
        {"0000 0 1 0000001 " + Hash("arm") + "00100 101", "symbol override light"},
        {"0000 0 1 0000001 " + Hash("arm") + "10000 " + Field(7, 40), "symbol override build"},
        {"0000 0 1 0000000 1" + Hash("arm"), "symbol exchange"},
        {"0000 0 0 1 000010" + Hash("a"), "hidden layers"},
        {"0000 0 0 0 0 1 1" + FloatBits(nan) + "1", "scale"},
        {"0000 0 0 0 0 0 0 1 01 1" + FloatBits(-inf), "rotation"},
        {"0000 0 0 0 0 0 0 0 1 1111", "final offset"},
        {"0000 0 0 0 0 0 0 0 0 1 111", "sort order"},
        {"0000 0 0 0 0 0 0 0 0 0 1" + FloatBits(nan), "delta time multiplier"},
        {std::string(24, '0') + "1 1" + FloatBits(inf), "erosion"},
        {std::string(25, '0') + "1" + FloatBits(nan), "depth bias"},
        {std::string(28, '0') + FloatBits(nan) + Field(0, 64) + Field(0, 32), "hit region"},
        {std::string(28, '0') + Field(0, 64) + Field(0, 36), "hit region"},
    };
    for (const Case& c : cases) {
        // Several cases expect the same field, so an old line left in the log would let the next
        // one pass unproved.
        log.Clear();
        EXPECT_FALSE(Receive(*received, Strip(c.bits))) << c.field;
        EXPECT_TRUE(
            log.Contains(std::string("[AnimState] Error deserializing ") + c.field + " for entity thing[" + guid + "]"))
            << c.field;
    }
    // One component took all the refused channels, and its playback, multiplier and box are still
    // at their defaults.
    EXPECT_EQ(received->GetTime(), 0.0f);
    EXPECT_EQ(received->GetMode(), AS::kPlayOnce);
    EXPECT_EQ(received->GetDeltaTimeMultiplier(), 1.0f);
    EXPECT_FALSE(received->HasManualBB());
}

// A list is replaced only once it has been read completely. If records were applied while reading,
// a short channel would leave the client with a mixture of old and new.
TEST_F(AnimStateNetTest, AShortListLeavesTheClientsListWhole) {
    sent->HideSymbol(HashedString("arm"));
    sent->SetSymbolBloom(HashedString("hat"));
    for (const char* layer : {"cape", "face"}) sent->Hide(HashedString(layer).GetHash());
    ASSERT_TRUE(Receive(*received, Send()));
    const std::string before = State(*received);

    // Each Send holds one changed list, so the cuts below fall into the symbols in one string and
    // into the layers in the other. The client sees neither of them whole.
    sent->HideSymbol(HashedString("leg"));
    const std::string symbols = Send();
    sent->Hide(HashedString("tail").GetHash());
    const std::string layers = Send();
    // The first cut already lies inside the count: 4 rows, the paused bit and the marker make 6
    // bits, so 8 leaves two bits of the count. Ending before the marker would be a valid, shorter
    // channel. The last cut is at least two bits short, which reaches past the closing exchange
    // bit into the last record.
    for (size_t cut = 8; cut + 1 < symbols.size(); cut += 9) EXPECT_FALSE(Receive(*received, symbols.substr(0, cut)));
    for (size_t cut = 10; cut + 1 < layers.size(); cut += 9) EXPECT_FALSE(Receive(*received, layers.substr(0, cut)));
    EXPECT_EQ(State(*received), before);
}

// Whether a given string is accepted does not matter here, so Receive's result is not checked.
// What counts is that reading ends in good order and that the lists stay within their limits.
TEST_F(AnimStateNetTest, ArbitraryChannelsNeverReadOutsideTheirBits) {
    // Real channels with flipped bits and cut ends, and noise.
    sent->PlayAnimation(HashedString("idle"), true);
    sent->OverrideSymbol(HashedString("arm"), HashedString("hero"), HashedString("hand"));
    sent->SetSymbolAddColour(HashedString("arm"), PackedColour(0.1f, 0.2f, 0.3f, 0.4f));
    sent->SetManualBB(0.0f, 0.0f, 2.0f, 2.0f);
    sent->SetErosionParams(0.1f, 0.2f, 0.3f);
    // Setting the box last in the format means that all 28 row bits are present, so flips can hit
    // any marker.
    const std::string base = Send();
    std::mt19937 random(4545);
    testsupport::AssertCounter asserts;  // an unknown bloom effect is reported
    for (int i = 0; i < 400; ++i) {
        std::string bits = base;
        // The flips come before the cut because the cut may leave an empty string, and the modulo
        // by its size needs at least one bit.
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
            char& bit = bits[random() % bits.size()];
            bit = bit == '0' ? '1' : '0';
        }
        // Any length from 0 to the full one, so an uncut channel with flipped bits occurs as well.
        bits.resize(random() % (bits.size() + 1));
        Receive(*received, bits);
        std::string noise(random() % 300, '0');
        for (char& bit : noise) bit = (random() & 1) ? '1' : '0';
        Receive(*received, noise);
    }
    // The limits are the largest values of the 7-bit and 6-bit counts.
    EXPECT_LE(received->GetNode()->GetSymbolOverrides().Size(), 127u);
    EXPECT_LE(received->GetHiddenLayers().size(), 63u);
}

}  // namespace
}  // namespace componenttest
