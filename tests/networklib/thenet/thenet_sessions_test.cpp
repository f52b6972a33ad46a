// TheNet's session and snapshot methods as the scripts call them, on a server hosting on
// 127.0.0.1 with a plain cluster folder as its save path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "networklib/manager/networkmanager.h"
#include "networklib/networkfiletransfer.h"
#include "networklib/saves/savelocation.h"
#include "networklib/saves/sessionsnapshots.h"
#include "networklib/saves/usersessionserializer.h"
#include "networklib/thenet/networkluaproxy.h"
#include "simlib/luahost.h"
#include "simlib/simulation.h"
#include "support/disk_faults.h"
#include "support/file_layer_fixture.h"
#include "support/lua_prelude.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/zippedfolder.h"
#include "transport/bitstream.h"

namespace {

constexpr const char* kPrelude = kLuaCheckPrelude;
// Noise() gives 60,000 bytes that do not compress: a world too big for a disk that is nearly full.
constexpr const char* kNoise = R"lua(
    function Noise()
        local x, noise = 1, {}
        for i = 1, 60000 do
            x = x * 16807 % 2147483647
            noise[i] = string.char(35 + x % 56)
        end
        return table.concat(noise)
    end
)lua";

class SessionSimulation : public Simulation {
public:
    using Simulation::Simulation;

protected:
    void RegisterScriptBindings() override { NetworkLuaProxy::Install(this); }
};

class TheNetSessionTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(Sub("storage"));
        PersistentStorage::CreateAgreementsFolders();
        PersistentStorage::CreateUserFolders();
        user = PersistentStorage::GetUserStoragePath();
        if (user.back() != '/') user += '/';
        // A cluster whose server keeps plain user folders.
        root.Write(RelativeToRoot(user + "Cluster_1/cluster.ini"), "[NETWORK]\ncluster_name = Test\n");
        root.Write(RelativeToRoot(user + "Cluster_1/Master/server.ini"), "[ACCOUNT]\nencode_user_path = false\n");
        root.Write(RelativeToRoot(user + "client.ini"), "[MISC]\nmax_snapshots = 6\n");
        inis.LoadAll();
        inis.LoadClusterIni();
        inis.LoadServerIni();
        SetIniFileSet(&inis);

        NetworkCommandLine commandLine;
        commandLine.port = 0;
        commandLine.bindAddress = "127.0.0.1";
        net = std::make_unique<cNetworkManager>(commandLine);
        cNetworkManager::SetInstance(net.get());
        WriteData("scripts/main.lua", kPrelude);
        sim = std::make_unique<SessionSimulation>(nullptr);
        ASSERT_TRUE(sim->Reset());
    }
    void TearDown() override {
        sim.reset();
        net.reset();
        SetIniFileSet(nullptr);
        PersistentStorage::ResetState();
        FileLayerTest::TearDown();
    }

    std::string RelativeToRoot(const std::string& path) const { return path.substr(root.Path().size() + 1); }

    // Hosts the world and begins the session "WORLD" in the cluster's master shard folder.
    void Host(int32_t role = cShardManager::kMaster) {
        ASSERT_TRUE(net->StartServer());
        save = user + "Cluster_1/Master/save/";
        std::filesystem::create_directories(save + "session");
        PersistentStorage::SetSavePathOverride(save);
        net->BeginSession("WORLD");
        net->GetShardManager().SetRole(static_cast<cShardManager::Role>(role));
    }

    // Runs a chunk; the empty text when it ran, else its error.
    std::string Run(const std::string& code) {
        lua_State* L = sim->GetLuaState();
        const int top = lua_gettop(L);
        std::string error;
        if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0)
            error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(error object)";
        lua_settop(L, top);
        return error;
    }

    void Put(const std::string& name, const std::string& content) { root.Write(RelativeToRoot(save + name), content); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(save + name); }
    std::string Read(const std::string& name) const { return testsupport::ReadFile(save + name); }
    // The text of a user-session record on disk.
    std::string RecordText(const std::string& name) const {
        const std::string bytes = Read(name);
        RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                               RakNet::BitStream::BytesToBits(bytes.size()));
        UserSessionData data;
        return UserSessionSerializer::Deserialize(in, data) ? data.text : "unreadable";
    }
    // Keeps the shard as its archive, with the session folder as its one entry below "save/".
    void ZipTheShard() {
        const std::string shard = user + "Cluster_1/Master";
        std::filesystem::remove_all(shard);
        testzip::WriteArchive(shard + ".zip", {{"save/", ""}, {"save/session/", ""}});
    }
    // Whether the shard's archive on disk holds the entry of the session "WORLD".
    bool Archived(const std::string& entry) const {
        const std::vector<std::string> names = testzip::ArchiveNames(user + "Cluster_1/Master.zip");
        return std::find(names.begin(), names.end(), "save/session/WORLD/" + entry) != names.end();
    }
    // The entry of a player's record at a snapshot.
    static std::string RecordEntry(const std::string& id, const char* snapshot) {
        return PlainUser(id).substr(1) + "/" + snapshot;
    }
    // The world snapshots of a session folder, ascending.
    std::vector<uint32_t> WorldSnapshots(const std::string& session) const {
        std::vector<uint32_t> out;
        for (uint32_t n = 1; n <= 12; ++n)
            if (Exists(SnapshotPath("session/" + session, n))) out.push_back(n);
        return out;
    }
    static std::string PlainUser(const std::string& id) {
        std::string path;
        cNetworkManager::AppendPlainUserPath(path, id);
        return path;
    }
    static std::string EncodedUser(const std::string& id) {
        std::string path;
        cNetworkManager::AppendEncodedUserPath(path, id);
        return path;
    }

    testsupport::AssertCounter asserts;
    IniFileSet inis;
    PersistentStorage storage;
    std::unique_ptr<cNetworkManager> net;
    std::unique_ptr<SessionSimulation> sim;
    std::string user;  // the user storage path, with its separator
    std::string save;  // the save path, with its separator
};

TEST_F(TheNetSessionTest, SavesTheWorldAndPlayersAndResumesAtTheNewestSnapshot) {
    Host();
    EXPECT_EQ(net->GetSnapshotCounter().GetCurrent(), 2u);  // a server starts writing at 2
    ASSERT_EQ(Run(R"lua(
        saved = {}
        eq(TheNet:GetWorldSessionFile("WORLD"), nil)
        eq(TheNet:GetCurrentSnapshot(), 2)
        for day = 1, 2 do
            eq(TheNet:SerializeWorldSession({ day = day }, "WORLD", nil, function(ok) saved[#saved + 1] = ok end,
                                            "day " .. day), true)
            for _, id in ipairs({ "QU_alice", "QU_bob", "../../evil" }) do
                eq(TheNet:SerializeUserSession(id, "return { day = " .. day .. " }", true, nil, ""), true)
            end
            TheNet:IncrementSnapshot()
        end
        eq(#saved, 2, "callbacks")
        eq(saved[1] and saved[2], true, "writes")
        eq(TheNet:GetCurrentSnapshot(), 4)
        TheNet:SetCurrentSnapshot(9) -- only a secondary takes its master's number
        eq(TheNet:GetCurrentSnapshot(), 4)
        eq(TheNet:GetWorldSessionFile("WORLD"), "session/WORLD/0000000003")
        eq(TheNet:GetCurrentSnapshot(), 3)
    )lua"),
              "");
    EXPECT_EQ(WorldSnapshots("WORLD"), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(Read("session/WORLD/0000000002.meta"), std::string("day 1\0", 6));
    EXPECT_NE(Read("session/WORLD/0000000003").find("return savedata"), std::string::npos);
    EXPECT_EQ(Read("session/WORLD/0000000003").back(), '\0');
    for (const char* id : {"QU_alice", "QU_bob"})
        EXPECT_EQ(RecordText("session/WORLD" + PlainUser(id) + "/0000000003"), "return { day = 2 }") << id;
    // An id that is not a plain name never becomes a path of its own.
    EXPECT_EQ(RecordText("session/WORLD" + EncodedUser("../../evil") + "/0000000002"), "return { day = 1 }");
    EXPECT_FALSE(std::filesystem::exists(user + "Cluster_1/evil_"));
}

// A full disk: the script hears of the failed save from its callback and from the answer alike
// (a script that advances its snapshot number on the answer must not skip the unwritten one), a
// player's record is answered as the failure it is, and the log says why each failed.
TEST_F(TheNetSessionTest, FailedSavesAreAnsweredAsFailuresWithTheirCause) {
    Host();
    testsupport::LogCapture log;
    {
        testdisk::FileSizeLimit limit(4096);
        ASSERT_EQ(Run(R"lua(
            saved = {}
            eq(TheNet:SerializeWorldSession({ filler = string.rep("x", 100000) }, "WORLD", nil,
                                            function(ok) saved[#saved + 1] = ok end, ""), false)
            eq(#saved, 1, "callbacks")
            eq(saved[1], false, "write")
            eq(TheNet:SerializeUserSession("QU_alice", string.rep("x", 100000), true, nil, ""), false, "record")
        )lua"),
                  "");
    }
    EXPECT_TRUE(log.Contains("[CRITICAL] Failed to save file: " + save + "session/WORLD" + PlainUser("QU_alice") +
                             "/0000000002 (" + std::strerror(EFBIG) + ")"));
    EXPECT_TRUE(log.Contains("[CRITICAL] Failed to save file: " + save + "session/WORLD/0000000002 (" +
                             std::strerror(EFBIG) + ")"));
    EXPECT_EQ(WorldSnapshots("WORLD"), std::vector<uint32_t>{});
}

// On a shard kept as its archive, a world save's snapshot and players' records wait in the archive,
// which is written once, when EndWorldSave ends the save: it answers whether the archive landed,
// and the snapshot's callback hears the same then. Each save is answered true when taken; a record
// outside a world save is written at once. When the archive cannot be written, EndWorldSave and
// the callback say so, the archive stays as it was, and the shutdown's count takes every save
// that was lost with it.
TEST_F(TheNetSessionTest, AZippedShardsWorldSaveIsWrittenOnceAndEndWorldSaveAnswersWhetherItLanded) {
    Host();
    ZipTheShard();
    const std::string archive = user + "Cluster_1/Master.zip";
    const std::string empty = testsupport::ReadFile(archive);
    ASSERT_EQ(Run(R"lua(
        saved = {}
        TheNet:StartWorldSave()
        eq(TheNet:SerializeWorldSession({ day = 1 }, "WORLD", nil, function(ok) saved[#saved + 1] = ok end, "day 1"),
           true)
        eq(TheNet:SerializeUserSession("QU_alice", "return {}", true, nil, ""), true, "taken")
        eq(#saved, 0, "told when the archive is written")
    )lua"),
              "");
    EXPECT_EQ(testsupport::ReadFile(archive), empty);  // not yet written, not even for the world
    ASSERT_EQ(Run(R"lua(
        eq(TheNet:EndWorldSave(), true, "landed")
        eq(#saved, 1, "callbacks") eq(saved[1], true, "write")
        TheNet:IncrementSnapshot()
    )lua"),
              "");
    for (const std::string& entry :
         {std::string("0000000002"), std::string("0000000002.meta"), RecordEntry("QU_alice", "0000000002")})
        EXPECT_TRUE(Archived(entry)) << entry;
    ASSERT_EQ(Run(R"lua(eq(TheNet:SerializeUserSession("QU_bob", "return {}", true, nil, ""), true, "alone"))lua"), "");
    EXPECT_TRUE(Archived(RecordEntry("QU_bob", "0000000003")));

    const std::string before = testsupport::ReadFile(archive);
    PersistentStorage::OpenSaveFailureCount();
    {
        testdisk::FileSizeLimit limit(before.size() + 2000);
        ASSERT_EQ(Run(kNoise), "");
        ASSERT_EQ(Run(R"lua(
            TheNet:StartWorldSave()
            eq(TheNet:SerializeWorldSession({ noise = Noise() }, "WORLD", nil,
                                            function(ok) saved[#saved + 1] = ok end, ""), true, "taken")
            eq(TheNet:SerializeUserSession("QU_carol", "return {}", true, nil, ""), true, "taken")
            eq(TheNet:EndWorldSave(), false, "not landed")
            eq(#saved, 2, "callbacks") eq(saved[2], false, "write")
        )lua"),
                  "");
    }
    PersistentStorage::CloseSaveFailureCount();
    EXPECT_EQ(PersistentStorage::GetSaveFailureCount(), 2u);  // the world and carol's record
    EXPECT_EQ(testsupport::ReadFile(archive), before);
}

// While a file of a zipped shard is being sent to a joining player, the file reader holds the
// archive from the file's first part to its last, and a world save waits for it: EndWorldSave
// answers nil. The snapshot's callback and EndWorldSave's own are each called once, when the
// reader lets go and the archive is written (told by the end of the next script call), with true,
// or with false when that write fails. A script that moves its counter when a save lands, and only
// past the snapshot that save wrote, counts each landed snapshot once: a second save made while
// the first waits writes the same snapshot again and moves nothing, and a failed one is written
// again by the next save.
TEST_F(TheNetSessionTest, AWorldSaveWaitingForAFileBeingSentIsToldOnceItLandsOrFails) {
    Host();
    const std::string archive = user + "Cluster_1/Master.zip";
    std::filesystem::remove_all(user + "Cluster_1/Master");
    const std::string sent(3000, 'w');
    testzip::WriteArchive(archive, {{"save/", ""}, {"save/session/", ""}, {"save/server_temp/server_save", sent}});
    VfsIncrementalReader reader;
    RakNet::FileListNodeContext context;
    std::vector<char> part(sent.size());
    // The file's first part: the reader holds the archive until it has read the last one.
    const auto sendFirstPart = [&] {
        ASSERT_EQ(reader.GetFilePart(save + "server_temp/server_save", 0, 1000, part.data(), context), 1000u);
    };
    const auto sendTheRest = [&] {
        ASSERT_EQ(reader.GetFilePart(save + "server_temp/server_save", 1000, 2000, part.data(), context), 2000u);
    };
    ASSERT_EQ(Run(R"lua(
        told = {}
        function Save(tag, data)
            TheNet:StartWorldSave()
            local snapshot = TheNet:GetCurrentSnapshot()
            local function tell(what) return function(ok) told[#told + 1] = tag .. " " .. what .. " " .. tostring(ok) end end
            TheNet:SerializeWorldSession(data or {}, "WORLD", nil, tell("world"), "")
            TheNet:SerializeUserSession("QU_alice", "return { tag = '" .. tag .. "' }", true, nil, "")
            local ended = tell("end")
            return TheNet:EndWorldSave(function(ok)
                ended(ok)
                if ok and TheNet:GetCurrentSnapshot() == snapshot then TheNet:IncrementSnapshot() end
            end)
        end
        function Tick() end
        function Told() local list = table.concat(told, ", ") told = {} return list end
    )lua"),
              "");
    lua_State* L = sim->GetLuaState();
    // A frame's script call, through which the engine runs the scripts.
    const auto tick = [&] {
        lua_getglobal(L, "Tick");
        ASSERT_TRUE(sim->CallLua(0, 0));
    };
    const auto told = [&] {
        lua_getglobal(L, "Told");
        EXPECT_TRUE(sim->CallLua(0, 1));
        std::string list = lua_tostring(L, -1);
        lua_pop(L, 1);
        return list;
    };

    const std::string empty = testsupport::ReadFile(archive);
    sendFirstPart();
    ASSERT_EQ(Run(R"lua(
        eq(Save("a", { day = 111 }), nil, "waits for the file being sent")
        eq(Save("b", { day = 222 }), nil, "a second save while the first waits")
        eq(TheNet:GetCurrentSnapshot(), 2)
    )lua"),
              "");
    tick();
    EXPECT_EQ(told(), "");
    EXPECT_EQ(testsupport::ReadFile(archive), empty);
    sendTheRest();
    EXPECT_EQ(std::string(part.data(), 2000), sent.substr(1000));
    EXPECT_TRUE(Archived("0000000002"));  // written as the reader let go
    tick();
    EXPECT_EQ(told(), "a world true, a end true, b world true, b end true");
    tick();
    EXPECT_EQ(told(), "");
    EXPECT_EQ(net->GetSnapshotCounter().GetCurrent(), 3u);
    ASSERT_EQ(Run(R"lua(eq(Save("c"), true, "nothing sent meanwhile"))lua"), "");
    EXPECT_EQ(told(), "c world true, c end true");
    EXPECT_EQ(net->GetSnapshotCounter().GetCurrent(), 4u);

    // The write the reader's release makes fails: the waiting save is lost.
    const std::string before = testsupport::ReadFile(archive);
    sendFirstPart();
    ASSERT_EQ(Run(kNoise), "");
    ASSERT_EQ(Run(R"lua(eq(Save("d", { noise = Noise() }), nil))lua"), "");
    {
        testdisk::FileSizeLimit limit(before.size() + 2000);
        sendTheRest();
    }
    tick();
    EXPECT_EQ(told(), "d world false, d end false");
    EXPECT_EQ(testsupport::ReadFile(archive), before);
    EXPECT_EQ(net->GetSnapshotCounter().GetCurrent(), 4u);
    ASSERT_EQ(Run(R"lua(eq(Save("e"), true))lua"), "");
    EXPECT_EQ(told(), "e world true, e end true");
    EXPECT_TRUE(Archived("0000000004"));
    EXPECT_EQ(net->GetSnapshotCounter().GetCurrent(), 5u);
    // The snapshot both waiting saves wrote holds the later one's world.
    std::vector<uint8_t> world;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, nullptr);
    ASSERT_NE(zip, nullptr);
    EXPECT_TRUE(ReadZipEntry(zip, "save/session/WORLD/0000000002", world));
    zip_discard(zip);
    const std::string text(world.begin(), world.end());
    EXPECT_NE(text.find("222"), std::string::npos) << text;
    EXPECT_EQ(text.find("111"), std::string::npos) << text;
}

// A script error between StartWorldSave and EndWorldSave ends the world save with the script
// call that began it: what waited for its end reaches the disk, its snapshot's callback hears so
// as that call ends, and a later record is written at once.
TEST_F(TheNetSessionTest, AWorldSaveEndsWithTheScriptCallThatBeganIt) {
    Host();
    ZipTheShard();
    testsupport::LogCapture log;
    ASSERT_EQ(Run(R"lua(
        function SaveAndBreak()
            TheNet:StartWorldSave()
            TheNet:SerializeWorldSession({ day = 1 }, "WORLD", nil, function(ok) told = ok end, "")
            answered = TheNet:SerializeUserSession("QU_alice", "return {}", true, nil, "")
            error("the save breaks")
        end
    )lua"),
              "");
    lua_State* L = sim->GetLuaState();
    lua_getglobal(L, "SaveAndBreak");
    EXPECT_FALSE(sim->CallLua(0, 0));  // "the save breaks"
    ResetLuaError();
    EXPECT_TRUE(Archived("0000000002"));
    EXPECT_TRUE(Archived(RecordEntry("QU_alice", "0000000002")));
    EXPECT_EQ(PersistentStorage::GetSharedArchiveHolds(), 0u);
    ASSERT_EQ(Run(R"lua(
        eq(answered, true, "taken")
        eq(told, true, "told as the call ended")
        eq(TheNet:EndWorldSave(), false, "too late: it ends nothing")
        eq(TheNet:SerializeUserSession("QU_bob", "return {}", true, nil, ""), true, "later")
    )lua"),
              "");
    EXPECT_TRUE(Archived(RecordEntry("QU_bob", "0000000002")));
    EXPECT_TRUE(log.Contains("[WARNING] 1 world save(s) not ended by the script call that began them"));
}

TEST_F(TheNetSessionTest, FindsUserSessionFiles) {
    Host();
    const std::string offline = net->GetPlatform().GetOfflineUserID();
    for (const std::string& name : std::vector<std::string>{
             "session/S/0000000003", "session/S/0000000005", "session/S/0000000007.meta",
             "session/S" + PlainUser(offline) + "/0000000001", "session/S" + PlainUser(offline) + "/0000000004",
             "session/S" + PlainUser(offline) + "/0000000006", "session/S" + PlainUser("QU_carol") + "/0000000006"})
        Put(name, "x");
    ASSERT_EQ(Run(R"lua(
        -- The record that goes with the world's newest snapshot, 5.
        eq(TheNet:GetUserSessionFile("S", nil, false, false), "session/S)lua" +
                  PlainUser(offline) + R"lua(/0000000004")
        eq(TheNet:GetUserSessionFile("S", nil, false, true), nil, "no encoded folder")
        eq(TheNet:GetUserSessionFile("S", "QU_carol"), "session/S/QU_carol_/0000000006")
        eq(TheNet:GetUserSessionFile("S", "QU_dave"), nil)
        eq(TheNet:GetUserSessionFile("empty", nil, false, false), nil)
        eq(TheNet:EncodeUserPath(""), "/")
    )lua"),
              "");
}

TEST_F(TheNetSessionTest, ReadsBackSavedDeletedAndDamagedUserSessions) {
    Host();
    Put("session/WORLD/QU_erin_/0000000002", std::string("\x03\x00\x09", 3) + "abc");  // cut short
    ASSERT_EQ(Run(R"lua(
        local function read(path)
            local results = {}
            TheNet:DeserializeUserSession(path, function(ok, text) results = { ok, text } end)
            return results[1], results[2]
        end
        eq(TheNet:SerializeUserSession("QU_alice", "return { hp = 10 }", true, nil, ""), true)
        local ok, text = read(TheNet:GetUserSessionFile("WORLD", "QU_alice"))
        eq(ok, true) eq(text, "return { hp = 10 }")
        TheNet:IncrementSnapshot()
        TheNet:DeleteUserSession("QU_alice")
        ok, text = read(TheNet:GetUserSessionFile("WORLD", "QU_alice"))
        eq(ok, true) eq(text, "")
        ok, text = read("session/WORLD/QU_erin_/0000000002")
        eq(ok, false) eq(text, nil)
        ok, text = read("session/WORLD/nobody_/0000000002")
        eq(ok, false)
    )lua"),
              "");
    EXPECT_EQ(Read("session/WORLD/QU_alice_/0000000003"), "");
}

TEST_F(TheNetSessionTest, TruncatesAsTheWorldsRoleAllows) {
    const struct {
        const char* what;
        int32_t role;
        int n;
        std::vector<uint32_t> kept;
    } cases[] = {
        {"back one on a master", cShardManager::kMaster, -1, {4, 5, 6, 7, 8, 9}},
        {"to the current snapshot", cShardManager::kMaster, 0, {5, 6, 7, 8, 9, 10}},
        {"to a number on a master", cShardManager::kMaster, 3, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"to a number on a secondary", cShardManager::kSecondary, 3, {2, 3}},
    };
    Host();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        net->GetShardManager().SetRole(static_cast<cShardManager::Role>(c.role));
        for (uint32_t n = 2; n <= 11; ++n) Put(SnapshotPath("session/T", n), "world");
        net->GetSnapshotCounter().SetCurrent(10);
        ASSERT_EQ(Run("TheNet:TruncateSnapshots('T', " + std::to_string(c.n) + ")"), "");
        EXPECT_EQ(WorldSnapshots("T"), c.kept);
        EXPECT_EQ(net->GetSnapshotCounter().GetCurrent(), 10u);
        std::filesystem::remove_all(save + "session/T");
    }
    // A secondary with every snapshot newer than its master's recovers the oldest one.
    for (uint32_t n : {6u, 7u}) Put(SnapshotPath("session/T", n), "world " + std::to_string(n));
    ASSERT_EQ(Run("TheNet:TruncateSnapshots('T', 4)"), "");
    EXPECT_EQ(WorldSnapshots("T"), std::vector<uint32_t>{4});
    EXPECT_EQ(Read("session/T/0000000004"), "world 6");
}

TEST_F(TheNetSessionTest, AnotherSessionsSaveFollowsItsNewestSnapshot) {
    Host();
    for (uint32_t n = 2; n <= 7; ++n) Put(SnapshotPath("session/OTHER", n), "old " + std::to_string(n));
    net->GetSnapshotCounter().SetCurrent(5);
    ASSERT_EQ(Run(R"lua(
        eq(TheNet:SerializeWorldSession({ a = 1 }, "OTHER", nil, nil, ""), true)
        eq(TheNet:GetCurrentSnapshot(), 8)
        eq(TheNet:SerializeWorldSession({ a = 1 }, "FRESH", nil, nil, ""), true)
        eq(TheNet:GetCurrentSnapshot(), 2)
    )lua"),
              "");
    EXPECT_EQ(WorldSnapshots("OTHER"), (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Read("session/OTHER/0000000002"), "old 2");
    EXPECT_EQ(WorldSnapshots("FRESH"), std::vector<uint32_t>{2});
}

TEST_F(TheNetSessionTest, RefusesSessionIdentifiersThatAreNotPlainNames) {
    Host();
    Put("x/0000000002", "outside the session folder");
    ASSERT_EQ(Run(R"lua(
        for _, id in ipairs({ "../x", "", "a/b", string.rep("a", 65) }) do
            eq(TheNet:GetWorldSessionFile(id), nil, id)
            eq(TheNet:SerializeWorldSession({ a = 1 }, id, nil, nil, ""), false, id)
            local list, more = TheNet:ListSnapshots(id, false)
            eq(#list, 0, id) eq(more, false, id)
            TheNet:TruncateSnapshots(id, 5)
            TheNet:DeleteSession(id)
        end
        eq(TheNet:GetWorldSessionFile(string.rep("a", 64)), nil)
    )lua"),
              "");
    EXPECT_EQ(Read("x/0000000002"), "outside the session folder");
    EXPECT_TRUE(log.Contains("Refusing session identifier \"../x\""));
}

TEST_F(TheNetSessionTest, ListsSnapshotsAsTables) {
    Host();
    for (uint32_t n = 2; n <= 9; ++n) Put(SnapshotPath("session/L", n), "world");
    ASSERT_EQ(Run(R"lua(
        local list, more = TheNet:ListSnapshots("L", false, 3)
        eq(#list, 3) eq(more, true)
        eq(list[1].snapshot_id, 9) eq(list[1].world_file, "session/L/0000000009") eq(list[1].user_file, nil)
        list, more = TheNet:ListSnapshots("L", true)
        eq(#list, 8) eq(more, false) eq(list[8].snapshot_id, 2)
        list, more = TheNet:ListSnapshots("L", false, 0)
        eq(#list, 0) eq(more, true)
        eq(pcall(TheNet.ListSnapshots, TheNet, "L"), false, "the flag must be a boolean")
    )lua"),
              "");
}

TEST_F(TheNetSessionTest, AClientSavesOnlyItsOwnUser) {
    Host();
    net->SetRoles(false, true);
    ASSERT_EQ(Run(R"lua(
        eq(TheNet:SerializeUserSession("QU_other", "return {}", true, nil, ""), false)
        TheNet:DeleteUserSession("QU_other")
    )lua"),
              "");
    EXPECT_FALSE(std::filesystem::exists(save + "session/WORLD" + EncodedUser("QU_other")));
    net->SetRoles(true, false);
    net->ShutdownNetwork(false);
    EXPECT_EQ(net->GetSnapshotCounter().GetCurrent(), 1u);  // the session's end
}

TEST_F(TheNetSessionTest, GathersTheLocalUserCachesAndLearnsTheyAreEncoded) {
    save = PersistentStorage::GetSavePath();  // the client's own save folder
    const std::string offline = net->GetPlatform().GetOfflineUserID();
    auto record = [](const std::string& text) {
        RakNet::BitStream out;
        UserSessionSerializer::Serialize(out, text);
        return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetNumberOfBytesUsed());
    };
    const char* gather = R"lua(
        found = nil
        eq(TheNet:DeserializeAllLocalUserSessions(function(texts) found = texts end), true)
        count = 0
        for _ in pairs(found) do count = count + 1 end
    )lua";
    Put("session/PLAIN" + PlainUser(offline) + "/0000000002", record("plain cache"));
    ASSERT_EQ(Run(gather), "");
    EXPECT_EQ(Run("eq(count, 1) eq(found.PLAIN, 'plain cache')"), "");
    EXPECT_EQ(inis.GetClientIni()->GetValue("ACCOUNT", "encoded_user_cache", nullptr), nullptr);

    std::filesystem::remove_all(save + "session/PLAIN");
    Put("session/ENC" + EncodedUser(offline) + "/0000000004", record("encoded cache"));
    Put("session/ENC" + EncodedUser(offline) + "/0000000003", record("older"));
    ASSERT_EQ(Run(gather), "");
    EXPECT_EQ(Run("eq(count, 1) eq(found.ENC, 'encoded cache')"), "");
    EXPECT_STREQ(inis.GetClientIni()->GetValue("ACCOUNT", "encoded_user_cache", nullptr), "true");
    EXPECT_NE(testsupport::ReadFile(user + "client.ini").find("encoded_user_cache = true"), std::string::npos);
    EXPECT_EQ(Run("eq(TheNet:DeserializeAllLocalUserSessions('not a function'), false)"), "");
}

TEST_F(TheNetSessionTest, TheSessionCacheKeepsTheNewestThousand) {
    save = PersistentStorage::GetSavePath();
    const auto now = std::filesystem::file_time_type::clock::now();
    for (int i = 0; i <= 1001; ++i) {
        const std::string folder = save + "session/s" + std::to_string(1000 + i);
        std::filesystem::create_directories(folder);
        std::filesystem::last_write_time(folder, now - std::chrono::hours(2000 - i));
    }
    ASSERT_EQ(Run("TheNet:CleanupSessionCache({ 's1000', 7 })"), "");
    EXPECT_TRUE(Exists("session/s1000"));  // the oldest, but kept by name
    EXPECT_FALSE(Exists("session/s1001"));
    EXPECT_TRUE(Exists("session/s1002"));
}

}  // namespace
