/*
 * Drives the profiler through recordings and reads the written JSON trace files back with jansson.
 * One Toggle starts a recording and the next stops it and writes the file; Push and Pop, or a
 * ProfileScope, open and close zones in between, each giving a "B" and an "E" event. The tests
 * check escaping, meta data, the split of long recordings over several files, use from several
 * threads, and what happens when the file cannot be opened or the profiler is destroyed while
 * recording.
 */
#include "util/profiler.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/thread.h"
#include "util/compressedstring.h"

using testsupport::LogCapture;
using testsupport::TempDir;

namespace {

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The storage state is static, so it is reset before the temporary folder becomes the
        // root. The root must be set before the folders are made, as they are made below it.
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(mDir.Path());
        PersistentStorage::CreateAgreementsFolders();  // makes the storage root's folder
    }
    void TearDown() override {
        // The provider and the current profiler are global. The profilers are locals of the test
        // bodies and are gone by now, so the pointer must not stay behind for the next test.
        Profiler::SetMetaDataProvider(nullptr, nullptr);
        SetProfiler(nullptr);
        PersistentStorage::ResetState();
    }

    // File names are appended as they are, so the result must already end with a separator.
    static std::string Folder() { return FileUtil::ToDiskPath(PersistentStorage::GetStorageRoot()); }
    static bool Exists(const std::string& name) { return std::filesystem::exists(Folder() + name); }

    // The traceEvents array of a written file, which must parse as JSON (null when it does not).
    json_t* Load(const std::string& name) {
        json_error_t error;
        json_t* root = json_load_file((Folder() + name).c_str(), 0, &error);
        EXPECT_NE(root, nullptr) << name << ": " << error.text << " at line " << error.line;
        if (!root) return nullptr;
        // The returned array is borrowed from root, so root is kept until the fixture is destroyed
        // and the events stay valid throughout a test.
        mLoaded.push_back(root);
        json_t* events = json_object_get(root, "traceEvents");
        EXPECT_TRUE(json_is_array(events));
        return events;
    }
    ~ProfilerTest() override {
        for (json_t* root : mLoaded) json_decref(root);
    }

    // jansson answers null for a missing object, key or string, so calls can be chained without
    // checks. The placeholder avoids building a std::string from null.
    static std::string Text(json_t* object, const char* key) {
        const char* text = json_string_value(json_object_get(object, key));
        return text ? text : "<none>";
    }

    TempDir mDir;
    LogCapture mLog;
    std::vector<json_t*> mLoaded;
};

// Per thread, every closing event matches the innermost open zone; returns the zones opened.
size_t ExpectBalanced(json_t* events) {
    std::map<json_int_t, std::vector<std::string>> open;
    std::map<json_int_t, json_int_t> lastStamp;
    size_t opened = 0;
    size_t index;
    json_t* event;
    json_array_foreach(events, index, event) {
        const std::string name = json_string_value(json_object_get(event, "name"));
        // Meta data events are not zones, so they count neither as opened nor for the nesting.
        if (name == "metadata") continue;
        const json_int_t tid = json_integer_value(json_object_get(event, "tid"));
        const json_int_t ts = json_integer_value(json_object_get(event, "ts"));
        // Times may repeat but not go back within a thread. A thread's first event is compared
        // with 0, the map's default.
        EXPECT_GE(ts, lastStamp[tid]);
        lastStamp[tid] = ts;
        if (std::string(json_string_value(json_object_get(event, "ph"))) == "B") {
            open[tid].push_back(name);
            ++opened;
        } else {
            EXPECT_FALSE(open[tid].empty());
            // back() on an empty vector is undefined, so a stray closing event is reported above
            // and then skipped.
            if (open[tid].empty()) continue;
            EXPECT_EQ(open[tid].back(), name);
            open[tid].pop_back();
        }
    }
    // Names still on a stack here belong to zones that were opened in this file but not closed in
    // it.
    for (auto& [tid, names] : open) EXPECT_TRUE(names.empty()) << "thread " << tid;
    return opened;
}

// A flat list of keys and values in turn: three pairs, then a key without a value, which must come
// out with an empty one. The third value is one character over the limit, so it has to be written
// compressed.
std::vector<std::string> MetaData(void*) {
    return {"Profiler_CurIndex",
            "1.25",
            "key \"quoted\"",
            "C:\\path\\with\nbreak",
            "long",
            std::string(Profiler::kMetaDataValueLimit + 1, 'x'),
            "lone key"};
}

TEST_F(ProfilerTest, EmptyRecordingsAreValidJsonWithOrWithoutMetaData) {
    Profiler profiler;
    EXPECT_TRUE(mLog.Contains("ProfileIndex:"));
    EXPECT_GT(profiler.GetStartSpeedIndex(), 0.0f);

    profiler.Toggle();
    profiler.Toggle();
    // Without a provider and without zones the event array is there but empty.
    EXPECT_EQ(json_array_size(Load("profile.json")), 0u);

    // The provider is set after the profiler was constructed and still applies to the next
    // recording, which writes to the same file name again.
    Profiler::SetMetaDataProvider(&MetaData, nullptr);
    profiler.Toggle();
    profiler.Toggle();
    json_t* events = Load("profile.json");
    // The meta data makes one opening and one closing event, and the values hang on the opening
    // one.
    ASSERT_EQ(json_array_size(events), 2u);
    json_t* opening = json_array_get(events, 0);
    EXPECT_EQ(Text(opening, "ph"), "B");
    EXPECT_EQ(Text(json_array_get(events, 1), "ph"), "E");
    json_t* args = json_object_get(opening, "args");
    EXPECT_EQ(Text(args, "Profiler_CurIndex"), "1.25");
    EXPECT_EQ(Text(args, "key \"quoted\""), "C:\\path\\with\nbreak");
    EXPECT_EQ(Text(args, "lone key"), "");
    std::string unpacked;
    ASSERT_TRUE(DecompressString(Text(args, "long"), unpacked));
    EXPECT_EQ(unpacked, std::string(Profiler::kMetaDataValueLimit + 1, 'x'));
}

TEST_F(ProfilerTest, ZonesOfEveryThreadAreRecordedWithEscapedNames) {
    Profiler profiler;
    SetProfiler(&profiler);
    { ProfileScope ignored("before recording", __FILE__, __LINE__); }
    profiler.Pop();  // nothing open: ignored

    profiler.Toggle();
    {
        ProfileScope outer("Update \"quoted\"", "C:\\src\\game\\update.cpp", 12);
        ProfileScope inner("back\\slash", __FILE__, __LINE__);
        // With the two scopes around them, these zones reach a depth of 22.
        for (int depth = 0; depth < 20; ++depth) profiler.Push("deep", "deep.cpp", depth);
        for (int depth = 0; depth < 20; ++depth) profiler.Pop();
    }
    uint32_t workerId = 0;
    std::thread worker([&] {
        // The id is taken inside the thread, because that is the one its events carry.
        workerId = Thread::GetCurrentId();
        ProfileScope zone("Worker", "simlib/simluaproxy", 146);
    });
    worker.join();
    profiler.Pop();  // nothing open: ignored
    profiler.Toggle();

    json_t* events = Load("profile.json");
    ASSERT_NE(events, nullptr);
    // Two scopes, 20 deep zones and the worker's one make 23. The zone opened before recording and
    // the two stray Pop calls must add nothing.
    EXPECT_EQ(ExpectBalanced(events), 23u);

    json_t* first = json_array_get(events, 0);
    EXPECT_EQ(Text(first, "name"), "Update \"quoted\"");
    EXPECT_EQ(json_integer_value(json_object_get(first, "tid")), Thread::GetCurrentId());
    // Just the last part of the path is kept, for backslashes here and for slashes in the worker's
    // "simlib/simluaproxy".
    EXPECT_EQ(Text(json_object_get(first, "args"), "src_file"), "update.cpp");
    EXPECT_EQ(json_integer_value(json_object_get(json_object_get(first, "args"), "src_line")), 12);
    json_t* second = json_array_get(events, 1);
    EXPECT_EQ(Text(second, "name"), "back\\slash");
    EXPECT_EQ(Text(json_object_get(second, "args"), "src_file"), "profiler_test.cpp");

    // The worker ran after the main thread's zones had closed, so its opening and closing events
    // are the last two.
    json_t* workerEvent = json_array_get(events, json_array_size(events) - 2);
    EXPECT_EQ(Text(workerEvent, "name"), "Worker");
    EXPECT_EQ(json_integer_value(json_object_get(workerEvent, "tid")), workerId);
    EXPECT_EQ(Text(json_object_get(workerEvent, "args"), "src_file"), "simluaproxy");
}

TEST_F(ProfilerTest, LongRecordingsRollOverAtZoneFreeMoments) {
    Profiler::SetMetaDataProvider(&MetaData, nullptr);
    Profiler profiler;
    profiler.Toggle();
    constexpr int kPairs = 20000;  // two zones each: 40000 zones
    // Nothing is open only after the second Pop of a round, so a new file can begin there and not
    // between the inner and outer zones.
    for (int i = 0; i < kPairs; ++i) {
        profiler.Push("outer", __FILE__, __LINE__);
        profiler.Push("inner", __FILE__, __LINE__);
        profiler.Pop();
        profiler.Pop();
    }
    // The index counts from 0, so 2 means that two further files followed the first.
    EXPECT_EQ(profiler.GetFileIndex(), 2);
    profiler.Toggle();

    size_t zones = 0;
    const char* files[] = {"profile.json", "profile_001.json", "profile_002.json"};
    for (const char* name : files) {
        json_t* events = Load(name);
        ASSERT_NE(events, nullptr);
        zones += ExpectBalanced(events);
        const bool hasMetaData = Text(json_array_get(events, 0), "name") == "metadata";
        // Compares pointers, which works because name is itself an element of files. Just the
        // first file of a recording carries the meta data.
        EXPECT_EQ(hasMetaData, name == files[0]) << name;
    }
    // The files together hold all 40000 zones, so none is lost or doubled at a change of file.
    EXPECT_EQ(zones, 2u * kPairs);
    EXPECT_FALSE(Exists("profile_003.json"));
}

TEST_F(ProfilerTest, ThreadsKeepRecordingWhileFilesAreWritten) {
    Profiler profiler;
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                profiler.Push("work", __FILE__, __LINE__);
                profiler.Push("step", __FILE__, __LINE__);
                profiler.Pop();
                profiler.Pop();
            }
        });
    }
    for (int round = 0; round < 8; ++round) {
        profiler.Toggle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        profiler.Toggle();
        // Only valid JSON is asked for here, since a Toggle can fall between a worker's Push and
        // its Pop.
        json_t* events = Load("profile.json");
        ASSERT_NE(events, nullptr);
    }
    // The workers loop until they see the flag, so it must be set before they are joined.
    stop = true;
    for (std::thread& worker : workers) worker.join();
}

TEST_F(ProfilerTest, RecordingIsLostQuietlyWhenTheFileCannotBeOpened) {
    // The folder is named but not created, so opening a file in it fails.
    PersistentStorage::SetStorageRoot(mDir.Sub("missing"));
    {
        Profiler profiler;
        profiler.Toggle();
        profiler.Push("zone", __FILE__, __LINE__);
        profiler.Pop();
        profiler.Toggle();
        // Starts a second recording, which the destructor then has to end.
        profiler.Toggle();  // the destructor stops and writes: still nowhere
    }
    EXPECT_FALSE(std::filesystem::exists(mDir.Sub("missing")));
}

TEST_F(ProfilerTest, DestroyingARecordingProfilerWritesItsFile) {
    {
        Profiler profiler;
        profiler.Toggle();
        profiler.Push("last", __FILE__, __LINE__);
        profiler.Pop();
    }
    // The file is read after the block, because the destructor is what writes it.
    json_t* events = Load("profile.json");
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(ExpectBalanced(events), 1u);
}

}  // namespace
