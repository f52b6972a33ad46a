// The SoundEmitter script class: its methods reach the component (seen in the records a server
// keeps), its argument checks and its stale handles.
#include <gtest/gtest.h>

#include "game/components/soundemittercomponent.h"
#include "networklib/manager/networkmanager.h"
#include "script_fixture.h"
#include "simlib/entityluaproxy.h"

namespace scripttest {
namespace {

class SoundEmitterScriptTest : public ScriptFixture {
protected:
    // The handlers are installed in the constructor, before any script of a test runs, so the
    // first AddSoundEmitter already finds a server's network manager and no sound system.
    SoundEmitterScriptTest() {
        // A server without sound: every command shows as a record.
        net.SetRoles(true, false);
        game.SetNetworkManager(&net);
        game.SetSoundSystem(nullptr);
    }
    // The simulation belongs to the base fixture and would outlive net, a member of this class.
    // Resetting it here destroys the entities while the network manager they were given still
    // exists.
    ~SoundEmitterScriptTest() override { sim.reset(); }

    // The emitter of the entity whose GUID the script left in the global "guid".
    cSoundEmitterComponent* Emitter() {
        // Pushes one value, which is popped again below so that repeated calls leave the Lua stack
        // as they found it. A script must have set guid first, and as a global: a local would be
        // gone once its chunk ended.
        lua_getglobal(L(), "guid");
        const auto guid = static_cast<uint32_t>(lua_tonumber(L(), -1));
        lua_pop(L(), 1);
        Entity* entity = FindLiveEntity(sim.get(), guid);
        return entity ? entity->GetComponent<cSoundEmitterComponent>() : nullptr;
    }
    // Renders the pending records in order as flags:event, then name=value for each parameter,
    // then a semicolon; a play of c with level 3 reads "58:c level=3;". Values are cut to int, so
    // tests should send whole numbers. The emitter must be alive, since its pointer is used
    // unchecked.
    std::string Flags() {
        std::string text;
        for (const SoundRecord& r : *Emitter()->GetPendingRecords()) {
            text += std::to_string(r.flags) + ":" + r.eventName.Str();
            for (const SoundRecordParam& p : r.params) text += " " + p.name.Str() + "=" + std::to_string(int(p.value));
            text += ";";
        }
        return text;
    }

    cNetworkManager net;
};

// Each AddSoundEmitter call returns a new script object, so the two handles compare unequal
// although both reach the same component. The entity's table holds the one made last.
TEST_F(SoundEmitterScriptTest, AddingTwiceGivesTwoHandlesOfOneComponent) {
    EXPECT_EQ(Run(R"(
        e = RurIze:CreateEntity()
        guid = e:GetGUID()
        local first = e:AddSoundEmitter()
        second = e:AddSoundEmitter()
        eq(first ~= second, true, "two handles")
        eq(Ents[e:GetGUID()].SoundEmitter, second, "the table keeps the second")
        eq(second:GetEntity(), Ents[e:GetGUID()], "its entity's table")
        eq(SoundEmitter.new, nil, "no constructor")
        eq(getmetatable(second).__call, nil, "no call")
        eq(tostring(second):find("^SoundEmitter %(") ~= nil, true, "tostring")
    )"),
              "");
}

// A second argument that is not a table, like the 5 given with d, still plays the sound but with
// no parameters. A table with a wrong key or value type raises an error instead, and neither
// failed call for f leaves a record.
TEST_F(SoundEmitterScriptTest, PlayMethodsChooseNamedOrUnnamedAndParametersNeedATable) {
    EXPECT_EQ(Run(R"(
        local e = RurIze:CreateEntity()
        guid = e:GetGUID()
        local s = e:AddSoundEmitter()
        s:PlaySound("a")
        s:PlaySound("b", "")
        s:PlaySound("c", "hum", 0.5, true)
        s:PlaySoundWithParams("d", 5)
        s:PlaySoundWithParams("e", {speed = 2, level = 1}, 1, false)
        eq(s:PlayingSound("hum"), true, "named")
        eq(s:PlayingSound("other"), false, "unknown")
        s:SetVolume("hum", 0.25)
        s:SetParameter("hum", "level", 3)
        eq(select(2, pcall(s.PlaySoundWithParams, s, "f", {[1] = 2})):find("string expected, got number") ~= nil,
           true, "keys are names")
        eq(select(2, pcall(s.PlaySoundWithParams, s, "f", {x = "y"})):find("number expected, got string") ~= nil,
           true, "values are numbers")
    )"),
              "");
    // The volume and the parameter join the named sound's play record of this update.
    EXPECT_EQ(Flags(), "1:a;1:b;58:c level=3;1:d;33:e level=1 speed=2;");
    // SetVolume's 0.25 has replaced the 0.5 that PlaySound passed. Both are exact in binary, so
    // plain equality holds.
    EXPECT_EQ(Emitter()->GetPlayingNamedRecords()->front().volume, 0.25f);
    EXPECT_EQ(Emitter()->GetPlayingNamedRecords()->front().params.size(), 1u);
}

// The three rejected calls tell a missing argument, nil and a number apart in their messages, and
// hum still plays after them, so the check comes before any change.
TEST_F(SoundEmitterScriptTest, SetMuteNeedsABooleanAndKillsOnlyPlayingSounds) {
    EXPECT_EQ(Run(R"(
        local e = RurIze:CreateEntity()
        guid = e:GetGUID()
        local s = e:AddSoundEmitter()
        s:PlaySound("c", "hum")
        eq(select(2, pcall(s.SetMute, s)):find("boolean expected, got no value") ~= nil, true, "missing")
        eq(select(2, pcall(s.SetMute, s, nil)):find("boolean expected, got nil") ~= nil, true, "nil")
        eq(select(2, pcall(s.SetMute, s, 1)):find("boolean expected, got number") ~= nil, true, "number")
        eq(s:PlayingSound("hum"), true, "unchanged")
        s:KillSound("hum")
        s:OverrideVolumeMultiplier(0.5)
        s:SetMute(true)
        eq(s:PlayingSound("hum"), false, "muted")
        s:PlaySound("x", "y")
        s:KillAllSounds()
    )"),
              "");
    EXPECT_TRUE(Emitter()->IsMuted());
    EXPECT_EQ(Flags(), "") << "the stop replaced the play, muting's kill-all took the stop, then nothing is kept";
}

TEST_F(SoundEmitterScriptTest, StaleHandlesAnswerNothing) {
    // The handle is kept in a global because the second Run is a separate chunk and must still
    // reach it after the entity is gone.
    EXPECT_EQ(Run(R"(
        local e = RurIze:CreateEntity()
        stale = e:AddSoundEmitter()
        e:Retire()
    )"),
              "");
    Flush();
    // select with "#" counts returned values: a method that returned nil or false would give 1,
    // while a stale handle returns nothing and gives 0.
    EXPECT_EQ(Run(R"(
        stale:PlaySound("a")
        eq(select("#", stale:PlayingSound("a")), 0, "no value, not false")
        eq(select("#", stale:GetEntity()), 0, "no entity")
    )"),
              "");
    EXPECT_TRUE(log.Contains("Stale Component Reference"));
}

}  // namespace
}  // namespace scripttest
