// The application on a small data folder in a temporary tree: start-up in its order, the client
// settings it writes, the upload mode, a few frames and shutdown.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gamelib/game.h"
#include "gloamreach/application.h"
#include "gloamreach/consolecontrol.h"
#include "gloamreach/programvariants.h"
#include "networklib/manager/networkmanager.h"
#include "platform/store/storeuser.h"
#include "platform/store/storeworld.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "simlib/luahost.h"
#include "simlib/simulation.h"
#include "simlib/webservices.h"
#include "program_variants_scope.h"
#include "support/fake_web_service.h"
#include "support/quiet_globals.h"
#include "support/test_support.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/steammodworkshop.h"
#include "systemlib/storagefolderlock.h"
#include "systemlib/storeplatform.h"

namespace {

// Quits after its third update tick.
constexpr const char* kMainScript = R"lua(
local ticks = 0
function Start() end
function Update(dt)
    ticks = ticks + 1
    if ticks == 3 then
        print("the scripts quit")
        RurIze:Quit()
    end
end
)lua";

// Each test gets its own temporary tree with a data folder and a storage folder. The application
// also works through state of the whole process, so what a test switches there has to be put back,
// in TearDown or in the test itself.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        // Remembered so that TearDown can go back to it. A change of directory during a test then
        // neither reaches the next test nor leaves the process inside the temporary tree when root
        // is deleted, which happens after TearDown.
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        mOldCwd = cwd;
        // A default script that ends the game by itself. A test that needs another one writes over
        // this file before it calls Initialize().
        root.Write("data/scripts/main.lua", std::string(testsupport::kQuietGlobals) + kMainScript);
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(mOldCwd.c_str()), 0);
        PersistentStorage::ResetState();
        // A script error stops simulated time for the whole process until it is reset: the next
        // game would never tick.
        ResetLuaError();
    }

    // Starts the application as a command line would, with its storage in the temporary tree, and
    // returns its result: 0 for a running game, 1 when start-up ends without one. The arguments
    // are kept in members, so the pointers stay good after the return, until the next call of
    // Initialize() replaces them.
    int Initialize(Application& app, std::vector<std::string> extra = {}) {
        mArguments = {"gloamreach_steam_x64", "-persistent_storage_root", root.Sub("storage")};
        mArguments.insert(mArguments.end(), extra.begin(), extra.end());
        mArgv.clear();
        // The pointers are taken only when the list is complete: growing the vector could move the
        // strings and leave earlier pointers dangling. The closing null is not counted in argc;
        // four extra arguments give an argc of 7 and 8 entries.
        for (std::string& argument : mArguments) mArgv.push_back(argument.data());
        mArgv.push_back(nullptr);
        app.SetDataFolder(root.Sub("data"));
        return app.Initialize(static_cast<int>(mArguments.size()), mArgv.data());
    }
    // The command line names only the "storage" folder and the application adds its own
    // "Gloamreach" below it, so a test must plant and read files here. An empty argument gives the
    // folder itself.
    std::string Storage(const std::string& relative) const { return root.Sub("storage/Gloamreach/" + relative); }
    // Every file of the storage folder with its bytes.
    std::map<std::string, std::string> StorageFiles() const {
        // Keyed by full path, so comparing two of these maps shows an added, a removed and a
        // changed file alike. The folder must exist, as the iterator throws otherwise; the tests
        // that use this write a file there first.
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Storage("")))
            if (entry.is_regular_file()) files[entry.path().string()] = testsupport::ReadFile(entry.path().string());
        return files;
    }
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::string text = testsupport::ReadFile(Storage("client_log.txt"));
        size_t start = 0;
        // A last line without a newline is kept, and a closing newline adds no empty line: "a\nb"
        // and "a\nb\n" both give two lines.
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    // Every fragment is found, each in a later line than the one before.
    void ExpectInOrder(const std::vector<std::string>& fragments) const {
        std::vector<std::string> lines = LogLines();
        // The search only moves forward and steps past each line it has matched, so one line can't
        // serve two fragments. That is what makes short fragments usable: "...Done" is also part
        // of the earlier "....Done", but after "Fixing DPI" was found only a later line can match
        // it.
        size_t at = 0;
        for (const std::string& fragment : fragments) {
            while (at < lines.size() && lines[at].find(fragment) == std::string::npos) ++at;
            // A failed ASSERT leaves this helper only; the calling test goes on.
            ASSERT_LT(at, lines.size()) << "missing or out of order: " << fragment;
            ++at;
        }
    }

    testsupport::ProgramVariantsScope variants;
    testsupport::TempDir root;

private:
    std::string mOldCwd;
    std::vector<std::string> mArguments;
    std::vector<char*> mArgv;
};

TEST_F(ApplicationTest, StartsUpInOrderRunsToTheScriptsQuitAndShutsDown) {
    Application app;
    // Two arguments that must not stop the start: the password has to appear as asterisks in the
    // log, and a tick rate of 99, outside 15 to 60, is reported and start-up still returns 0.
    ASSERT_EQ(Initialize(app, {"+password", "secret", "-tick", "99"}), 0);
    ASSERT_NE(app.GetGame(), nullptr);
    // The store's facades: the cloud saves installed as the process's service, and the workshop.
    EXPECT_NE(GetCloudSaveService(), nullptr);
    ASSERT_NE(GetModWorkshop(), nullptr);
    EXPECT_NE(dynamic_cast<SteamModWorkshop*>(&GetModWorkshop()->GetImplementation()), nullptr);
    // The script quits on its third tick, which makes MessagePump() return false. The bound turns
    // a game that doesn't quit into a failure instead of a hang: frames would then reach 100 and
    // fail the check below.
    int frames = 0;
    while (app.MessagePump(1.0f / 30.0f) && frames < 100) ++frames;
    EXPECT_LT(frames, 100);
    app.Shutdown();
    // Shutdown has to take back the global services that start-up installed, or they would outlive
    // the application that owns them.
    EXPECT_EQ(GetCloudSaveService(), nullptr);
    EXPECT_EQ(GetModWorkshop(), nullptr);

    ExpectInOrder({
        "PersistRootStorage is now " + root.Sub("storage") + "//Gloamreach/",
        "Starting Up",
        "Version: 548413",
        "Current time: ",
        "Gloamreach: 548413 WIN32_STEAM",
        "Build Date: 1858",
        "Mode: 64-bit",
        "Parsing command line",
        "Command Line Arguments: -persistent_storage_root " + root.Sub("storage") + " +password ****** -tick 99 ",
        "Invalid parameter provided, please use format: -tick <Tick Rate 15 .. 60>",
        "Initializing distribution platform",
        "....Done",
        "PersistUserStorage is now ",
        "Fixing DPI",
        "...Done",
        "Mounting file system databundles/drosk.zip skipped.",
        "Mounting file system databundles/scripts.zip skipped.",
        "Texture Streaming: ENABLED",
        "Threaded Renderer: ENABLED",
        "HardwareStats:{\"OS\":",
        "cGame::InitializeOnMainThread",
        "Renderer initialize: Okay",
        "AnimManager initialize: Okay",
        "Buffers initialize: Okay",
        "GameSpecific initialize: Okay",
        "cGame::StartPlaying",
        "the scripts quit",
        "Shutting down",
    });
    // Looks through the whole log after shutdown, not just at the line with the arguments, so the
    // password can't slip out anywhere else.
    for (const std::string& line : LogLines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// The store's settings name the local user: the client signs it in at start-up, and its storage,
// cloud saves and friends answer for it; "+connect_lobby" joins a friend's lobby once the game
// runs, and the party hears of it in the first frames.
TEST_F(ApplicationTest, TheStoreUserSignsInAndConnectLobbyJoinsAFriendsLobby) {
    constexpr uint64_t kAda = 76561190000000001ull;
    constexpr uint64_t kBea = 76561190000000002ull;
    // Replaces the script from SetUp with the same one plus two party handlers; the line printed
    // by the first proves that the news of the lobby got as far as the scripts.
    root.Write("data/scripts/main.lua", std::string(testsupport::kQuietGlobals) + kMainScript + R"lua(
function Networking_JoinedParty() print("the scripts joined the party") end
function Networking_PartyChanged() end
)lua");
    StoreWorld world;
    ASSERT_TRUE(world.LoadText("[STORE]\nuser = 76561190000000001\nsecret = a-test-secret\n"
                               "[USER.76561190000000001]\nname = Ada\nfriends = 76561190000000002\n"
                               "[USER.76561190000000002]\nname = Bea\nfriends = 76561190000000001\n"));
    // The process keeps a pointer to this local world. It must be set before Initialize(), which
    // signs the user in from it, and cleared before the world goes out of scope.
    StoreWorld::SetProcess(&world);
    StoreUserSession bea(world, kBea);
    uint64_t lobby = 0;
    bea.RegisterCallback(StoreCallbackRecord::kLobbyCreated, [&](const StoreCallbackRecord& r) { lobby = r.lobby; });
    // The lobby's id arrives through the callback, which RunCallbacks() delivers; until then it is
    // 0. It has to be known here because it goes on the command line of Ada's game.
    bea.CreateLobby(3);
    bea.RunCallbacks();
    ASSERT_NE(lobby, 0u);
    bea.SetGamePlayed(kStoreAppId, 0, 0);

    {
        // The inner scope ends the application, and with it Ada's session, while the world it
        // relies on is still installed.
        Application app;
        ASSERT_EQ(Initialize(app, {"+connect_lobby", std::to_string(lobby)}), 0);
        auto* ada = dynamic_cast<StoreUserSession*>(GetStoreUser());
        ASSERT_NE(ada, nullptr);
        EXPECT_EQ(ada->GetUserId(), kAda);
        EXPECT_EQ(PersistentStorage::GetUserStoragePath(), root.Sub("storage") + "//Gloamreach/76561190000000001/");
        ASSERT_NE(GetCloudSaveService(), nullptr);
        EXPECT_TRUE(GetCloudSaveService()->IsCloudEnabledForAccount());
        cNetworkManager* network = app.GetGame()->GetNetworkManager();
        ASSERT_NE(network, nullptr);
        std::vector<cFriendEntry> friends;
        network->GetFriendsManager().ListFriends(friends);
        ASSERT_EQ(friends.size(), 1u);
        EXPECT_EQ(friends[0].name, "Bea");

        int frames = 0;
        while (app.MessagePump(1.0f / 30.0f) && frames < 100) ++frames;
        EXPECT_LT(frames, 100);
        // Two members are Bea, who made the lobby, and Ada, who joined by command line. Counted
        // before Shutdown(), while Ada's game is still in it.
        EXPECT_EQ(bea.GetNumLobbyMembers(lobby), 2);
        app.Shutdown();
        EXPECT_EQ(GetStoreUser(), nullptr);
    }
    StoreWorld::SetProcess(nullptr);
    ExpectInOrder({"SteamID: 76561190000000001", "cGame::StartPlaying",
                   "[Steam] Joined party '" + std::to_string(lobby) + "'", "the scripts joined the party",
                   "Shutting down"});
}

TEST_F(ApplicationTest, MissingClientSettingsAreWrittenAndSavedAtShutdown) {
    // Only one setting is given. The four in MISC must be added with their defaults, while this
    // one must come back from the save unchanged. The lookups below default to an empty text, so a
    // key that was not written fails the comparison.
    root.Write("storage/Gloamreach/client.ini", "[GRAPHICS]\nuse_small_textures = false\n");
    Application app;
    ASSERT_EQ(Initialize(app), 0);
    app.Shutdown();

    IniFile saved;
    ASSERT_TRUE(saved.Load(Storage("client.ini")));
    for (const char* key : {"texture_streaming", "use_threaded_renderer", "console_enabled", "autocompiler_enabled"})
        EXPECT_STREQ(saved.GetValue("MISC", key, ""), "true") << key;
    EXPECT_STREQ(saved.GetValue("GRAPHICS", "use_small_textures", ""), "false");
}

// The two texture settings reach the renderer's textures before the game is made.
TEST_F(ApplicationTest, TheTextureSettingsSwitchStreamingAndSmallTextures) {
    // The first case gives no settings and shows the defaults. The second turns both round, so
    // values left over from the first run would be noticed, and its "False" and "TRUE" show that
    // the case of the letters doesn't matter.
    struct Case {
        const char* settings;
        bool streaming, small;
    } cases[] = {
        {"", true, false},
        {"[MISC]\ntexture_streaming = False\n[GRAPHICS]\nuse_small_textures = TRUE\n", false, true},
    };
    for (const Case& c : cases) {
        // Written anew for each case, because the shutdown of the run before saved its own
        // settings to this file.
        root.Write("storage/Gloamreach/client.ini", c.settings);
        Application app;
        ASSERT_EQ(Initialize(app), 0);
        EXPECT_EQ(TextureManager::IsStreamingEnabled(), c.streaming) << c.settings;
        EXPECT_EQ(HWTexture::UseSmallTextures(), c.small) << c.settings;
        app.Shutdown();
    }
    // Both switches belong to the whole process and stay as the last run left them, so they are
    // put back for the tests that follow.
    TextureManager::SetStreamingEnabled(false);
    HWTexture::SetUseSmallTextures(false);
}

TEST_F(ApplicationTest, TheUnthreadedRendererRunsTheSameGame) {
    root.Write("storage/Gloamreach/client.ini", "[MISC]\nuse_threaded_renderer = false\n");
    Application app;
    ASSERT_EQ(Initialize(app), 0);
    int frames = 0;
    while (app.MessagePump(1.0f / 30.0f) && frames < 100) ++frames;
    EXPECT_LT(frames, 100);
    app.Shutdown();
    ExpectInOrder({"Threaded Renderer: DISABLED", "cGame::StartPlaying", "the scripts quit", "Shutting down"});
}

TEST_F(ApplicationTest, SubmitDataFilesEndsStartUpWithOneAndNoGame) {
    Application app;
    // The upload mode ends start-up with 1 whether or not the upload works, so the result alone
    // doesn't tell; the log does. It ends before the file system is mounted and a game is made,
    // and Shutdown() must cope with having no game.
    EXPECT_EQ(Initialize(app, {"-submit_data_files"}), 1);
    EXPECT_EQ(app.GetGame(), nullptr);
    app.Shutdown();
    ExpectInOrder({"Starting Up", "Uploading data files...", "There was a problem uploading your data files."});
    for (const std::string& line : LogLines()) EXPECT_EQ(line.find("Mounting file system"), std::string::npos) << line;
}

TEST_F(ApplicationTest, SubmitDataFilesUploadsWhereTheWebServiceSettingsSayAndStillEndsWithOne) {
    testsupport::FakeWebService service;
    ASSERT_TRUE(service.Start());
    // A single reply for the report's path: status 200 with a body whose UserCode must turn up in
    // the log.
    service.Script(R"({"paths": {"/bugreport": [{"status": 200, "body": "{\"UserCode\": \"DUSK-42\"}"}]}})");
    const std::string settings = root.Write("web.ini", "[WEB_SERVICES]\nbug_report_url = " + service.Base("localhost") +
                                                           "/bugreport\nca_file = " + service.CaFile() + "\n");
    // A copy of the process's settings, since start-up overwrites them from the file named by the
    // variable. The variable is removed right after Initialize() and the copy is put back after
    // Shutdown(), so later tests don't send anything to this service.
    const WebServiceSettings saved = GetWebServiceSettings();
    ASSERT_EQ(::setenv(kWebServicesSettingsVariable, settings.c_str(), 1), 0);
    Application app;
    EXPECT_EQ(Initialize(app, {"-submit_data_files"}), 1);
    ::unsetenv(kWebServicesSettingsVariable);
    EXPECT_EQ(app.GetGame(), nullptr);
    app.Shutdown();
    GetWebServiceSettings() = saved;
    ExpectInOrder({"Uploading data files...", "Data files uploaded. Code: DUSK-42"});
    ASSERT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(service.Requests()[0].path, "/bugreport");
}

TEST_F(ApplicationTest, AMainScriptThatDoesNotLoadFailsStartUp) {
    // The script is compiled only when the game starts playing, so this start-up fails late, with
    // much already set up. Shutdown() is still called to take that down.
    root.Write("data/scripts/main.lua", "this is not lua");
    Application app;
    EXPECT_EQ(Initialize(app), 1);
    app.Shutdown();
    ExpectInOrder(
        {"cGame::StartPlaying", "Failed mSimulation->Reset()", "Error during game initialization!", "Shutting down"});
}

// Another game holds the storage folder: this one says so on its console and ends before it
// touches a file there, so the other game's live logs stay where they are.
TEST_F(ApplicationTest, AGameWhoseStorageFolderIsInUseEndsAndLeavesTheFolderAsItIs) {
    root.Write("storage/Gloamreach/client_log.txt", "[00:00:01]: the other game's line\n");
    root.Write("storage/Gloamreach/client_chat_log.txt", "[00:00:01]: the other game's chat\n");
    root.Write("storage/Gloamreach/client_log.previous.txt", "[00:00:01]: the session before\n");
    // Taken before the lock, so the comparison at the end covers what holding the lock does to the
    // folder as well as what the refused game does.
    const std::map<std::string, std::string> before = StorageFiles();
    StorageFolderLock otherGame;
    ASSERT_EQ(otherGame.Take(Storage("")), StorageFolderLock::Result::kHeld);

    Application app;
    ::testing::internal::CaptureStdout();
    // The refused game may not write to the log in the folder, so its message can be read only
    // from the standard output.
    const int result = Initialize(app);
    app.Shutdown();
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(app.GetGame(), nullptr);
    EXPECT_NE(console.find("is in use by another game: this one ends without touching its files"), std::string::npos)
        << console;
    EXPECT_EQ(StorageFiles(), before);

    // Once the other game is gone the folder is this one's.
    otherGame.Release();
    // With the lock released the same start works, and only now are the logs turned over: the
    // other game's log becomes the previous one and replaces "the session before".
    Application next;
    ASSERT_EQ(Initialize(next), 0);
    next.Shutdown();
    EXPECT_EQ(testsupport::ReadFile(Storage("client_log.previous.txt")), "[00:00:01]: the other game's line\n");
    EXPECT_EQ(testsupport::ReadFile(Storage("client_chat_log.previous.txt")), "[00:00:01]: the other game's chat\n");
}

// The last game on the folder is ending (its window closed, or it was sent a stop) and lets go a
// moment later: this one says that it waits, touches nothing meanwhile, and then starts.
TEST_F(ApplicationTest, AGameStartedWhileTheLastOneEndsWaitsForItAndStarts) {
    root.Write("storage/Gloamreach/client_log.txt", "[00:00:01]: the other game's line\n");
    const std::map<std::string, std::string> before = StorageFiles();
    StorageFolderLock otherGame;
    ASSERT_EQ(otherGame.Take(Storage("")), StorageFolderLock::Result::kHeld);
    // The mark is all that differs from a folder in use: the newcomer now waits instead of giving
    // up.
    otherGame.MarkEnding();
    std::map<std::string, std::string> whileItEnds;
    // Initialize() blocks in this thread until the folder is free, so the release has to come from
    // another one. It comes after 1.5 s, well inside the 15 s limit. The files are read just
    // before it, because the waiting game may write as soon as the lock is gone.
    std::thread ending([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        whileItEnds = StorageFiles();
        otherGame.Release();
    });

    Application app;
    ::testing::internal::CaptureStdout();
    const int result = Initialize(app);
    const std::string console = ::testing::internal::GetCapturedStdout();
    // Joined before whileItEnds is read, as the other thread writes it.
    ending.join();
    EXPECT_EQ(result, 0) << console;
    EXPECT_NE(app.GetGame(), nullptr);
    app.Shutdown();
    EXPECT_NE(console.find("is held by a game that is ending: this one waits for it to end (at most 15 s)"),
              std::string::npos)
        << console;
    EXPECT_EQ(whileItEnds, before);
    ExpectInOrder({"Starting Up", "for the game that was ending to let go of the storage folder", "Shutting down"});
    EXPECT_EQ(testsupport::ReadFile(Storage("client_log.previous.txt")), "[00:00:01]: the other game's line\n");
}

// A stop signal marks the game as ending at once, while it keeps its folder until it is gone; a
// game that runs on is marked running.
TEST_F(ApplicationTest, AStopSignalMarksTheGameEndingAndItKeepsItsFolder) {
    Application app;
    ASSERT_EQ(Initialize(app), 0);
    // One object makes all the attempts below: a refused Take() leaves it free to try again, and
    // its answer changes from in use to ending to held as the game stops.
    StorageFolderLock newcomer;
    EXPECT_EQ(newcomer.Take(Storage("")), StorageFolderLock::Result::kInUse);
    SetConsoleControlState(kConsoleRunning);
    InstallConsoleControlHandler();
    // The handler must be installed by now, or the signal would end the test process. raise()
    // returns only after the handler has run, so its effect can be checked straight away.
    ASSERT_EQ(::raise(SIGTERM), 0);
    RemoveConsoleControlHandler();
    EXPECT_EQ(GetConsoleControlState(), kConsoleStopRequested);
    // Puts the process's state back for later tests. This doesn't undo the mark on the folder,
    // which still reads as ending on the next line.
    SetConsoleControlState(kConsoleRunning);
    EXPECT_EQ(newcomer.Take(Storage("")), StorageFolderLock::Result::kEnding);
    app.Shutdown();
    // Shutdown() is what lets the folder go: the application object still exists here.
    EXPECT_EQ(newcomer.Take(Storage("")), StorageFolderLock::Result::kHeld);
}

}  // namespace
