// A cluster the client hosts: the settings files written from the scripts' table, the two
// children's command lines, and their supervision through named signals with tools/signal_child
// standing in for the dedicated server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <lua.hpp>
#include <regex>
#include <string>
#include <vector>

#include "../network_fixture.h"
#include "networklib/manager/networkmanager.h"
#include "platform/store/localugc.h"
#include "platform/store/storeworld.h"
#include "simlib/commandlineoptions.h"
#include "support/flavour_scope.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "systemlib/childprocess.h"
#include "systemlib/inifile.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/modworkshop.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/steammodworkshop.h"
#include "systemlib/storeplatform.h"
#include "systemlib/storeugc.h"

namespace {

using testsupport::ReadFile;

// Longest wait for one condition on the children. They are separate processes, so the tests poll
// for a state rather than sleep for a fixed time.
constexpr auto kBound = std::chrono::seconds(20);

// The client's ini set with the given client.ini text.
class ClientSettings {
public:
    // An empty text still loads a client document with no keys, which is a different state from
    // the server fixture's set, where no client document is loaded.
    explicit ClientSettings(const std::string& client) {
        mInis.GetRegistry().Load(IniFileSet::kClient, mDir.Write("client.ini", client).c_str());
        SetIniFileSet(&mInis);
    }
    // The global pointer is cleared in the body, which runs before mInis is destroyed, so nobody
    // can reach a dead set through it.
    ~ClientSettings() { SetIniFileSet(nullptr); }

private:
    testsupport::TempDir mDir;
    IniFileSet mInis;
};

// A Lua state holding the arguments of one StartDedicatedServers call on its stack.
class ScriptCall {
public:
    // The chunk returns the values, so they lie on the stack from index 1 in order, as a C
    // function finds its arguments: "3, true, {...}, true, false" leaves five. No Lua library is
    // opened, so the text can use literals and tables but no library functions.
    explicit ScriptCall(const std::string& arguments) : L(luaL_newstate()) {
        EXPECT_EQ(luaL_dostring(L, ("return " + arguments).c_str()), 0) << lua_tostring(L, -1);
    }
    ~ScriptCall() { lua_close(L); }
    // Tables and strings seen through this state die with it, so the manager must have copied what
    // it needs by the time the object goes.
    lua_State* L;
};

// Fixed answers in which slot 100001 is the one cloud cluster. The manager reaches it through a
// global pointer, so a test must take it out again before the object ends.
class CloudSlots : public CloudSaveService {
public:
    bool IsCloudCluster(int32_t cluster) override { return cluster == 100001; }
    // The folder is relative to the user storage path: the cloud test reads the result under user
    // + "CloudSaves/Kx7", and expects this same text as the cluster's cloud id.
    std::string GetClusterFolder(int32_t cluster) override { return IsCloudCluster(cluster) ? "CloudSaves/Kx7" : ""; }
    std::string AddCluster(int32_t, const std::string& folderName) override { return "CloudSaves/" + folderName; }
    std::string GetCloudSavesRoot() override { return "CloudSaves/"; }
    void CreateCloudSavesFolder() override {}
    int32_t GetNextFreeCloudSlot() override { return 100002; }
    bool HasSlotForCloudId(const std::string&) override { return false; }
    int32_t GetSlotForCloudId(const std::string&) override { return -1; }
    void RegisterCloudIdForSlot(int32_t, const std::string&) override {}
    std::string GetCloudIdForDuplicatedSlot(int32_t) override { return "New"; }
    void AddCloudClusterFolderNames(std::vector<std::string>&) override {}
};

// Gives each test a storage folder and a manager. The manager is a member, so it is built with the
// fixture object, before SetUp runs; anything its constructor depends on must be in place earlier
// still.
class ClusterFiles : public nettest::NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        PersistentStorage::CreateUserFolders();
        user = PersistentStorage::GetUserStoragePath();
        // Tests append names such as "Cluster_3" directly, so the path must end in a slash. It
        // must not be empty either, since back() is called on it.
        if (user.back() != '/') user += '/';
    }
    // Only writes the files: unlike StartHosting, it makes no server and starts no child. The Lua
    // state is closed on return.
    bool Write(const std::string& arguments) {
        ScriptCall call(arguments);
        return net.WriteClusterFiles(call.L);
    }

    testsupport::LogCapture log;
    cNetworkManager net{nettest::HostOnFreePort()};
    std::string user;
};

// Shows which source wins for each key. The table asks for console_enabled false, nine snapshots
// and its own cluster_key, and none of the three survives: the fixed values replace the first and
// last, and max_snapshots comes from the client's ini or is dropped. Only cluster_name passes
// through from the table.
TEST_F(ClusterFiles, ClusterIniKeepsTheFixedKeysAndTheClientsOwn) {
    const std::string table =
        "{mods_config = 'return {}', world1gen = 'surface', world2gen = 'caves', friends_only = false,"
        " settings = {MISC = {console_enabled = 'false', max_snapshots = 9}, SHARD = {cluster_key = 'mine'},"
        " NETWORK = {cluster_name = 'Fjord'}}}";
    struct Case {
        const char* name;
        const char* client;
        const char* existing;  // cluster.ini before, or null
        bool sharded;
        const char* expected;  // with "<ID>" for a new cluster_cloud_id
    };
    // Whole texts are compared, so the order of sections and keys counts as well. In the first
    // case the existing file's NETWORK section stays in front and its id 00AA is kept, but its
    // autosaver_enabled is gone; max_snapshots is the client's 6, not the table's 9.
    const Case cases[] = {
        {"sharded, existing id kept, client keys copied",
         "[MISC]\nmax_snapshots = 6\n[GAMEPLAY]\nvote_enabled = false\n",
         "[NETWORK]\ncluster_cloud_id = 00AA\nautosaver_enabled = true\n", true,
         "[NETWORK]\ncluster_cloud_id = 00AA\ncluster_name = Fjord\n\n\n"
         "[MISC]\nmax_snapshots = 6\nconsole_enabled = true\n\n\n"
         "[SHARD]\ncluster_key = plainGroove\nshard_enabled = true\nbind_ip = 127.0.0.1\n"
         "master_ip = 127.0.0.1\nmaster_port = 10888\n\n\n"
         "[GAMEPLAY]\npause_when_empty = true\nvote_enabled = false\n"},
        {"one world, no client keys: the table's max_snapshots removed, a new id", "", nullptr, false,
         "[MISC]\nconsole_enabled = true\n\n\n[SHARD]\ncluster_key = plainGroove\nshard_enabled = false\n"
         "bind_ip = 127.0.0.1\nmaster_ip = 127.0.0.1\nmaster_port = 10888\n\n\n"
         "[NETWORK]\ncluster_name = Fjord\ncluster_cloud_id = <ID>\n\n\n[GAMEPLAY]\npause_when_empty = true\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSettings settings(c.client);
        // Both cases use slot 3. Without this the second case would find the first one's
        // cluster.ini and take over its id, and the Caves folder would still be there.
        std::filesystem::remove_all(user + "Cluster_3");
        if (c.existing) {
            std::filesystem::create_directories(user + "Cluster_3");
            std::ofstream(user + "Cluster_3/cluster.ini") << c.existing;
        }
        // The fourth value is true here and server.ini is expected to hold encode_user_path; the
        // dedicated server's test passes false and expects no ACCOUNT section.
        ASSERT_TRUE(Write(std::string("3, ") + (c.sharded ? "true" : "false") + ", " + table + ", true, false"));
        std::string text = ReadFile(user + "Cluster_3/cluster.ini");
        std::smatch id;
        // A new id differs on each run, so its sixteen hex digits are swapped for a fixed mark
        // before comparing. The kept id 00AA is too short to match and so is compared as it
        // stands.
        if (std::regex_search(text, id, std::regex("cluster_cloud_id = ([0-9A-F]{16})\n")))
            text.replace(id.position(1), id.length(1), "<ID>");
        EXPECT_EQ(text, c.expected);

        // The generator texts and the mod settings go into the files unchanged, with world1gen for
        // Master and world2gen for Caves.
        EXPECT_EQ(ReadFile(user + "Cluster_3/Master/leveldataoverride.lua"), "surface");
        EXPECT_EQ(ReadFile(user + "Cluster_3/Master/modoverrides.lua"), "return {}");
        EXPECT_EQ(ReadFile(user + "Cluster_3/Master/server.ini"),
                  "[NETWORK]\nserver_port = 10999\n\n\n[SHARD]\nis_master = true\n\n\n[ACCOUNT]\nencode_user_path = true\n");
        EXPECT_EQ(std::filesystem::exists(user + "Cluster_3/Caves"), c.sharded);
        // Only a world hosted here gets its save folder prepared.
        EXPECT_EQ(std::filesystem::is_directory(user + "Cluster_3/Master/save/session"), !c.sharded);
        // Both shards run on one machine, so the second needs ports of its own: 10998 beside the
        // master's 10999, and a separate pair for Steam. It also carries a name, which the
        // master's file does not.
        if (c.sharded) {
            EXPECT_EQ(ReadFile(user + "Cluster_3/Caves/leveldataoverride.lua"), "caves");
            EXPECT_EQ(ReadFile(user + "Cluster_3/Caves/server.ini"),
                      "[NETWORK]\nserver_port = 10998\n\n\n[SHARD]\nis_master = false\nname = Caves\n\n\n"
                      "[ACCOUNT]\nencode_user_path = true\n\n\n"
                      "[STEAM]\nmaster_server_port = 27017\nauthentication_port = 8767\n");
        }
    }
}

// Each part uses its own slot, so files left by one cannot help or hinder the next. The log is
// shared by all of them, but the messages looked for contain the slot's path.
TEST_F(ClusterFiles, CloudAndZippedShardsAndWriteFailures) {
    ClientSettings settings("");
    const std::string table = "{mods_config = 'm', world1gen = 'w1', world2gen = 'w2', settings = {}}";

    // A zipped default: each shard becomes an archive with its save folder and files.
    ASSERT_TRUE(Write("4, true, " + table + ", false, false, false, true"));
    for (const char* shard : {"Master", "Caves"}) {
        SCOPED_TRACE(shard);
        const std::vector<std::string> names = testzip::ArchiveNames(user + "Cluster_4/" + shard + ".zip");
        // "save/" with its slash is an entry for the folder itself; an archive can record an empty
        // folder only through such an entry.
        for (const char* name : {"save/", "leveldataoverride.lua", "modoverrides.lua", "server.ini"})
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        // The archive takes the place of the shard's folder, so finding both would mean that the
        // unpacked files were left behind.
        EXPECT_FALSE(std::filesystem::exists(user + "Cluster_4/" + shard));
    }

    // A cloud cluster: its folder and its folder name as cloud id.
    {
        CloudSlots cloud;
        SetCloudSaveService(&cloud);
        std::filesystem::create_directories(user + "CloudSaves");
        // EXPECT and not ASSERT: a failed ASSERT would return here and leave the global service
        // pointing at the destroyed cloud object.
        EXPECT_TRUE(Write("100001, false, " + table + ", false, true, true"));
        SetCloudSaveService(nullptr);
    }
    EXPECT_NE(ReadFile(user + "CloudSaves/Kx7/cluster.ini").find("cluster_cloud_id = CloudSaves/Kx7\n"),
              std::string::npos);

    // cluster.ini that cannot be written: the line and false, no shard files.
    std::filesystem::create_directories(user + "Cluster_5/cluster.ini");
    // A folder stands where the file should go, so opening it for writing fails whatever rights
    // the user has.
    EXPECT_FALSE(Write("5, true, " + table + ", false, false"));
    EXPECT_TRUE(log.Contains("Failed to write: " + user + "Cluster_5/cluster.ini"));
    // The cluster's own file comes before the shards' files, so a failure there leaves no
    // half-written shard to be started later.
    EXPECT_FALSE(std::filesystem::exists(user + "Cluster_5/Master/server.ini"));

    // A cluster folder that cannot be made.
    std::ofstream(user + "Cluster_6") << "a file";
    // A plain file already has the folder's name, so the folder cannot be created.
    EXPECT_FALSE(Write("6, true, " + table + ", false, false"));
    EXPECT_TRUE(log.Contains("Failed to create directory: " + user + "Cluster_6"));
}

// With false as the second value the client itself becomes the server. Saves are redirected into
// the Master shard's folder, the cluster counts as running, and there is no child process to have
// a record of.
TEST_F(ClusterFiles, OneWorldIsHostedHereFromItsSaveFolder) {
    ClientSettings settings("");
    ScriptCall call("7, false, {mods_config = '', world1gen = '', world2gen = '',"
                    " settings = {NETWORK = {offline_cluster = 'true'}}}, false, false");
    ASSERT_TRUE(net.StartHosting(call.L));
    EXPECT_TRUE(net.IsServer());
    EXPECT_EQ(PersistentStorage::GetSavePathOverride(), user + "Cluster_7/Master/save/");
    EXPECT_EQ(net.GetRunningClusterName(), "Cluster_7");
    EXPECT_EQ(net.GetMasterProcess(), nullptr);
    // Hosting ends here, while the settings and the Lua state still exist; both are destroyed at
    // the end of the test, before the fixture's manager.
    net.ShutdownNetwork(false);
}

// --- The same call on a dedicated server -----------------------------------------------------------

struct ServerFlavour {
    // Sits in a base class because bases are constructed in the order they are listed: this one
    // comes before ClusterFiles and its manager, whereas a member of the derived fixture would be
    // set too late.
    testsupport::FlavourScope flavour{ProcessFlavour::DedicatedServer};
};

// The flavour is set before the fixture makes its manager.
class ServerClusterFiles : private ServerFlavour, public ClusterFiles {
protected:
    void SetUp() override {
        ClusterFiles::SetUp();
        // No document is loaded into this set, so there are no client keys to copy into
        // cluster.ini.
        SetIniFileSet(&inis);
    }
    void TearDown() override {
        // A derived class's members are destroyed before its bases, so inis goes before the
        // manager in ClusterFiles; the global pointer has to be cleared first.
        SetIniFileSet(nullptr);
        ClusterFiles::TearDown();
    }
    // Goes through StartHosting, so the process flavour decides what follows the writing. False
    // can therefore mean that a file failed or that a cluster was refused after its files were
    // written.
    bool Start(const std::string& arguments) {
        ScriptCall call(arguments);
        return net.StartHosting(call.L);
    }
    IniFileSet inis;  // the server's: no client document
};

// The server writes cluster.ini as the client does, and the worlds' files, but prepares no save
// folder for a world of its own; a request for a cluster writes the files and starts nothing.
TEST_F(ServerClusterFiles, TheFilesAreTheClientsAndAClusterIsRefused) {
    // The same table as in the client's test, so the two expected texts can be held side by side.
    const std::string table =
        "{mods_config = 'return {}', world1gen = 'surface', world2gen = 'caves', friends_only = false,"
        " settings = {MISC = {console_enabled = 'false', max_snapshots = 9}, SHARD = {cluster_key = 'mine'},"
        " NETWORK = {cluster_name = 'Fjord'}}}";
    for (bool sharded : {false, true}) {
        SCOPED_TRACE(sharded ? "with caves" : "one world");
        std::filesystem::remove_all(user + "Cluster_3");
        const std::string call = std::string("3, ") + (sharded ? "true" : "false") + ", " + table + ", false, false";
        // The cluster goes through Start because the refusal is what is tested. One world goes
        // through Write, since Start would host it and the checks below expect no server in either
        // pass.
        if (sharded)
            EXPECT_FALSE(Start(call));
        else
            ASSERT_TRUE(Write(call));
        std::string text = ReadFile(user + "Cluster_3/cluster.ini");
        std::smatch id;
        if (std::regex_search(text, id, std::regex("cluster_cloud_id = ([0-9A-F]{16})\n")))
            text.replace(id.position(1), id.length(1), "<ID>");
        // The text equals the client's when it has no keys of its own, and only shard_enabled
        // changes between the passes.
        EXPECT_EQ(text, std::string("[MISC]\nconsole_enabled = true\n\n\n[SHARD]\ncluster_key = plainGroove\n") +
                            "shard_enabled = " + (sharded ? "true" : "false") +
                            "\nbind_ip = 127.0.0.1\nmaster_ip = 127.0.0.1\nmaster_port = 10888\n\n\n"
                            "[NETWORK]\ncluster_name = Fjord\ncluster_cloud_id = <ID>\n\n\n"
                            "[GAMEPLAY]\npause_when_empty = true\n");
        EXPECT_EQ(ReadFile(user + "Cluster_3/Master/leveldataoverride.lua"), "surface");
        EXPECT_EQ(ReadFile(user + "Cluster_3/Master/server.ini"),
                  "[NETWORK]\nserver_port = 10999\n\n\n[SHARD]\nis_master = true\n");
        // The client prepares this folder when it hosts one world; here it must be missing in both
        // passes.
        EXPECT_FALSE(std::filesystem::exists(user + "Cluster_3/Master/save"));
        // The second world's files are written even though the cluster is then refused.
        EXPECT_EQ(std::filesystem::exists(user + "Cluster_3/Caves/server.ini"), sharded);
        EXPECT_FALSE(net.IsServer());
        EXPECT_EQ(net.GetMasterProcess(), nullptr);
        EXPECT_EQ(net.GetRunningClusterName(), "");
    }
    EXPECT_TRUE(log.Contains("[Warning] A dedicated server hosts one world; no cluster is started."));

    // cluster.ini that cannot be written, a cluster folder that cannot be made: the line and false.
    std::filesystem::create_directories(user + "Cluster_5/cluster.ini");
    // Asks for one world, so the false comes from the failed file and not from the refusal of
    // clusters.
    EXPECT_FALSE(Start("5, false, " + table + ", false, false"));
    EXPECT_TRUE(log.Contains("Failed to write: " + user + "Cluster_5/cluster.ini"));
    std::ofstream(user + "Cluster_6") << "a file";
    EXPECT_FALSE(Start("6, false, " + table + ", false, false"));
    EXPECT_TRUE(log.Contains("Failed to create directory: " + user + "Cluster_6"));
    EXPECT_FALSE(net.IsServer());
}

// The counterpart of the client's test with the same arguments: the process becomes the server,
// but the save path is not overridden and no cluster name is recorded, although cluster.ini is
// written.
TEST_F(ServerClusterFiles, OneWorldIsHostedWithTheServersOwnSavePath) {
    ASSERT_TRUE(
        Start("7, false, {mods_config = '', world1gen = '', world2gen = '',"
              " settings = {NETWORK = {offline_cluster = 'true'}}}, false, false"));
    EXPECT_TRUE(net.IsServer());
    EXPECT_EQ(PersistentStorage::GetSavePathOverride(), "");
    EXPECT_EQ(net.GetRunningClusterName(), "");
    EXPECT_TRUE(std::filesystem::exists(user + "Cluster_7/cluster.ini"));
    net.ShutdownNetwork(false);
}

// --- The children -------------------------------------------------------------------------------

// The process's signal manager, as the client's main loop has it.
class Signals {
public:
    // The manager is installed globally and enabled. ChildServers declares this object before its
    // cNetworkManager, so the signals exist for the whole life of the code that listens to them.
    Signals() {
        SetIPCManager(&ipc);
        ipc.SetEnabled(true);
    }
    ~Signals() { SetIPCManager(nullptr); }
    // Lets a test play a child's part by sending a signal under the child's full name, prefix
    // included. PollUntil then runs the polling that picks it up.
    void Raise(const std::string& name) { ipc.SendSignal(ipc.GetSignal(name)); }
    IPCManager ipc;
};

// Starts real processes. The network manager is declared last and so is destroyed first, while the
// log, the scratch folder and the signals it works with still exist.
class ChildServers : public nettest::NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        // By default the children are signal_child itself, which reports its own progress. Tests
        // that want to decide the signals or the ending call UseChild afterwards to replace it.
        net.SetDedicatedServerProgram(GLR_SIGNAL_CHILD_PATH, scratch.Path());
    }
    void TearDown() override {
        // Runs after a failed ASSERT too, so no child outlives its test or keeps using the scratch
        // folder once that is removed.
        net.StopDedicatedServers();
        NetworkTest::TearDown();
    }
    // A program that runs signal_child with the extra options after the manager's.
    void UseChild(const std::string& extra) {
        // exec replaces the shell with the child, so the process id the manager holds is the
        // child's own and a kill reaches it. "$@" in quotes keeps empty arguments, such as the one
        // after -token; without quotes they would vanish and shift the rest.
        const std::string script = scratch.Write("child.sh", std::string("#!/bin/sh\nexec '") + GLR_SIGNAL_CHILD_PATH +
                                                                 "' \"$@\" " + extra + "\n");
        // The script is written as an ordinary file and needs the execute bit before it can be
        // started.
        chmod(script.c_str(), 0755);
        net.SetDedicatedServerProgram(script, scratch.Path());
    }
    // Each round does the main loop's work before asking the question: it polls the signals, then
    // looks whether either child has ended. Both are needed, since a killed child sends no signal.
    // A record may be null when only one world is started. False means the time ran out.
    bool PollUntil(const std::function<bool()>& done) {
        return testsupport::WaitUntil(
            [&] {
                signals.ipc.Poll();
                if (net.GetMasterProcess()) net.GetMasterProcess()->CheckTerminated();
                if (net.GetSecondProcess()) net.GetSecondProcess()->CheckTerminated();
                return done();
            },
            kBound);
    }

    testsupport::LogCapture log;
    testsupport::TempDir scratch;
    Signals signals;
    cNetworkManager net{nettest::HostOnFreePort()};
};

// Compares whole lists taken from the records, so a missing, extra or moved option fails, and the
// child's own reading of them plays no part.
TEST_F(ChildServers, ArgumentListsInTheirOrder) {
    CommandLineOptions& options = GetCommandLineOptions();
    // The options are global to the process, so they are copied here and put back at the end for
    // the tests that follow.
    const CommandLineOptions saved = options;
    options.backupLogCount = 7;
    options.backupLogPeriod = 90;
    UseChild("-signals ''");
    const std::string pid = std::to_string(GetCurrentProcessID());
    const std::string root = PersistentStorage::GetRootSetting();
    const std::string conf = PersistentStorage::GetConfigurationFolder();
    for (bool friendsOnly : {false, true}) {
        SCOPED_TRACE(friendsOnly ? "friends only" : "open");
        // The second pass starts with the first pair still running; the start itself has to stop
        // them.
        ASSERT_TRUE(net.StartDedicatedServers(2, true, friendsOnly));
        std::vector<std::string> common = {"-monitor_parent_process", pid, "-persistent_storage_root", root,
                                           "-conf_dir", conf, "-cluster", "Cluster_2"};
        // The flag has a fixed place, after the cluster's name and before the owner's id, so it
        // cannot simply be appended to the finished list.
        if (friendsOnly) common.push_back("-fo");
        // An empty owner id is still passed as an empty argument; dropping it would make the next
        // option's name look like its value. The same holds for -token.
        common.insert(common.end(), {"-ownernetid", "", "-backup_log_count", "7", "-backup_log_period", "90"});
        // The second child's names do not follow one pattern: its shard is Caves and its log
        // prefix caves, but its signals begin with GLR_Secondary.
        for (bool master : {true, false}) {
            std::vector<std::string> expected = common;
            expected.insert(expected.end(), {"-shard", master ? "Master" : "Caves", "-secondary_log_prefix",
                                             master ? "master" : "caves", "-sigprefix",
                                             master ? "GLR_Master" : "GLR_Secondary", "-token", ""});
            cDedicatedServerProcess* record = master ? net.GetMasterProcess() : net.GetSecondProcess();
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->GetArguments(), expected);
        }
        EXPECT_EQ(net.GetRunningClusterName(), "Cluster_2");
        // This test sets up no workshop, so neither list contains -ugc_directory and the log says
        // why.
        EXPECT_TRUE(log.Contains("SteamUGC returned NULL"));
    }
    // A clean stop returns true and clears the running cluster's name, unlike the stop of a child
    // that had to be forced.
    ASSERT_TRUE(net.StopDedicatedServers());
    EXPECT_EQ(net.GetRunningClusterName(), "");
    options = saved;
}

// The children are told the folder the store keeps this client's workshop items in (not an
// item's own folder), so they find the items the client has installed.
TEST_F(ChildServers, TheChildrenAreGivenTheStoresWorkshopFolder) {
    UseChild("-signals ''");
    scratch.Write("sources/8/modmain.lua", "current 8");
    StoreWorld world;
    const std::string item = "[ITEM.8]\ntitle = Item 8\nmetadata = {\"ugc\": true}\ncontent = " + scratch.Sub("sources/8");
    ASSERT_TRUE(world.LoadText("[UGC]\nsubscriptions = 8\n" + item + "\n"));
    LocalStoreUGC ugc(&world, scratch.Sub("store"));
    // The item has to be installed before the children start, since their arguments are fixed at
    // the start.
    ASSERT_TRUE(ugc.DownloadItem(8, false));
    ugc.RunCallbacks();
    SetStoreUGC(&ugc);
    // The ASSERTs below can return early, so a destructor clears the global pointer. It is
    // declared after ugc and therefore runs before ugc is destroyed.
    struct Uninstall {
        ~Uninstall() { SetStoreUGC(nullptr); }
    } uninstall;
    ModWorkshopFacade workshop(std::make_unique<SteamModWorkshop>(&ugc));
    SetModWorkshop(&workshop);
    ASSERT_TRUE(net.StartDedicatedServers(2, true, false));
    for (cDedicatedServerProcess* record : {net.GetMasterProcess(), net.GetSecondProcess()}) {
        ASSERT_NE(record, nullptr);
        const std::vector<std::string>& arguments = record->GetArguments();
        const auto option = std::find(arguments.begin(), arguments.end(), "-ugc_directory");
        ASSERT_NE(option, arguments.end());
        // The option must have a value after it, or reading option + 1 would go past the end of
        // the list.
        ASSERT_NE(option + 1, arguments.end());
        EXPECT_EQ(*(option + 1), scratch.Sub("store"));
    }
    EXPECT_FALSE(log.Contains("SteamUGC returned NULL"));
    EXPECT_TRUE(net.StopDedicatedServers());
}

TEST_F(ChildServers, SignalsMoveTheStatusAndErrorsAreReported) {
    // The children are told to send nothing, so the only signals are those the test raises and the
    // order is certain.
    UseChild("-signals ''");
    ASSERT_TRUE(net.StartDedicatedServers(1, true, false));
    EXPECT_EQ(net.GetChildProcessStatus(), 0);
    // The scripts see the smaller of the two statuses.
    const struct {
        const char* signal;
        int master, second, reported;
    } steps[] = {
        {"GLR_Master_Starting", 1, 0, 0}, {"GLR_Secondary_Starting", 1, 1, 1}, {"GLR_Master_WorldGen", 2, 1, 1},
        {"GLR_Master_Ready", 3, 1, 1},    {"GLR_Secondary_Ready", 3, 3, 3},
    };
    // Starting, WorldGen and Ready set 1, 2 and 3. After GLR_Master_Ready the pair is 3 and 1, so
    // 1 is reported; only when the second is also ready does it become 3. The second goes from 1
    // straight to 3, so WorldGen may be skipped.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.signal);
        signals.Raise(step.signal);
        ASSERT_TRUE(PollUntil([&] {
            // Both statuses are waited for, so a signal credited to the wrong child fails the step
            // even when the smaller value happens to fit.
            return net.GetMasterProcess()->GetChildProcessStatus() == step.master &&
                   net.GetSecondProcess()->GetChildProcessStatus() == step.second;
        }));
        EXPECT_EQ(net.GetChildProcessStatus(), step.reported);
    }
    EXPECT_TRUE(log.Contains("[IPC] Received GLR_Master WorldGen signal !"));
    EXPECT_TRUE(log.Contains("[IPC] Received GLR_Secondary Ready signal !"));
    EXPECT_FALSE(net.GetChildProcessError());
    signals.Raise("GLR_Secondary_ErrPort");
    // The master is still fine here: an error from one child is enough for the pair to count as
    // failed.
    ASSERT_TRUE(PollUntil([&] { return net.GetChildProcessError(); }));
    EXPECT_TRUE(log.Contains("[IPC] Received error signal"));

    // A restart stops the old children first: their processes are gone.
    const pid_t oldMaster = static_cast<pid_t>(net.GetMasterProcess()->GetProcessID());
    ASSERT_TRUE(net.StartDedicatedServers(1, true, false));
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for would still be found, so ESRCH shows that it was also reaped.
    EXPECT_TRUE(kill(oldMaster, 0) != 0 && errno == ESRCH);
    // The new children begin with status 0 and no error; nothing carries over from the pair
    // before.
    EXPECT_EQ(net.GetChildProcessStatus(), 0);
    EXPECT_FALSE(net.GetChildProcessError());
}

TEST_F(ChildServers, TheRealChildReportsReadyAndAnEarlyEndIsAnError) {
    ASSERT_TRUE(net.StartDedicatedServers(1, true, false));
    // The smaller status is reported, so 3 means that both children are ready.
    ASSERT_TRUE(PollUntil([&] { return net.GetChildProcessStatus() == 3; }));
    EXPECT_TRUE(log.Contains("[IPC] Received GLR_Master Starting signal !"));
    // Its input is the null device, not ours.
    const std::string input =
        std::filesystem::read_symlink("/proc/" + std::to_string(net.GetMasterProcess()->GetProcessID()) + "/fd/0");
    // A child that shared our standard input could take what is typed for this process.
    EXPECT_EQ(input, "/dev/null");

    // SIGKILL cannot be caught, so the child has no chance to report; only the check for ended
    // processes in PollUntil can notice.
    kill(static_cast<pid_t>(net.GetSecondProcess()->GetProcessID()), SIGKILL);
    ASSERT_TRUE(PollUntil([&] { return net.GetChildProcessError(); }));
    EXPECT_TRUE(log.Contains("[Error] Dedicated server process terminated prematurely."));
    EXPECT_EQ(net.GetSecondProcess()->GetChildProcessStatus(), 3);  // the status keeps its last value

    ASSERT_TRUE(net.StopDedicatedServers());
    EXPECT_EQ(net.GetMasterProcess(), nullptr);
    EXPECT_EQ(log.Count("terminated prematurely"), 1u);  // a stop is no early end
}

// A manager whose secondary child cannot be started.
class SecondaryFails : public cNetworkManager {
public:
    using cNetworkManager::cNetworkManager;
    // The manager makes its child records through this virtual call, so the override can give one
    // of them a program that does not exist and leave the other as it was.
    std::unique_ptr<cDedicatedServerProcess> MakeDedicatedServerProcess(const std::string& program,
                                                                        std::vector<std::string> arguments,
                                                                        const char* prefix,
                                                                        const std::string& folder) override {
        // The prefix tells the two children apart. Wrapping it in std::string compares the text
        // and not the addresses.
        const bool secondary = std::string(prefix) == kSecondarySignalPrefix;
        return cNetworkManager::MakeDedicatedServerProcess(secondary ? folder + "/missing" : program,
                                                           std::move(arguments), prefix, folder);
    }
};

TEST_F(ChildServers, AFailedStartKeepsTheRecordAndAFailedSecondaryStopsTheMaster) {
    SecondaryFails failing(nettest::HostOnFreePort());
    failing.SetDedicatedServerProgram(GLR_SIGNAL_CHILD_PATH, scratch.Path());
    // The master is started first and runs when the secondary fails, so the manager has to stop it
    // again before it returns false.
    EXPECT_FALSE(failing.StartDedicatedServers(1, true, false));
    cDedicatedServerProcess* master = failing.GetMasterProcess();
    ASSERT_NE(master, nullptr);  // TheNet:GetIsHosting holds on to it
    EXPECT_FALSE(master->IsRunning());
    EXPECT_EQ(master->GetChildProcessStatus(), 0);
    // Being stopped for the other's sake is not counted as the master's error; the manager's error
    // below comes from the secondary alone.
    EXPECT_FALSE(master->HasError());
    EXPECT_TRUE(failing.GetSecondProcess()->HasError());
    EXPECT_TRUE(failing.GetChildProcessError());
    EXPECT_TRUE(log.Contains("[Error] Dedicated server process failed to start."));

    // No program at all: the master fails and the secondary is never tried.
    log.Clear();
    net.SetDedicatedServerProgram(scratch.Path() + "/missing", scratch.Path());
    EXPECT_FALSE(net.StartDedicatedServers(1, true, false));
    EXPECT_TRUE(net.GetMasterProcess()->HasError());
    EXPECT_FALSE(net.GetSecondProcess()->HasError());
    // The log was cleared after the first half, so one line means one attempt; trying the
    // secondary as well would have given two.
    EXPECT_EQ(log.Count("failed to start"), 1u);
}

TEST_F(ChildServers, AChildThatIgnoresKillIsEndedAfterTheLimit) {
    UseChild("-ignore_kill");
    // Shortened so that the test need not sit through the normal limit, which this child is
    // certain to reach.
    net.SetDedicatedServerStopLimit(std::chrono::milliseconds(300));
    ASSERT_TRUE(net.StartDedicatedServers(1, false, false));
    // The child must be up before the stop is asked for, or it might end in the ordinary way. With
    // one world the status is the master's alone.
    ASSERT_TRUE(PollUntil([&] { return net.GetChildProcessStatus() == 3; }));
    const pid_t pid = static_cast<pid_t>(net.GetMasterProcess()->GetProcessID());
    // False says that the child had to be forced, not that it is still there: the next check finds
    // the process gone.
    EXPECT_FALSE(net.StopDedicatedServers());
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH);
    EXPECT_EQ(net.GetMasterProcess(), nullptr);
    EXPECT_EQ(net.GetRunningClusterName(), "Cluster_1");  // not a clean stop
    EXPECT_TRUE(log.Contains("did not shut down in time"));
}

}  // namespace
