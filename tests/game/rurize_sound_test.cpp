// RurIze sound and input: the calls it makes (over a recording sound system), what the real sound
// system answers, and a scripted input handler.
#include <map>
#include <string>
#include <vector>

#include "game/script_fixture.h"
#include "simlib/inputlistener.h"
#include "soundlib/soundsystem.h"
#include "support/sound/loopback_sound.h"

namespace {

// Checks RurIze's sound and input calls in three ways: over a fake that writes down what reaches
// it, over the real sound system on a loopback output, and over an input handler with fixed
// answers. The fake shows which calls are made and in what order; the real system shows what they
// lead to. The game and the simulation hold plain pointers to these objects, so each must be
// unhooked, or the simulation ended, before the object goes.
class RecordingSound : public SoundSystem {
public:
    void StopAllEvents() override { calls.push_back("stop"); }
    void ClearAllDSP() override { calls.push_back("clearall"); }
    // Knows "sfx" alone. For other categories it returns false and leaves the volume untouched,
    // and the script then reads 0.
    bool SetCategoryVolume(const std::string& category, float volume) override {
        if (category != "sfx") return false;
        sfxVolume = volume;
        return true;
    }
    bool GetCategoryVolume(const std::string& category, float& volume) override {
        if (category != "sfx") return false;
        volume = sfxVolume;
        return true;
    }
    void SetLowPassFilter(const std::string& category, float cutoff) override {
        // The cast drops the decimals that to_string would add, so an entry reads "low music 500".
        calls.push_back("low " + category + " " + std::to_string(int(cutoff)));
    }
    void SetHighPassFilter(const std::string& category, float cutoff) override {
        calls.push_back("high " + category + " " + std::to_string(int(cutoff)));
    }
    void ClearDSP(const std::string& category) override { calls.push_back("clear " + category); }
    void SetReverbPreset(const std::string& name) override { calls.push_back("reverb " + name); }
    void TurnOffReverb() override { calls.push_back("reverb off"); }
    void RemapEvent(const std::string& event, const std::string& target) override { remaps[event] = target; }
    void RemoveEventRemap(const std::string& event) override { remaps.erase(event); }
    void SetListener(const Vector3& position, const Vector3& forward, const Vector3& up) override {
        listener = {position, forward, up};
    }

    float sfxVolume = 1.0f;
    std::vector<std::string> calls;
    std::map<std::string, std::string> remaps;
    std::vector<Vector3> listener;
};

class ScriptedInput : public IInputListener {
public:
    // Records each key that gets this far, which shows whether RurIze filtered it beforehand. The
    // list is mutable because the interface's method is const.
    bool IsKeyDown(int32_t key) const override {
        asked.push_back(key);
        return key == 1;
    }
    void Update() override {}
    Vector2 GetPosition() const override { return {12.5f, 40.0f}; }
    void ResetState() override { ++clears; }
    float GetAnalogControl(int32_t control) const override { return control == 7 ? 0.25f : 0.0f; }
    bool GetDigitalControl(int32_t control) const override { return control == 8; }
    bool GetMouseButtonState(int32_t button) const override { return button == 1001; }
    bool WasMouseButtonPressed(int32_t button) const override { return false; }

    mutable std::vector<int> asked;
    int clears = 0;
};

class InputSimulation : public scripttest::ScriptSimulation {
public:
    // Keeps only a pointer to the handler, which must therefore outlive the simulation.
    InputSimulation(cGame* game, IInputListener* input) : ScriptSimulation(game), mInput(input) {}
    IInputListener* GetInputHandler() override { return mInput; }

private:
    IInputListener* mInput;
};

class RurIzeSoundTest : public scripttest::ScriptFixture {
protected:
    RurIzeSoundTest() {
        // Takes the place of the base fixture's simulation; its new Lua state needs the prelude
        // again.
        sim = std::make_unique<InputSimulation>(&game, &input);
        sim->CreateLuaState();
        EXPECT_EQ(Run(scripttest::kPrelude), "");
        game.SetSoundSystem(&sound);
    }
    // The handler and the sound system are members here and are destroyed before the base's
    // simulation would be, so it is ended first.
    ~RurIzeSoundTest() override { sim.reset(); }

    RecordingSound sound;
    ScriptedInput input;
};

TEST_F(RurIzeSoundTest, SoundCallsReachTheSoundSystem) {
    EXPECT_EQ(Run(R"(
        RurIze:SetSoundVolume("sfx", 0.5) eq(RurIze:GetSoundVolume("sfx"), 0.5, "sfx")
        RurIze:SetSoundVolume("nothing", 0.5) eq(RurIze:GetSoundVolume("nothing"), 0, "unknown category")
        RurIze:SetLowPassFilter("music", 500) RurIze:SetHighPassFilter("music", 80) RurIze:ClearDSP("music")
        RurIze:SetReverbPreset("cave") RurIze:TurnOffReverb()
        RurIze:RemapSoundEvent("a", "b") RurIze:RemapSoundEvent("c", "d") RurIze:RemapSoundEvent("e", "f")
        RurIze:RemapSoundEvent("a", "b2") RurIze:RemapSoundEvent("c", "c") RurIze:RemapSoundEvent("e")
        RurIze:StopAllSounds() RurIze:ClearAllDSP()
        RurIze:SetListener(1, 2, 3, 0, 0, 1, 0, 1, 0)
    )"),
              "");
    // "clearall" appears twice because StopAllSounds clears the filters after stopping the events,
    // and the script then calls ClearAllDSP itself.
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"low music 500", "high music 80", "clear music", "reverb cave",
                                                     "reverb off", "stop", "clearall", "clearall"}));
    // Only "a" is left, with its later target. Remapping "c" to itself and "e" to nothing both
    // remove the entry.
    EXPECT_EQ(sound.remaps, (std::map<std::string, std::string>{{"a", "b2"}}));
    EXPECT_EQ(sound.listener, (std::vector<Vector3>{{1, 2, 3}, {0, 0, 1}, {0, 1, 0}}));

    // Without a sound system the calls do nothing and the volume reads 0; the count of 8 shows
    // that the earlier fake was not reached either.
    game.SetSoundSystem(nullptr);
    EXPECT_EQ(Run(R"(RurIze:StopAllSounds() eq(RurIze:GetSoundVolume("sfx"), 0, "no sound system"))"), "");
    EXPECT_EQ(sound.calls.size(), 8u);
}

TEST_F(RurIzeSoundTest, TheRealSoundSystemAnswersForItsCategoriesFiltersAndRemaps) {
    testsupport::LoopbackSound loopback;
    std::unique_ptr<SoundSystem> real = loopback.Make();
    ASSERT_NE(real, nullptr);
    // Declares a single category with volume 0.25, so the first read shows the value comes from
    // the loaded project and not from a default.
    const std::string project = R"({"project": "p", "categories": {"sfx": {"volume": 0.25}}})";
    std::string error;
    ASSERT_NE(real->GetFMODSystem()->Load(reinterpret_cast<const uint8_t*>(project.data()), project.size(), error),
              nullptr)
        << error;
    game.SetSoundSystem(real.get());
    EXPECT_EQ(Run(R"(
        eq(RurIze:GetSoundVolume("sfx"), 0.25, "declared")
        RurIze:SetSoundVolume("sfx", 0.5) eq(RurIze:GetSoundVolume("sfx"), 0.5, "set")
        RurIze:SetSoundVolume("nothing", 0.5) eq(RurIze:GetSoundVolume("nothing"), 0, "unknown category")
        RurIze:SetLowPassFilter("sfx", 500) RurIze:SetHighPassFilter("nothing", 80)
        RurIze:RemapSoundEvent("a", "b")
    )"),
              "");
    EXPECT_EQ(real->FindFilter("sfx", SoundFilter::kLowPass)->cutoff, 500.0f);
    // A filter on a category the project does not declare is still kept, with no category
    // attached.
    EXPECT_EQ(real->FindFilter("nothing", SoundFilter::kHighPass)->category, nullptr);
    EXPECT_EQ(real->GetRemappedEvent("a"), "b");
    EXPECT_EQ(Run(R"(RurIze:ClearDSP("sfx") RurIze:RemapSoundEvent("a"))"), "");
    EXPECT_EQ(real->FindFilter("sfx", SoundFilter::kLowPass), nullptr);
    // Clearing "sfx" removed that category's filter only; this one stays until all sounds are
    // stopped.
    EXPECT_NE(real->FindFilter("nothing", SoundFilter::kHighPass), nullptr);
    // An event without a remap answers with its own name.
    EXPECT_EQ(real->GetRemappedEvent("a"), "a");
    EXPECT_EQ(Run(R"(RurIze:StopAllSounds())"), "");
    EXPECT_EQ(real->FindFilter("nothing", SoundFilter::kHighPass), nullptr) << "stopping clears every filter";
    // The real system is local to the test while the game lives on in the fixture, so the pointer
    // is dropped here.
    game.SetSoundSystem(nullptr);
}

// Mouse buttons below 1000 or from 1007 up give nil, unlike the false of a button that is up,
// while keys out of range give false. A key of 1.9 is cut to 1, the one key the handler reports as
// down.
TEST_F(RurIzeSoundTest, InputReadsTheHandlerWithinItsRanges) {
    EXPECT_EQ(Run(R"(
        eq(RurIze:GetMouseButtonState(999), nil, "below") eq(RurIze:GetMouseButtonState(1007), nil, "above")
        eq(RurIze:GetMouseButtonState(1000), false, "up") eq(RurIze:GetMouseButtonState(1001), true, "down")
        eq(RurIze:IsKeyDown(0), false, "key 0") eq(RurIze:IsKeyDown(403), false, "key 403")
        eq(RurIze:IsKeyDown(1.9), true, "key 1")
        eq(RurIze:GetAnalogControl(7), 0.25, "analog") eq(RurIze:GetDigitalControl(8), true, "digital")
        local x, y = RurIze:GetPosition() eq(x, 12.5, "x") eq(y, 40, "y")
        RurIze:ClearInput()
    )"),
              "");
    // Keys outside 1..402 never reach the handler.
    EXPECT_EQ(input.asked, std::vector<int>{1});
    EXPECT_EQ(input.clears, 1);
}

}  // namespace
