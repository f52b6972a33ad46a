/*
 * Checks light components on a server and a client: how the calculated radius follows from radius,
 * intensity and falloff, and how it feeds one process-wide maximum over enabled, awake lights.
 * Setters mark groups as changed; Serialize writes those groups as bits, and Deserialize reads
 * them back or logs an error. SetPristine or ClearDirty between steps decides which changes the
 * next channel still carries, so the order of calls in the channel test matters. The last test
 * drives the same component through its Lua class.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "light_sides.h"
#include "util/stringbuilder.h"

using RakNet::BitStream;
using testsupport::Fill;
using testsupport::Strip;

namespace componenttest {
namespace {

class LightTest : public LightSidesTest {
protected:
    // The value is static and outlives a test, so it is meaningful only after the recount in
    // LightSidesTest::SetUp.
    static float Max() { return cEntityManager::GetMaxLightRadius(); }
};

TEST_F(LightTest, CalculatedRadiusReachesTheHundredthAndIsZeroWhenNoNumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float radius, intensity, falloff, expected;
    } cases[] = {
        {5.0f, 0.9f, 0.5f, 11.084f},                            // 5 x 43.71^0.2107
        {1.0f, 1.0f, 1.0f, 1.0f},                               // intensity 1: the radius itself
        {3.0f, 1.0f, 0.2f, 3.0f},    {5.0f, 1.5f, 1.0f, 0.0f},  // above 1: a negative base
        {5.0f, -0.5f, 1.0f, 0.0f},   {5.0f, 0.5f, 0.0f, 0.0f},  // no falloff: infinite
        {nan, 0.5f, 1.0f, 0.0f},
    };
    // EXPECT_NEAR fails on NaN and on infinity too, so the rows expecting 0 prove that unusable
    // input ends as a plain 0.
    for (const Case& c : cases)
        EXPECT_NEAR(LightComponent::CalculateRadius(c.radius, c.intensity, c.falloff), c.expected, 1e-3f)
            << c.radius << " " << c.intensity << " " << c.falloff;

    Entity* e = At(server, 0, 0);
    auto* light = server.manager().AddComponent<LightComponent>(e);
    EXPECT_EQ(light->GetCutoffDistance(), 1.0f);  // the defaults
    EXPECT_EQ(light->GetColour(), 0xFF000000u);   // black, opaque: no light until coloured
    EXPECT_TRUE(e->HasTag(LightComponent::kLightTag));
    light->SetRadius(5.0f);
    light->SetIntensity(0.9f);
    light->SetFalloff(0.5f);
    EXPECT_NEAR(light->GetCutoffDistance(), 11.09f, 0.01f);
    light->SetIntensity(2.0f);
    EXPECT_EQ(light->GetCutoffDistance(), 0.0f);
    // A NaN or an infinity that had reached the shared maximum through one of the setters above
    // would show here.
    EXPECT_TRUE(std::isfinite(Max()));
}

// Each row acts on the world the rows before it left: lights a (4) and b (2), both enabled
// and awake, with intensity 1 so that the calculated radius is the radius.
TEST_F(LightTest, TheMaximumFollowsEnabledAwakeLights) {
    LightComponent* a = Lamp(server, 0, 0, 4.0f);
    LightComponent* b = Lamp(server, 10, 0, 2.0f);
    Entity* aEntity = a->GetEntity();
    Tick(server);
    EXPECT_EQ(Max(), 4.0f);
    struct Row {
        const char* what;
        std::function<void()> act;
        float expected;
    } rows[] = {
        {"growth raises", [&] { b->SetRadius(6.0f); }, 6.0f},
        {"a light below the maximum changes nothing", [&] { a->SetRadius(5.0f); }, 6.0f},
        {"the holder shrinks: recomputed", [&] { b->SetRadius(1.0f); }, 5.0f},
        {"the holder is disabled: recomputed", [&] { a->Enable(false); }, 1.0f},
        {"a disabled light's growth is ignored", [&] { a->SetRadius(9.0f); }, 1.0f},
        {"enabling raises", [&] { a->Enable(true); }, 9.0f},
        {"the holder sleeps: recomputed", [&] { server.manager().SetEntitySleeping(aEntity, true); }, 1.0f},
        {"a sleeping light's growth is ignored", [&] { a->SetRadius(20.0f); }, 1.0f},
        {"a full recount skips it", [&] { server.manager().UpdateMaxLightRadius(); }, 1.0f},
        {"waking raises", [&] { server.manager().SetEntitySleeping(aEntity, false); }, 20.0f},
        {"a no-number radius counts as 0", [&] { a->SetIntensity(3.0f); }, 1.0f},
    };
    // The rows must run in this order. With a at 5, shrinking b from 6 to 1 leaves 5; disabling a
    // leaves b's 1. The 9 set on the disabled a counts only once it is enabled, and the 20 set
    // while it sleeps only once it wakes. Intensity 3 then turns a's 20 into 0, so b's 1 is the
    // maximum again.
    for (const Row& row : rows) {
        row.act();
        EXPECT_EQ(Max(), row.expected) << row.what;
    }
}

TEST_F(LightTest, ChannelCarriesChangedGroupsAndCutsTheRest) {
    LightComponent* light = Lamp(server, 0, 0, 1.0f);
    // Lamp's setters have already marked changes, such as black to white; without this reset the
    // next channel would carry them as well.
    light->SetPristine();

    light->SetRadius(5.0f);  // enabled bit, marker, float; the rest cut away
    EXPECT_EQ(Channel(*light), "1" + Strip("1" + FloatBits(5.0f)));
    light->SetPristine();

    // The flag is the last item in the channel, so nothing before it can be cut: each unchanged
    // group has to be written as a 0 to keep the flag in its place.
    light->SetDisableOnSceneRemoval(false);  // every marker and the modulation bit, then the flag
    EXPECT_EQ(Channel(*light), Strip("1 0000 0 0"));
    light->SetPristine();

    light->SetColour(PackedColour::FromUInt32(0xFF102030u));  // not grey: 0 and 32 bits
    EXPECT_EQ(Channel(*light), Strip("1 000 1 0" + testsupport::Field(0xFF102030u, 32)));
    light->SetPristine();

    // Modulated values stay local; switching modulation off sends them all.
    light->EnableClientModulation(true);
    // The new radius takes effect on the server at once, yet its marker below stays 0 and only the
    // modulation bit is sent as 1.
    light->SetRadius(7.0f);
    EXPECT_EQ(light->GetCutoffDistance(), 7.0f);
    EXPECT_EQ(Channel(*light), Strip("1 000 0 1"));
    light->ClearDirty();
    light->EnableClientModulation(false);
    // Read in order: enabled, then a marker and a float each for radius 7, intensity 1 and falloff
    // 1, then the colour marker, the not-grey 0 and 32 bits, and last modulation off. Intensity
    // and falloff are sent although they never changed. The scene removal flag did not change and
    // is cut.
    EXPECT_EQ(Channel(*light), Strip("1 1" + FloatBits(7.0f) + " 1" + FloatBits(1.0f) + " 1" + FloatBits(1.0f) +
                                     " 1 0" + testsupport::Field(0xFF102030u, 32) + " 0"));

    // Toggles cancel within a tick; the accumulated bits follow ClearDirty's fold.
    light->SetPristine();
    light->Enable(false);
    light->Enable(true);
    // Off and on again leaves no change at all, so even the leading enabled bit is missing.
    EXPECT_EQ(Channel(*light), "");
    light->Enable(false);
    light->ClearDirty();
    EXPECT_EQ(light->GetPristineDirty(), LightComponent::kDirtyEnabled);
    // This time a ClearDirty lies between the two toggles, so they cancel in the accumulated bits
    // instead. With nothing different from the pristine state, even a full channel is empty.
    light->Enable(true);
    light->ClearDirty();
    EXPECT_EQ(light->GetPristineDirty(), 0);
    EXPECT_EQ(Channel(*light, true), "");
}

TEST_F(LightTest, AClientReadsWhatTheServerWrites) {
    LightComponent* sent = Lamp(server, 0, 0, 1.0f);
    sent->SetRadius(5.0f);
    sent->SetIntensity(0.9f);
    sent->SetFalloff(0.5f);
    sent->SetColour(PackedColour::FromUInt32(0xFF336699u));
    sent->SetDisableOnSceneRemoval(false);
    sent->Enable(false);
    auto* got = client.manager().AddComponent<LightComponent>(client.Make(true));
    // One stream is both written and read; a group read with the wrong width would shift the
    // values after it.
    BitStream stream;
    ASSERT_TRUE(sent->Serialize(stream, true));
    ASSERT_TRUE(got->Deserialize(stream));
    EXPECT_FALSE(got->IsEnabled());
    EXPECT_TRUE(got->GetEntity()->HasTag(LightComponent::kLightTag));  // stored directly
    EXPECT_EQ(got->GetRadius(), 5.0f);
    EXPECT_EQ(got->GetCutoffDistance(), sent->GetCutoffDistance());
    EXPECT_EQ(got->GetColour(), 0xFF336699u);
    EXPECT_FALSE(got->GetDisableOnSceneRemoval());
    // A channel without changes is empty, so the reader has to accept a stream that ends before
    // the first bit.
    BitStream empty;
    EXPECT_TRUE(got->Deserialize(empty));
}

TEST_F(LightTest, UnreadableValuesAreErrorsUnderTheirNames) {
    // Two ways for a value to be unreadable: a complete float that is NaN or infinite, and a
    // stream that stops early, as in the falloff and colour rows, where 4 bits stand in place of
    // 32.
    const std::string nan = FloatBits(std::numeric_limits<float>::quiet_NaN());
    const std::string inf = FloatBits(std::numeric_limits<float>::infinity());
    struct Case {
        std::string bits;
        const char* field;
    } cases[] = {
        {"1 1" + nan, "control radius"},
        {"1 0 1" + inf, "control intensity"},
        {"1 0 0 1 0101", "falloff"},
        {"1 0 0 0 1 0 1111", "colour"},
    };
    // One light serves all the rows, so a value that a failed read had stored would also show in
    // the rows after it.
    auto* light = client.manager().AddComponent<LightComponent>(client.Make(true));
    for (const Case& c : cases) {
        BitStream in;
        Fill(in, c.bits);
        log.Clear();
        EXPECT_FALSE(light->Deserialize(in)) << c.field;
        EXPECT_TRUE(log.Contains(std::string("[Light] Error deserializing ") + c.field + " for entity thing["))
            << c.field;
        // The rejected value must not be stored, nor may the calculated radius be worked out from
        // it: both keep the default 1.
        EXPECT_EQ(light->GetRadius(), 1.0f);
        EXPECT_EQ(light->GetCutoffDistance(), 1.0f);
    }
}

TEST_F(LightTest, ScriptClassAndDebugLine) {
    Entity* e = At(server, 0, 0);
    server.InstallScriptTable(e, "hero");
    server.Run("light = hero.entity:AddLight()");
    // The object returned by AddLight and the one found through the entity's GUID must be the
    // same, or scripts could not compare them.
    EXPECT_EQ(server.Eval("Ents[" + std::to_string(e->GetGUID()) + "].Light == light"), "true");
    auto* light = e->GetComponent<LightComponent>();
    ASSERT_NE(light, nullptr);

    StringBuilder line(64);
    light->GetDebugString(line);
    EXPECT_STREQ(line.GetString(), "On , R: 1.00, I: 1.00, F: 1.00Server, Size: 1.00");

    server.Run("light:SetColour(1, 0.5, 0)");
    // 0.5 x 255 is 127.5, which is stored as 128; reading it back gives 128 / 255 = 0.50196 and
    // not the 0.5 that was set.
    EXPECT_EQ(light->GetColour(), 0xFF0080FFu);  // bytes 255, 128, 0, 255
    EXPECT_EQ(server.Eval("select(1, light:GetColour())"), "1");
    EXPECT_EQ(server.Eval("string.format('%.5f', select(2, light:GetColour()))"), "0.50196");
    EXPECT_EQ(server.Eval("select(3, light:GetColour())"), "0");
    server.Run("light:SetRadius(5) light:SetIntensity(0.9) light:SetFalloff(0.5) light:Enable(false)");
    EXPECT_EQ(server.Eval("string.format('%.2f', light:GetCalculatedRadius())"), "11.08");
    EXPECT_EQ(server.Eval("light:IsEnabled()"), "false");
    EXPECT_EQ(server.Eval("light:GetRadius() + light:GetFalloff()"), "5.5");
    server.Run("light:EnableClientModulation(true) light:SetDisableOnSceneRemoval(false)");
    EXPECT_EQ(server.Eval("light:GetDisableOnSceneRemoval()"), "false");
    EXPECT_TRUE(light->IsClientModulated());
    // An entity is passed as self where a light is expected. The call raises a script error, and
    // pcall's second result is its message.
    EXPECT_EQ(server.Eval("select(2, pcall(light.IsEnabled, hero.entity))"), "Bad argument supplied.");
}

}  // namespace
}  // namespace componenttest
