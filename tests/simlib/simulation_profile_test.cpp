// Timed profiles: the countdown ends the recording it started, once, and never starts one.
#include <jansson.h>

#include <filesystem>

#include "sim_fixture.h"
#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"
#include "util/profiler.h"

namespace simtest {
namespace {

// Replaces print after the recorder has been set up, so the tests can compare the exact messages
// and their order.
const char* kPrints = R"(
printed = {}
print = function(text) printed[#printed + 1] = text end
)";

class ProfileTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // State left by earlier tests is dropped first, and the root is set before the folders are
        // created, so they land in the temporary folder.
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(storage.Path());
        PersistentStorage::CreateAgreementsFolders();
        SetProfiler(&profiler);
    }
    void TearDown() override {
        // Destroys the simulation while the profiler is still installed. The global pointer is
        // cleared afterwards, before the profiler member itself goes away.
        SimFixture::TearDown();
        SetProfiler(nullptr);
        PersistentStorage::ResetState();
    }
    std::string Printed() { return Eval("return table.concat(printed, ';')"); }
    static std::string TracePath() {
        return FileUtil::ToDiskPath(PersistentStorage::GetStorageRoot()) + "profile.json";
    }

    testsupport::TempDir storage;
    Profiler profiler;
};

TEST_F(ProfileTest, CountdownStopsTheRecordingOnceAndWritesTheTrace) {
    TestSimulation& sim = Start(kPrints);
    sim.StartProfiler(1);
    EXPECT_TRUE(profiler.IsRecording());
    // The countdown goes from 1 to 0.4 here and below zero in the next frame, which stops the
    // recording. The third frame shows that a finished countdown does not toggle it back on.
    sim.FrameUpdate(0.6f, false);
    EXPECT_TRUE(profiler.IsRecording());
    sim.FrameUpdate(0.6f, false);
    EXPECT_FALSE(profiler.IsRecording());
    sim.FrameUpdate(0.6f, false);
    EXPECT_FALSE(profiler.IsRecording());
    EXPECT_EQ(Printed(), "Profiler started.;Profiler stopped - profile located at " +
                             PersistentStorage::GetStorageRoot() + "profile.json");
    json_error_t error;
    json_t* trace = json_load_file(TracePath().c_str(), 0, &error);
    ASSERT_NE(trace, nullptr) << error.text;
    EXPECT_TRUE(json_is_array(json_object_get(trace, "traceEvents")));
    json_decref(trace);
}

TEST_F(ProfileTest, SecondStartWithinTheCountdownStopsAndTheCountdownStartsNothing) {
    TestSimulation& sim = Start(kPrints);
    sim.StartProfiler(1);
    // Starting toggles, so this ends the recording and writes the trace, though it prints the same
    // message as a start. The four frames add up to 2 seconds, past the countdown, and must
    // neither restart it nor print a stop message.
    sim.StartProfiler(1);
    EXPECT_FALSE(profiler.IsRecording());
    EXPECT_TRUE(std::filesystem::exists(TracePath()));
    for (int frame = 0; frame < 4; ++frame) sim.FrameUpdate(0.5f, false);
    EXPECT_FALSE(profiler.IsRecording());
    EXPECT_EQ(Printed(), "Profiler started.;Profiler started.");
    // Without a countdown the recording runs until it is toggled, also past the simulation's end.
    sim.StartProfiler(0);
    mSim.reset();
    EXPECT_TRUE(profiler.IsRecording());
    profiler.Toggle();
}

TEST_F(ProfileTest, RecordingCarriesTheScriptsMetaDataWhileTheSimulationLives) {
    // Keys and values are written as text, so 7 and 1.5 appear in quotes. The key odd is kept
    // although its value is a table.
    TestSimulation& sim = Start(std::string(kPrints) + R"(
        function GetProfilerMetaData() return {world = "forest", [7] = 1.5, odd = {}} end
    )");
    sim.StartProfiler(1);
    sim.FrameUpdate(0.5f, false);
    sim.FrameUpdate(0.5f, false);  // the countdown ends the recording at the start of this frame
    ASSERT_FALSE(profiler.IsRecording());
    std::string trace = testsupport::ReadFile(TracePath());
    for (const char* text : {"Profiler_CurIndex", "Profiler_StartIndex", "\"world\"", "\"forest\"", "\"7\"", "\"1.5\"",
                             "\"odd\"", "Lua Wall Update", "Simulation::luaUpdate"})
        EXPECT_NE(trace.find(text), std::string::npos) << text;

    // A recording written after the simulation ended asks nothing of it.
    mSim.reset();
    // The first toggle starts a recording and the second ends it, replacing the earlier trace. The
    // script's forest entry must then be gone.
    profiler.Toggle();
    profiler.Toggle();
    EXPECT_EQ(testsupport::ReadFile(TracePath()).find("forest"), std::string::npos);
}

}  // namespace
}  // namespace simtest
