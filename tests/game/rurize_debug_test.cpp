// RurIze developer methods: a profile started and stopped from a script writes a trace that
// parses, with the zones the script opened; the memory reports go to the log.
#include <jansson.h>

#include <string>

#include "game/script_fixture.h"
#include "systemlib/fileutil.h"
#include "systemlib/memorystatus.h"
#include "systemlib/persistentstorage.h"
#include "util/profiler.h"

namespace {

// Points the process-wide storage root and profiler at objects owned by the fixture, so a test's
// trace lands in its own temporary folder. The destructor undoes both, since the next test in the
// process would otherwise meet a dangling profiler pointer.
class RurIzeDebugTest : public scripttest::ScriptFixture {
protected:
    RurIzeDebugTest() {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(storage.Path());
        PersistentStorage::CreateAgreementsFolders();
        SetProfiler(&profiler);
        // Collects printed lines in a table the scripts can compare. Run returns an empty string
        // on success, so a failing script shows its text in the expectation.
        EXPECT_EQ(Run("printed = {} print = function(text) printed[#printed + 1] = text end"), "");
    }
    ~RurIzeDebugTest() override {
        // The simulation belongs to the base class and would outlive this class's members, so it
        // must go first, while the profiler still exists.
        sim.reset();
        SetProfiler(nullptr);
        PersistentStorage::ResetState();
    }

    testsupport::TempDir storage;
    Profiler profiler;
};

TEST_F(RurIzeDebugTest, ProfileFromAScriptWritesAValidTrace) {
    // Lua unescapes the zone name to one holding real quotes and a backslash, which the trace
    // writer must escape again for the JSON to parse. The third pop has no matching push and must
    // do no harm.
    EXPECT_EQ(Run(R"(
        RurIze:ProfilerPush("before") RurIze:ProfilerPop()
        RurIze:Profile()
        RurIze:ProfilerPush("zone \"quoted\" \\ one")
        RurIze:ProfilerPush("inner")
        RurIze:ProfilerPop()
        RurIze:ProfilerPop()
        RurIze:ProfilerPop()
        RurIze:Profile()
        eq(table.concat(printed, ";"), "Profiler started.;Profiler started.", "prints")
    )"),
              "");
    EXPECT_FALSE(profiler.IsRecording());

    const std::string path = FileUtil::ToDiskPath(PersistentStorage::GetStorageRoot()) + "profile.json";
    json_error_t error;
    json_t* trace = json_load_file(path.c_str(), 0, &error);
    ASSERT_NE(trace, nullptr) << error.text;
    json_t* events = json_object_get(trace, "traceEvents");
    ASSERT_TRUE(json_is_array(events));
    std::string names;
    size_t index;
    json_t* event;
    json_array_foreach(events, index, event) {
        // Null for an event without a string name, which is skipped. The bar ends each name, so a
        // search for "inner|" cannot match a longer name that merely starts that way.
        const char* name = json_string_value(json_object_get(event, "name"));
        if (name) names += std::string(name) + "|";
    }
    // The events and names are borrowed from the root, so this one release covers them; the names
    // were copied above.
    json_decref(trace);
    EXPECT_NE(names.find("zone \"quoted\" \\ one|"), std::string::npos) << names;
    EXPECT_NE(names.find("inner|"), std::string::npos) << names;
    // Zones opened while nothing was recorded are not in the trace.
    EXPECT_EQ(names.find("before|"), std::string::npos) << names;

    EXPECT_EQ(Run("RurIze:ToggleFrameProfiler()"), "");
    EXPECT_TRUE(profiler.IsRecording());
    EXPECT_EQ(Run("RurIze:ToggleFrameProfiler()"), "");
    EXPECT_FALSE(profiler.IsRecording());
}

TEST_F(RurIzeDebugTest, MemoryAndMessages) {
    // The interval outlives the test, so it is saved here and put back after the check for 30.
    const int interval = GetMemoryReportInterval();
    EXPECT_EQ(Run(R"(
        function ProcessJsonMessage(text) received = text end
        RurIze:DebugPushJsonMessage('{"a":1}')
        eq(received, '{"a":1}', "message")
        RurIze:SetMemoryTracking(true)
        RurIze:SetMemInfoTrackingInterval(30)
        RurIze:ValidateHeap()
        RurIze:DumpMemoryStats()
        RurIze:DumpMemInfo()
        RurIze:MemTrackerPush("x", 1, {}) RurIze:MemTrackerPop() RurIze:ToggleDataProfiler(true)
        RurIze:ToggleDebugTexture() RurIze:UpdateDebugTexture(nil, 2)
        eq(select("#", RurIze:MemTrackerPop(1)), 0, "no results")
    )"),
              "");
    EXPECT_TRUE(sim->IsMemoryTracking());
    EXPECT_EQ(GetMemoryReportInterval(), 30);
    SetMemoryReportInterval(interval);
    EXPECT_TRUE(log.Contains("Top 10 allocation hotspots"));
    EXPECT_FALSE(log.Contains("ValidateHeap failed"));
    EXPECT_EQ(asserts.Count(), 0u);
    // A number is not accepted as a boolean: the script fails and Run returns a non-empty text.
    EXPECT_NE(Run("RurIze:SetMemoryTracking(1)"), "");
}

}  // namespace
