// RurIze on the dedicated server: the client's table without its save-slot, cloud and workshop
// browsing methods, with LuaPrintRemote, and the server's own answers.
#include <gtest/gtest.h>

#include <string>

#include "game/script_fixture.h"
#include "simlib/rurize.h"
#include "support/flavour_scope.h"
#include "systemlib/inifile.h"

namespace {

using scripttest::ScriptFixture;

// Constructed before the fixture's simulation, so RurIze is registered as the server's.
struct ServerFlavour {
    // As a member of a base class, the scope lasts as long as the whole fixture.
    testsupport::FlavourScope flavour{ProcessFlavour::DedicatedServer};
};

// The order of the bases matters: they are built left to right and destroyed in reverse, so the
// flavour is set before the simulation exists and is still set while it is torn down. Swapped, the
// simulation would register its methods before the server flavour was in place.
class RurIzeServerTest : public ServerFlavour, public ScriptFixture {};

// Used in both directions: the client must have every name and the server none. Its length is the
// 9 in the method count below, so the two change together.
constexpr const char* kClientOnly[] = {
    "GetSaveFiles",         "GetNextCloudSaveSlot",       "GetFolderForCloudSaveSlot", "ConvertSlotToCloudOrLocal",
    "DuplicateSlot",        "EnsureShardIndexPathExists", "CopyLegacySessionToSlot",   "QueryTopMods",
    "QueryWorkshopModName",
};

// Runs on the plain fixture, without the server flavour.
TEST_F(ScriptFixture, TheClientHasNoRemotePrint) {
    EXPECT_NE(Run("RurIze:LuaPrintRemote('x')").find("attempt to call method 'LuaPrintRemote'"), std::string::npos);
    for (const char* name : kClientOnly)
        EXPECT_EQ(Run(std::string("assert(type(RurIze.") + name + ") == 'function')"), "") << name;
}

TEST_F(RurIzeServerTest, TheServersTableLacksTheClientOnlyMethodsAndHasRemotePrint) {
    // Methods answers for the flavour in force at the time of the call, so the client's count
    // needs a scope of its own.
    const size_t server = SimLuaProxy::Methods().size();
    size_t client = 0;
    {
        testsupport::FlavourScope clientFlavour(ProcessFlavour::Client);
        client = SimLuaProxy::Methods().size();
    }
    // Sets the server flavour outright, so the rest of the test does not depend on what the inner
    // scope left behind.
    SetProcessFlavour(ProcessFlavour::DedicatedServer);
    // Nine client methods fewer and LuaPrintRemote more.
    EXPECT_EQ(server, client - 9 + 1);
    for (const char* name : kClientOnly)
        EXPECT_NE(Run(std::string("RurIze:") + name + "()").find(std::string("attempt to call method '") + name + "'"),
                  std::string::npos)
            << name;
    EXPECT_EQ(Run("assert(select('#', RurIze:LuaPrintRemote('text')) == 0)"), "");
    EXPECT_NE(Run("RurIze:LuaPrintRemote({})").find("string expected"), std::string::npos);
}

// Two kinds of empty answer are told apart. A comparison with nil also passes when nothing is
// returned, whereas select('#', ...) == 0 in the loop demands that no value comes back. The loop
// looks methods up by name, so it passes RurIze itself as the first argument.
TEST_F(RurIzeServerTest, AnswersThatDifferFromTheClients) {
    EXPECT_EQ(Run(R"lua(
        assert(RurIze:GetSteamIDNumber() == 0)
        assert(RurIze:GetSteamAppID() == nil)
        assert(RurIze:GetSteamBetaBranchName() == "non-Steam")
        assert(RurIze:IsLoggedOn() == nil)
        assert(RurIze:IsSteamChinaClient() == false)
        assert(RurIze:ApplyLocalWordFilter("some words", 0, "") == nil)
        assert(RurIze:ApplyLocalWordFilter() == nil)
        assert(RurIze:SetDataCollectionSetting(true) == false)
        assert(type(RurIze:GetUsersName()) == "string" and not RurIze:GetUsersName():find("@steam"))
        for _, name in ipairs({"SendHardwareStats", "StartWorkshopQuery", "GetWorkshopVersion",
                "GetWorkshopVersionCompatible", "UpdateWorkshopMod", "GetClientModsDownloading",
                "GetServerModsDownloading", "TryLockModDir", "LockModDir", "UnlockModDir",
                "QueueDownloadTempMod", "StartDownloadTempMods", "SubscribeToMod", "CleanAllMods"}) do
            assert(select('#', RurIze[name](RurIze, "workshop-1")) == 0, name)
        end
    )lua"),
              "");
}

TEST_F(RurIzeServerTest, SettingsAreTheClustersAndStayInMemory) {
    testsupport::TempDir folder;
    IniFileSet* previous = GetIniFileSet();
    IniFileSet inis;
    // The settings calls read this global set, so the test puts in its own, with only the cluster
    // file loaded.
    SetIniFileSet(&inis);
    const std::string clusterPath = folder.Write("cluster.ini", "[MISC]\nconsole_enabled = true\n");
    ASSERT_TRUE(inis.GetRegistry().Load(IniFileSet::kCluster, clusterPath.c_str()));
    EXPECT_EQ(Run(R"lua(
        assert(RurIze:GetSetting("MISC", "console_enabled") == "true")
        RurIze:SetSetting("MISC", "console_enabled", "false")
        assert(RurIze:GetSetting("MISC", "console_enabled") == "false")
        assert(RurIze:GetSetting("MISC", "missing") == nil)
    )lua"),
              "");
    // The script already read "false" back, yet the file still says true: SetSetting changes the
    // loaded values and writes nothing to disk.
    EXPECT_EQ(testsupport::ReadFile(clusterPath), "[MISC]\nconsole_enabled = true\n");
    // inis is local, so the global pointer has to go back before it is destroyed.
    SetIniFileSet(previous);
}

}  // namespace
