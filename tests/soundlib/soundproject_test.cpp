// Event projects read from their JSON text: what a valid one holds and why others are refused.
#include <gtest/gtest.h>

#include <string>

#include "soundlib/soundproject.h"

namespace {

// Feeds JSON text to SoundEventProject::Parse and checks either the project that comes back or the
// reason for the refusal. The helper passes the text as bytes with their length, and "sound/" as
// the folder that is put in front of the source files. A refused text gives a null project and
// leaves its reason in the caller's error string. One test reads a full project member by member,
// and the other runs a table of damaged texts against fragments of the expected reasons.
std::unique_ptr<SoundEventProject> Parse(const std::string& text, std::string& error) {
    return SoundEventProject::Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "sound/", error);
}

TEST(SoundProject, AValidProjectNamesItsEventsByFullPath) {
    std::string error;
    // The event has no "default" and no "volume" for its parameter, and the preset leaves out most
    // members, so the checks below also cover what is filled in for absent ones.
    auto project = Parse(R"({"project": "game", "categories": {"set_sfx/sfx": {"volume": 0.25}},
        "events": {"creatures/howl": {"category": "set_sfx/sfx", "sources": ["a.ogg", "dir/b.ogg"], "loop": true,
                   "fadeout": 0.5, "volume": 0.75, "3d": {"min": 2, "max": 30},
                   "parameters": {"speed": {"min": -1, "max": 3, "pitch": [0.5, 2]}}}},
        "reverb": {"cave": {"room": -1000, "decayTime": 2.9}}})",
                         error);
    ASSERT_NE(project, nullptr) << error;
    EXPECT_EQ(project->GetName(), "game");
    EXPECT_EQ(project->GetCategories().at("set_sfx/sfx"), 0.25f);
    // The full path is the project's name, a slash and the event's key. The bare key finds
    // nothing.
    const SoundEventDef* howl = project->FindEvent("game/creatures/howl");
    ASSERT_NE(howl, nullptr);
    EXPECT_EQ(project->FindEvent("creatures/howl"), nullptr);
    // Sources keep their order and any folder of their own: "dir/b.ogg" becomes "sound/dir/b.ogg".
    EXPECT_EQ(howl->sources, (std::vector<std::string>{"sound/a.ogg", "sound/dir/b.ogg"}));
    EXPECT_TRUE(howl->loop && howl->is3D);
    EXPECT_EQ(howl->minDistance, 2.0f);
    EXPECT_EQ(howl->maxDistance, 30.0f);
    EXPECT_EQ(howl->fadeOut, 0.5f);
    EXPECT_EQ(howl->volume, 0.75f);
    const SoundParameterDef* speed = howl->FindParameter("speed");
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->initial, -1.0f) << "the minimum without a default";
    // Which sides a parameter drives follows from the members present: it has "pitch" and no
    // "volume".
    EXPECT_TRUE(speed->drivesPitch && !speed->drivesVolume);
    const SoundReverbProperties* cave = project->FindReverbPreset("cave");
    ASSERT_NE(cave, nullptr);
    EXPECT_EQ(cave->room, -1000);
    EXPECT_EQ(cave->decayTime, 2.9f);
    EXPECT_EQ(cave->roomHF, kReverbOff.roomHF) << "left out: the off value";
}

TEST(SoundProject, DamagedProjectsAreRefusedWithTheirReason) {
    // These two pieces join into a sound event that is still open, so that a case can add one
    // wrong member. The closing braces in each case then end whatever it opened, the event, the
    // events and the project.
    const std::string event = R"("category": "c", "sources": ["a.ogg"])";
    const std::string head = R"({"project": "p", "categories": {"c": {}}, "events": {"e": {)";
    // The reason is a fragment searched for in the whole message, so the wording around it may
    // change. The case with just "default": 5 shows that a parameter without "min" and "max"
    // ranges from 0 to 1. A repeated member is refused too, and not settled in favour of the first
    // or the last.
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "not a project"},
        {"[1, 2]", "not a JSON object"},
        {R"({"project": "p", "project": "q"})", "not a project"},
        {R"({"project": "a/b"})", "without \"/\""},
        {R"({"project": "p", "extra": 1})", "unknown member \"extra\""},
        {R"({"project": "p", "categories": {"c": {"volume": 2}}})", "\"volume\" must be a number from 0 to 1"},
        {head + R"("category": "d", "sources": ["a.ogg"]}}})", "must name a declared category"},
        {head + R"("category": "c", "sources": []}}})", "at least one file"},
        {head + R"("category": "c", "sources": ["../../etc/passwd"]}}})", "a file of the data folder"},
        {head + R"("category": "c", "sources": [7]}}})", "a file of the data folder"},
        {head + event + R"(, "loop": 1}}})", "\"loop\" must be true or false"},
        {head + event + R"(, "3d": {"min": 5, "max": 1}}}})", "\"max\" is below \"min\""},
        {head + event + R"(, "3d": true}}})", "\"3d\" must be an object"},
        {head + event + R"(, "parameters": {"x": {"min": 1, "max": 1}}}}})", "\"min\" must be below \"max\""},
        {head + event + R"(, "parameters": {"x": {"default": 5}}}}})", "\"default\" must be a number from 0 to 1"},
        {head + event + R"(, "parameters": {"x": {"volume": [1]}}}}})", "\"volume\" must be two numbers"},
        {R"({"project": "p", "reverb": {"r": {"decayTime": 100}}})", "\"decayTime\" must be a number"},
        {R"({"project": "p", "reverb": {"r": {"colour": 1}}})", "must be an object of known members"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so that an earlier reason cannot satisfy a later check.
        std::string error;
        EXPECT_EQ(Parse(c.text, error), nullptr) << c.text;
        // The message is printed with the text that caused it, since the cases have no names.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
    }
}

}  // namespace
