// The server's application in this process on a small data folder: the script lock a cloud server
// holds around its frames, and the mod download's options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "animlib/animmanager.h"
#include "gamelib/game.h"
#include "gamelib/prefabmanager.h"
#include "networklib/networkfiletransfer.h"
#include "server/serverapplication.h"
#include "server/servercommandline.h"
#include "server/servervariants.h"
#include "support/disk_faults.h"
#include "support/flavour_scope.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "systemlib/fileutil.h"
#include "systemlib/modworkshop.h"
#include "systemlib/orvusemaphore.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/servermodworkshop.h"
#include "tools/animarchive/animarchive.h"

namespace {

class ServerApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        mOldCwd = cwd;
        root.Write("data/scripts/main.lua",
                   testsupport::ReadFile(testsupport::TestDataDir() + "/emptyworld/scripts/main.lua"));
        RegisterServerVariants();
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(mOldCwd.c_str()), 0);
        PersistentStorage::ResetState();
        GetServerSettings() = ServerSettings();
        SetServerModDownloadOptions(false, false);
    }
    int Initialize(ServerApplication& app, std::vector<std::string> extra = {}) {
        mArguments = {"gloamreach_dedicated_server_nullrenderer_x64",
                      "-persistent_storage_root",
                      root.Sub("storage"),
                      "-offline",
                      "-bind_ip",
                      "127.0.0.1"};
        mArguments.insert(mArguments.end(), extra.begin(), extra.end());
        mArgv.clear();
        for (std::string& argument : mArguments) mArgv.push_back(argument.data());
        mArgv.push_back(nullptr);
        app.SetDataFolder(root.Sub("data"));
        app.SetConsoleInputEnabled(false);
        return app.Initialize(static_cast<int>(mArguments.size()), mArgv.data());
    }

    testsupport::FlavourScope flavour{ProcessFlavour::DedicatedServer};
    testsupport::TempDir root;

private:
    std::string mOldCwd;
    std::vector<std::string> mArguments;
    std::vector<char*> mArgv;
};

// In cloud-server mode a frame waits while another thread holds the script lock, and the lock is
// free between frames; a plain server's frames never take it.
TEST_F(ServerApplicationTest, ACloudServerFrameRunsUnderTheScriptLock) {
    for (bool cloud : {false, true}) {
        SCOPED_TRACE(cloud ? "cloud server" : "plain server");
        ServerApplication app;
        ASSERT_EQ(Initialize(app, cloud ? std::vector<std::string>{"-cloudserver"} : std::vector<std::string>{}), 0);
        Mutex& lock = *app.GetGame()->GetScriptLock();
        EXPECT_TRUE(app.Frame(1.0f / 60.0f));

        OrvuSemaphore held, release;
        std::thread holder([&] {
            lock.Lock();
            held.Signal();
            release.WaitFor(10000);
            lock.Unlock();
        });
        ASSERT_TRUE(held.WaitFor(10000));
        std::atomic<bool> done{false};
        std::thread frame([&] {
            app.Frame(1.0f / 60.0f);
            done = true;
        });
        if (cloud) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(done);
        } else {
            EXPECT_TRUE(testsupport::WaitUntil([&] { return done.load(); }, std::chrono::seconds(30)));
        }
        release.Signal();
        frame.join();
        holder.join();
        EXPECT_TRUE(done);
        // Between frames another thread takes it at once.
        std::thread between([&] {
            EXPECT_TRUE(lock.TryLock(0));
            lock.Unlock();
        });
        between.join();
        app.SaveAndShutdown(true);
        app.Shutdown();
        PersistentStorage::ResetState();
    }
}

// The last line of a log, without its time.
std::string LastLogLine(std::string log) {
    while (!log.empty() && log.back() == '\n') log.pop_back();
    const std::string line = log.substr(log.rfind('\n') + 1);
    const size_t time = line.find("]: ");
    return time == std::string::npos ? line : line.substr(time + 3);
}

// A shutdown whose save fails ends with status 1 and says so last, also when the save was refused
// before anything was written; a failed save that is not the shutdown's leaves the status alone.
TEST_F(ServerApplicationTest, OnlyTheShutdownsOwnFailedSavesTurnItsStatusIntoAFailure) {
    const std::string world = testsupport::ReadFile(testsupport::TestDataDir() + "/emptyworld/scripts/main.lua");
    const struct {
        const char* what;
        const char* script;
        int status;
        const char* lastLine;
    } cases[] = {
        {"a name that cannot be a path, no network session to save", R"lua(
function SaveAndShutdown()
    RurIze:SetPersistentString("x/../../../../escape", "the world")
    TheNet:SerializeWorldSession({ nights = 3 }, "WORLD", nil, nil, "")
end)lua",
         1, "[CRITICAL] The shutdown save failed: 2 file(s) could not be written. Exit status 1."},
        {"a failure before the shutdown", R"lua(
function WallUpdate(dt) RurIze:SetPersistentString("x/../../../../escape", "a player's notes") end
function SaveAndShutdown() RurIze:SetPersistentString("world", "the world") end)lua",
         0, "Shutting down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        root.Write("data/scripts/main.lua", world + c.script);
        ServerApplication app;
        ASSERT_EQ(Initialize(app), 0);
        ASSERT_TRUE(app.Frame(1.0f / 30.0f));
        app.SaveAndShutdown(true);
        EXPECT_EQ(app.Shutdown(), c.status);
        const std::string log = testsupport::ReadFile(root.Sub("storage/Gloamreach/Cluster_1/Master/server_log.txt"));
        EXPECT_EQ(LastLogLine(log), c.lastLine) << log;
        PersistentStorage::ResetState();
    }
}

// A server whose shard is kept as its archive opens it only once its log runs: the log says what
// the first open cleared away (here the leftover of a write killed just before the restart), and
// the copies an operator keeps beside the archive survive the start untouched, also a note and a
// partial copy named like temporary files.
TEST_F(ServerApplicationTest, TheLogSaysWhatTheShardsFirstOpenClearedAndTheCopiesStay) {
    const std::string cluster = root.Sub("storage/Gloamreach/Cluster_1/");
    std::filesystem::create_directories(cluster);
    testzip::WriteArchive(cluster + "Master.zip", {{"save/", ""}, {"save/session/", ""}});
    const std::string archive = testsupport::ReadFile(cluster + "Master.zip");
    const std::map<std::string, std::string> copies = {{"Master.zip.backup", archive},
                                                       {"Master.zip.2024v1", archive},
                                                       {"Master.zip.tmp-README", "Keep the copies.\n"},
                                                       {"Master.zip.tmp-202406", archive.substr(0, 40)}};
    for (const auto& [copy, content] : copies) {
        std::ofstream(cluster + copy) << content;
        std::filesystem::last_write_time(cluster + copy,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    const std::string leftover = std::string("Master.zip") + FileUtil::kWriterTempMark + "Ab12Cd34Ef56Gh78";
    std::ofstream(cluster + leftover) << "the first half of a write";
    {
        ServerApplication app;
        ASSERT_EQ(Initialize(app), 0);
        app.Shutdown();
    }
    PersistentStorage::ResetState();
    const std::string log = testsupport::ReadFile(root.Sub("storage/Gloamreach/Cluster_1_Master_server_log"));
    // The storage's own form of the path, with its doubled separator after the root.
    const std::string named = root.Sub("storage") + "//Gloamreach/Cluster_1/" + leftover;
    EXPECT_NE(log.find("Removed " + named + ", left by a write of Master.zip that never finished"), std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(cluster + leftover));
    for (const auto& [copy, content] : copies) EXPECT_EQ(testsupport::ReadFile(cluster + copy), content) << copy;
    EXPECT_FALSE(std::filesystem::exists(cluster + "Master"));  // still kept as its archive
}

size_t Occurrences(const std::string& log, const std::string& text) {
    size_t found = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
    return found;
}

// Runs frames of the server until its log holds the text count times (or a minute passes); the
// log as it then stands.
std::string FramesUntil(ServerApplication& app, const std::string& logPath, const std::string& text, size_t count = 1) {
    std::string log = testsupport::ReadFile(logPath);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Occurrences(log, text) < count && std::chrono::steady_clock::now() < bound) {
        app.Frame(1.0f / 30.0f);
        log = testsupport::ReadFile(logPath);
    }
    return log;
}

// The sample's interval saves on a shard kept as its archive while a file of it is being sent to a
// joining player (the file reader holds the archive from the file's first part to its last): each
// save waits and says so, the two made meanwhile write one snapshot, told once it lands, and the
// counter moves past it once; a waiting save that then fails is told as failed and its snapshot is
// written by the next save.
TEST_F(ServerApplicationTest, TheSamplesSavesWaitForAFileBeingSentAndCountEachLandedSnapshotOnce) {
    const std::filesystem::path program = std::filesystem::path(GLR_SERVER_PATH);
    std::filesystem::copy(std::filesystem::canonical(program.parent_path() / "../data"), root.Sub("data"),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    const std::string cluster = root.Sub("storage/Gloamreach/Cluster_1/");
    std::filesystem::create_directories(cluster);
    testzip::WriteArchive(cluster + "Master.zip", {{"save/", ""},
                                                   {"save/session/", ""},
                                                   {"save/multiplayer_settings",
                                                    "scripted_entities = 3\nsave_interval = 0.3\nworld_size = 64\n"},
                                                   {"server.ini", "[NETWORK]\nserver_port = 0\n"}});
    const std::string logPath = root.Sub("storage/Gloamreach/Cluster_1_Master_server_log");
    ServerApplication app;
    ASSERT_EQ(Initialize(app), 0);
    std::string log = FramesUntil(app, logPath, "[multiplayer] saved snapshot 2 of session ");
    ASSERT_NE(log.find("saved snapshot 2 of session "), std::string::npos) << log;
    const std::string sent = PersistentStorage::GetSavePath() + "server_temp/server_save";
    VfsIncrementalReader reader;
    RakNet::FileListNodeContext context;
    std::vector<char> part(4096);
    const auto sendFirstPart = [&] { return reader.GetFilePart(sent, 0, 64, part.data(), context) == 64u; };
    // The rest, to its last part, after which the reader lets the archive go.
    const auto sendTheRest = [&] {
        uint32_t offset = 64;
        for (int parts = 0; context.archive && parts < 10000; ++parts)
            offset += reader.GetFilePart(sent, offset, 4096, part.data(), context);
    };
    ASSERT_TRUE(sendFirstPart());
    log = FramesUntil(app, logPath, "waits for a file of the shard being sent to a player", 2);
    EXPECT_EQ(Occurrences(log, "waits for a file of the shard being sent to a player"), 2u) << log;
    EXPECT_EQ(Occurrences(log, "snapshot 3 of session "), 2u) << log;  // both waiting saves wrote 3
    EXPECT_EQ(log.find("could not be saved"), std::string::npos) << log;
    sendTheRest();
    log = FramesUntil(app, logPath, "saved snapshot 4 of session ");
    EXPECT_EQ(Occurrences(log, "was written by a later save before it landed"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "] saved snapshot 3 of session "), 1u) << log;
    EXPECT_EQ(Occurrences(log, "] saved snapshot 4 of session "), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Master.zip: the world saves that waited for its other holder are on disk"), 1u) << log;

    // The archive's write as the reader lets go fails: the waiting save is told so, and the next
    // save writes its snapshot.
    const std::string before = testsupport::ReadFile(cluster + "Master.zip");
    ASSERT_TRUE(sendFirstPart());
    log = FramesUntil(app, logPath, "waits for a file of the shard being sent to a player", 3);
    {
        testdisk::FileSizeLimit limit(before.size());
        sendTheRest();
    }
    log = FramesUntil(app, logPath, "saved snapshot 5 of session ");
    EXPECT_EQ(Occurrences(log, "could not save snapshot 5 of session "), 1u) << log;
    EXPECT_EQ(Occurrences(log, "the world could not be saved (interval)"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "] saved snapshot 5 of session "), 1u) << log;
    app.Shutdown();
}

// Skipped, the mod download neither finishes nor ends anything.
TEST(ServerModDownload, ASkippedDownloadDoesNothing) {
    ServerModWorkshop workshop(nullptr);
    int finished = 0;
    workshop.SetFinish([&] { ++finished; });
    SetServerModDownloadOptions(true, true);
    workshop.ServerModSetup("123");
    workshop.DownloadServerMods();
    EXPECT_FALSE(workshop.IsDone());
    EXPECT_TRUE(workshop.GetItems().empty());
    EXPECT_EQ(finished, 0);
    SetServerModDownloadOptions(false, false);
    workshop.DownloadServerMods();
    EXPECT_TRUE(workshop.IsDone());
    EXPECT_EQ(finished, 1);
}

// The server's scripts register and load a prefab whose whole-file asset comes through the game's
// text-file manager, as the client's do.
TEST_F(ServerApplicationTest, TheScriptsPrefabsLoadTheirFilesThroughTheGamesManagers) {
    const std::string fixture = testsupport::TestDataDir() + "/prefabs/";
    for (const char* file : {"scripts/main.lua", "tuning/campfire.txt"})
        root.Write(std::string("data/") + file, testsupport::ReadFile(fixture + file));
    ServerApplication app;
    ASSERT_EQ(Initialize(app), 0);
    cGame& game = *app.GetGame();
    Prefab* prefab = game.GetPrefabManager()->FindPrefab("campfire");
    ASSERT_NE(prefab, nullptr);
    const TextFile* file = game.GetTextFileManager().GetResource(prefab->GetAssets()[0].handle);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->GetText(), "burn_time = 1.2\n");
    EXPECT_EQ(game.GetInputManager(), nullptr);  // no input on the server
    app.Shutdown();
}

// The server draws nothing, yet its frames end: what the frame-delayed managers were given back
// (the archives of unloaded prefabs) is freed, so loading and unloading the same prefab every
// frame keeps a handful of copies alive instead of one more each time.
TEST_F(ServerApplicationTest, PrefabsReloadedEveryFrameKeepTheLiveArchivesFew) {
    std::string script = testsupport::ReadFile(testsupport::TestDataDir() + "/emptyworld/scripts/main.lua");
    script += R"lua(
function Start() RurIze:RegisterPrefab("hero", { { type = "ANIM", file = "anim/hero.zip" } }, {}) end
function WallUpdate(dt)
    RurIze:LoadPrefabs({ "hero" })
    RurIze:UnloadPrefabs({ "hero" })
end
)lua";
    root.Write("data/scripts/main.lua", script);
    std::filesystem::create_directories(root.Sub("data/anim"));
    ASSERT_TRUE(animarchive::WriteZip(root.Sub("data/anim/hero.zip"),
                                      animarchive::ArchiveMembers(animarchive::SampleArchive())));
    ServerApplication app;
    ASSERT_EQ(Initialize(app), 0);
    AnimManager& anims = *app.GetGame()->GetAnimManager();
    auto live = [&] {
        int count = 0;
        for (ResourceHandle handle = 0; handle < 256; ++handle) count += anims.GetResource(handle) != nullptr;
        return count;
    };
    constexpr int kFrames = 40;
    ASSERT_TRUE(app.Frame(1.0f / 30.0f));
    EXPECT_GE(live(), 1) << "the frame loaded the archive";
    for (int frame = 1; frame < kFrames; ++frame) ASSERT_TRUE(app.Frame(1.0f / 30.0f));
    EXPECT_LE(live(), 3);
    app.Shutdown();
}

}  // namespace
