// The dedicated server keeps its world across stops: a stop saves the world as the session's
// newest snapshot, a restart on the same root resumes it, and a server killed at any moment
// while it saves leaves a complete newest snapshot behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "programrun.h"

namespace e2e {
namespace {

const std::vector<std::string> kArguments = {"-offline", "-bind_ip", "127.0.0.1", "-cloudserver_os_bind_port"};

// What one "saved snapshot" line tells.
struct Saved {
    unsigned snapshot = 0;
    std::string session;
    std::string why;
    std::string stones;  // "<count> stones, the first at <x y z>"
};

std::vector<Saved> SavedSnapshots(const std::string& log) {
    static const std::regex line(
        R"(\[multiplayer\] saved snapshot (\d+) of session (\w+) \((\w+)\): (\d+ stones, the first at [-0-9. ]+?), \d+ players?)");
    std::vector<Saved> saved;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        saved.push_back({static_cast<unsigned>(std::stoul((*it)[1])), (*it)[2], (*it)[3], (*it)[4]});
    return saved;
}

std::string SessionFolder(const testsupport::TempDir& root, const std::string& session) {
    return SaveFolder(root) + "session/" + session + "/";
}

// A snapshot the sample wrote whole: its chunk ends with the completeness mark and the zero byte.
bool IsComplete(const std::string& path) {
    const std::string text = testsupport::ReadFile(path);
    const std::string ending = std::string("complete = true,\n}\n") + '\0';
    return text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

TEST(SaveAndResume, AStoppedServerResumesItsNewestSnapshot) {
    testsupport::TempDir root;
    WriteSampleSettings(root, "scripted_entities = 6\nsave_interval = 600\nworld_size = 64\n");
    Saved last;
    {
        ServerRun server(root, kArguments);
        ASSERT_TRUE(server.WaitForLog("the world is ready: 6 stones wander")) << server.Log();
        ASSERT_TRUE(server.WaitForLog("tick 60:"));
        server.Stop();
        EXPECT_EQ(server.WaitForExit(), 0);
        EXPECT_NE(server.Output().find("Saving Dedicated server data..."), std::string::npos) << server.Output();
        const std::string log = server.Log();
        ExpectCleanScripts(log);
        const std::vector<Saved> saved = SavedSnapshots(log);
        ASSERT_EQ(saved.size(), 1u) << log;
        last = saved.back();
        EXPECT_EQ(last.why, "shutdown");
        EXPECT_EQ(last.snapshot, 2u);  // a new session's first
    }
    const std::string folder = SessionFolder(root, last.session);
    EXPECT_EQ(SnapshotNumbers(folder), std::vector<unsigned>{last.snapshot});
    EXPECT_TRUE(IsComplete(folder + SnapshotName(last.snapshot)));

    ServerRun again(root, kArguments);
    ASSERT_TRUE(again.WaitForLog("the world is ready")) << again.Log();
    // The same session, the stones where they stood at the save.
    EXPECT_NE(again.Log().find("resumed session " + last.session + " from session/" + last.session + "/" +
                               SnapshotName(last.snapshot)),
              std::string::npos)
        << again.Log();
    EXPECT_NE(again.LogLineAfter("[multiplayer] resumed session ").find(": " + last.stones), std::string::npos)
        << again.LogLineAfter("[multiplayer] resumed session ") << " / " << last.stones;
    EXPECT_NE(again.Log().find("Begin Session: " + last.session), std::string::npos);
    again.WriteLine("c_shutdown()");
    EXPECT_EQ(again.WaitForExit(), 0);
    // The counter goes on after the resumed snapshot.
    const std::vector<Saved> saved = SavedSnapshots(again.Log());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].session, last.session);
    EXPECT_EQ(saved[0].snapshot, last.snapshot + 1);
    EXPECT_NE(again.Log().find("Serializing world: session/" + last.session + "/" + SnapshotName(last.snapshot + 1)),
              std::string::npos);
    ExpectCleanScripts(again.Log());
}

// The last line of a log, without its time.
std::string LastLogLine(std::string log) {
    while (!log.empty() && log.back() == '\n') log.pop_back();
    const std::string line = log.substr(log.rfind('\n') + 1);  // the whole text when it is one line
    const size_t time = line.find("]: ");
    return time == std::string::npos ? line : line.substr(time + 3);
}

// A save that the storage cannot write is told as failed, not as saved: here the new session's
// first snapshot has a folder in its place. A stop whose save failed ends with a failure status
// and says so last, so a supervisor does not take the lost world for a clean stop.
TEST(SaveAndResume, AStopWhoseSaveCannotBeWrittenEndsWithAFailure) {
    testsupport::TempDir root;
    WriteSampleSettings(root, "scripted_entities = 6\nsave_interval = 600\nworld_size = 64\n");
    ServerRun server(root, kArguments);
    ASSERT_TRUE(server.WaitForLog("the world is ready")) << server.Log();
    const std::string session = server.LogLineAfter("[multiplayer] new session ").substr(0, 16);
    ASSERT_EQ(session.size(), 16u) << server.Log();
    ASSERT_TRUE(std::filesystem::create_directories(SessionFolder(root, session) + SnapshotName(2)));
    server.Stop();
    EXPECT_EQ(server.WaitForExit(), 1);
    const std::string log = server.Log();
    EXPECT_NE(log.find("could not save snapshot 2 of session " + session + " (shutdown)"), std::string::npos) << log;
    EXPECT_TRUE(SavedSnapshots(log).empty()) << log;
    EXPECT_EQ(LastLogLine(log), "[CRITICAL] The shutdown save failed: 1 file(s) could not be written. Exit status 1.")
        << log;
    ExpectCleanScripts(log);
}

// Saves every few ticks, killed at random moments: each restart resumes the newest snapshot on
// disk, which is always whole.
TEST(SaveAndResume, AKilledServerLeavesACompleteNewestSnapshot) {
    testsupport::TempDir root;
    WriteSampleSettings(root, "scripted_entities = 20\nsave_interval = 0.03\nworld_size = 64\n");
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> delay(0, 700);
    std::string session;
    unsigned newest = 0;
    for (int round = 0; round < 4; ++round) {
        ServerRun server(root, kArguments);
        ASSERT_TRUE(server.WaitForLog("[multiplayer] saved snapshot")) << server.Log();
        const std::string log = server.Log();
        ExpectCleanScripts(log);
        if (round == 0) {
            session = SavedSnapshots(log).front().session;
        } else {
            // Resumed from the newest snapshot that the kill before left.
            EXPECT_NE(log.find("resumed session " + session + " from session/" + session + "/" + SnapshotName(newest)),
                      std::string::npos)
                << log;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        server.Kill();
        EXPECT_EQ(server.WaitForExit(), 128 + SIGKILL);
        const std::vector<unsigned> numbers = SnapshotNumbers(SessionFolder(root, session));
        ASSERT_FALSE(numbers.empty());
        newest = numbers.back();
        EXPECT_TRUE(IsComplete(SessionFolder(root, session) + SnapshotName(newest)))
            << "round " << round << ", snapshot " << newest;
    }
}

}  // namespace
}  // namespace e2e
