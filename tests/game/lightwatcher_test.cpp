/*
 * Checks when a light watcher switches between light and dark, what scripts hear and read from it,
 * and how its thresholds travel as bits. The switching tests build an entity and a watcher, tick
 * the side once and then call Update by hand, so each switch falls on a known step. A side
 * collects script events until TakeEvents empties it, so events from the set-up are taken before
 * the step under test. The last test runs a server and a client watcher side by side and carries
 * the lamp across with Serialize and Deserialize.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "light_sides.h"
#include "util/stringbuilder.h"

using RakNet::BitStream;
using testsupport::Fill;
using testsupport::Strip;

namespace componenttest {
namespace {

class LightWatcherTest : public LightSidesTest {
protected:
    cLightWatcherComponent* Watcher(Side& side, Entity* e) {
        return side.manager().AddComponent<cLightWatcherComponent>(e);
    }
    static std::string Guid(const Entity* e) { return std::to_string(e->GetGUID()); }
};

// The light at the watcher is a grey light right above it (its value is the grey / 255); the
// thresholds are set to the samples of greys 13 and 26 (about 0.05 and 0.1), so that the cases at
// the thresholds compare equal values.
TEST_F(LightWatcherTest, HysteresisKeepsTheStateBetweenTheThresholds) {
    LightComponent* lamp = Lamp(server, 0, 0, 4.0f, 255);
    Entity* e = At(server, 0, 0);
    server.InstallScriptTable(e, "scout");
    cLightWatcherComponent* watcher = Watcher(server, e);
    Tick(server);
    // The grey byte is repeated in the three low channels under a full alpha, so 13 becomes
    // 0xFF0D0D0D. Besides returning the total light at the entity, the call leaves the lamp at
    // that grey, and the loop below uses it for that effect alone.
    auto sampleOfGrey = [&](uint8_t grey) {
        lamp->SetColour(PackedColour::FromUInt32(0xFF000000u | grey * 0x010101u));
        float total = 0.0f, ambient = 0.0f;
        server.sim->GetLightAtPoint(e->GetWorldPosition(), total, ambient, 1e9f);
        return total;
    };
    const float dark = sampleOfGrey(13), light = sampleOfGrey(26);
    EXPECT_NEAR(dark, 0.05f, 0.002f);
    EXPECT_NEAR(light, 0.1f, 0.002f);
    watcher->SetDarkThresh(dark);
    watcher->SetLightThresh(light);
    server.TakeEvents();

    struct Case {
        uint8_t grey;
        bool inLight;
        const char* event;
    } cases[] = {
        {18, true, ""},            // 0.07: above the dark threshold, stays in light
        {13, false, "enterdark"},  // at the dark threshold
        {23, false, ""},           // 0.09: below the light threshold, stays dark
        {26, true, "enterlight"},  // at the light threshold
    };
    // The cases depend on their order because the watcher carries its state from one to the next.
    // Grey 18 and grey 23 both lie between the thresholds, yet the first stays in light and the
    // second in the dark, since grey 13 has switched the watcher in between.
    for (const Case& c : cases) {
        sampleOfGrey(c.grey);
        watcher->Update(1.0f / 30.0f);
        EXPECT_EQ(watcher->IsInLight(), c.inLight) << int(c.grey);
        EXPECT_EQ(server.TakeEvents(), *c.event ? Guid(e) + ":" + c.event : "") << int(c.grey);
    }
}

TEST_F(LightWatcherTest, ANewEntityInTheDarkSwitchesOnItsFirstUpdate) {
    Entity* e = At(server, 50, 50);
    server.InstallScriptTable(e, "scout");
    cLightWatcherComponent* watcher = Watcher(server, e);
    Tick(server);
    server.TakeEvents();
    // A watcher starts out in light whatever its surroundings, so the first update in the dark is
    // a real switch and sends an event.
    EXPECT_TRUE(watcher->IsInLight());
    watcher->Update(1.0f / 30.0f);
    EXPECT_FALSE(watcher->IsInLight());
    EXPECT_EQ(server.TakeEvents(), Guid(e) + ":enterdark");
    EXPECT_EQ(watcher->GetTimeInLight(), 0.0f);
    // Counting with select shows that no value at all comes back when there is no light to look
    // at, which a nil result would hide.
    EXPECT_EQ(server.Eval("select('#', scout.entity:AddLightWatcher():GetLightAngle())"), "0");
    EXPECT_EQ(server.Eval("scout.entity:AddLightWatcher():IsInLight()"), "false");

    StringBuilder line(64);
    watcher->GetDebugString(line);
    EXPECT_STREQ(line.GetString(), "IN DARK: 0.00-->0.00/0.10");
}

TEST_F(LightWatcherTest, TheLightAngleLooksTowardsTheLight) {
    Lamp(server, 0, 3, 10.0f);
    Entity* e = At(server, 0, 0);
    server.InstallScriptTable(e, "scout");
    Watcher(server, e);
    Tick(server);
    server.Run("watcher = scout.entity:AddLightWatcher()");
    // The lamp is offset from the entity along the second axis only, hence the right angle. It is
    // worked out on the call, without an Update.
    EXPECT_EQ(server.Eval("string.format('%.3f', watcher:GetLightAngle())"), "90.000");
    EXPECT_EQ(server.Eval("watcher:GetLightValue()"), "0");  // nothing sampled yet
}

TEST_F(LightWatcherTest, ThresholdsAndTheirChannel) {
    cLightWatcherComponent* watcher = Watcher(server, At(server, 0, 0));
    watcher->SetMinLightThresh(0.5f);
    EXPECT_EQ(watcher->GetDirty(), cLightWatcherComponent::kDirtyMinLightThresh);
    watcher->ClearDirty();
    watcher->SetMinLightThresh(0.2f);  // the bound only rises
    EXPECT_EQ(watcher->GetMinLightThresh(), 0.5f);
    EXPECT_EQ(watcher->GetDirty(), 0);
    watcher->SetPristine();

    watcher->SetDarkThresh(0.02f);
    // The channel holds one presence bit each for the light, dark and minimum thresholds, in that
    // order, and a float after each bit that is set. With nothing dirty it is empty, not three
    // zero bits. The full form below still leaves out the minimum of 0.5, which was set before
    // SetPristine.
    EXPECT_EQ(Channel(*watcher), Strip("0 1" + FloatBits(0.02f) + " 0"));
    watcher->ClearDirty();
    EXPECT_EQ(Channel(*watcher), "");
    watcher->SetLightThresh(0.3f);
    EXPECT_EQ(Channel(*watcher, true), Strip("1" + FloatBits(0.3f) + " 1" + FloatBits(0.02f) + " 0"));

    // A client stores what arrives, a lower minimum included; unreadable floats are errors.
    cLightWatcherComponent* copy = Watcher(client, client.Make(true));
    copy->SetMinLightThresh(0.9f);
    BitStream in;
    Fill(in, "0 0 1" + FloatBits(0.25f));
    EXPECT_TRUE(copy->Deserialize(in));
    EXPECT_EQ(copy->GetMinLightThresh(), 0.25f);
    struct Case {
        std::string bits;
        const char* field;
    } cases[] = {
        {"1" + FloatBits(std::numeric_limits<float>::quiet_NaN()), "light threshold"},
        {"0 1 0110", "dark threshold"},
        {"0 0 1" + FloatBits(-std::numeric_limits<float>::infinity()), "min light threshold"},
    };
    // The leading zero bits skip the fields before the one under test. A NaN, a float cut off
    // after four bits and an infinity are each refused, and the checks after the loop show the
    // stored thresholds unchanged.
    for (const Case& c : cases) {
        BitStream bad;
        Fill(bad, c.bits);
        EXPECT_FALSE(copy->Deserialize(bad)) << c.field;
        EXPECT_TRUE(log.Contains(std::string("[LightWatcher] Error deserializing ") + c.field)) << c.field;
    }
    EXPECT_EQ(copy->GetLightThresh(), 0.1f);
    EXPECT_EQ(copy->GetMinLightThresh(), 0.25f);
}

// The server's watcher tells its scripts; the client's copy switches with it, quietly.
TEST_F(LightWatcherTest, AServerWatcherSpeaksAndAClientCopyDoesNot) {
    struct Pair {
        Side& side;
        LightComponent* lamp;
        cLightWatcherComponent* watcher;
        Entity* entity;
    };
    auto make = [&](Side& side) {
        auto* lamp = side.manager().AddComponent<LightComponent>(At(side, 2, 0, true));
        Entity* e = At(side, 0, 0, true);
        side.InstallScriptTable(e, "scout");
        auto* watcher = Watcher(side, e);
        for (Entity* each : {lamp->GetEntity(), e}) each->CallPrefabConstructionComplete();
        Tick(side);
        return Pair{side, lamp, watcher, e};
    };
    Pair ours = make(server), theirs = make(client);
    EXPECT_FALSE(theirs.entity->IsLocallySimulated());
    ours.lamp->SetRadius(6.0f);
    ours.lamp->SetColour(PackedColour::FromUInt32(0xFFFFFFFFu));
    ours.lamp->Enable(false);
    // Sends the lamp's full state, not just its changes, to the client's lamp. The lambda returns
    // nothing because ASSERT_TRUE needs a function without a result.
    auto replicate = [&] {
        BitStream stream;
        ours.lamp->Serialize(stream, true);
        ASSERT_TRUE(theirs.lamp->Deserialize(stream));
        ours.lamp->ClearDirty();
    };
    replicate();
    // Server events stand before the bar and client events after it, so an expected text ending in
    // the bar means that the client said nothing.
    auto tick = [&] {
        for (Pair* pair : {&ours, &theirs}) pair->watcher->Update(1.0f / 30.0f);
        return server.TakeEvents() + "|" + client.TakeEvents();
    };
    server.TakeEvents();
    client.TakeEvents();
    EXPECT_EQ(tick(), Guid(ours.entity) + ":enterdark|");
    EXPECT_FALSE(theirs.watcher->IsInLight());

    ours.lamp->Enable(true);
    replicate();
    EXPECT_EQ(tick(), Guid(ours.entity) + ":enterlight|");
    EXPECT_TRUE(theirs.watcher->IsInLight());
    EXPECT_EQ(theirs.watcher->GetLightValue(), ours.watcher->GetLightValue());
}

}  // namespace
}  // namespace componenttest
