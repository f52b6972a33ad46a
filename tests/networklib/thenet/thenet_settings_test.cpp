// TheNet's server settings: what each setter leaves in cluster.ini and in the manager, the
// clean-up of modes and play styles, the limits of the listing texts and the clan ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../network_fixture.h"

namespace {

using nettest::TheNetTest;

// Picks a cluster and makes its folder before each test, so that the setters have a cluster.ini to
// write. Tests drive TheNet through Lua chunks, then look at the text in docs, at the manager or
// at the captured log. A setter can pass one of these checks and fail another, so most tests look
// at more than one.
class TheNetSettingsTest : public TheNetTest {
protected:
    void SetUp() override {
        TheNetTest::SetUp();
        PersistentStorage::SetCurrentCluster("Cluster_1");
        std::filesystem::create_directories(PersistentStorage::GetClusterFolder());
    }

    // The cluster document starts with a name already in it, so the name setter has an old value
    // to replace and not just a key to add.
    nettest::SettingsDocuments docs{"[NETWORK]\ncluster_name = Old World\n", "[NETWORK]\n"};
};

// The cases share one manager and one document and run in order, so a later value has to replace
// an earlier one: the second password replaces the first, and the refused clan id at the end wipes
// the clan of the case before it.
TEST_F(TheNetSettingsTest, EachSetterLeavesItsLineInClusterIni) {
    // What is stored may differ from what a getter answers. A maximum of 0 players is written as 0
    // but read back as 4. Clan 123 is written as given and read back as 103582791429521408 + 123 =
    // 103582791429521531. 4294967296 is 2^32, one more than 32 bits hold, so the id is dropped and
    // both flags turn false although the call passed true.
    const struct {
        const char* chunk;
        const char* line;   // expected in cluster.ini afterwards
        const char* check;  // a script assertion afterwards
    } cases[] = {
        {"TheNet:SetDefaultGameMode('  EmberPit\\n')", "game_mode = emberpit",
         "TheNet:GetDefaultGameMode() == 'emberpit'"},
        {"TheNet:SetDefaultGameMode('Ember\\tPit')", "game_mode = Ember Pit",
         "TheNet:GetDefaultGameMode() == 'Ember Pit'"},
        {"TheNet:SetDefaultServerName(' My World\\t')", "cluster_name = My World",
         "TheNet:GetDefaultServerName() == 'My World'"},
        {"TheNet:SetDefaultServerDescription('A\\rB')", "cluster_description = A B",
         "TheNet:GetDefaultServerDescription() == 'A B'"},
        {"TheNet:SetDefaultServerLanguage('fr')", "cluster_language = fr", "TheNet:GetDefaultServerLanguage() == 'fr'"},
        {"TheNet:SetDefaultMaxPlayers(0)", "max_players = 0", "TheNet:GetDefaultMaxPlayers() == 4"},
        {"TheNet:SetDefaultMaxPlayers(12)", "max_players = 12", "TheNet:GetDefaultMaxPlayers() == 12"},
        {"TheNet:SetDefaultPvpSetting(true)", "pvp = true", "TheNet:GetDefaultPvpSetting() == true"},
        {"TheNet:SetDefaultLANOnlyServer(true)", "lan_only_cluster = true", "TheNet:GetDefaultLANOnlyServer() == true"},
        {"TheNet:SetDefaultServerPassword('hunter2')", "cluster_password = hunter2",
         "TheNet:GetDefaultServerPassword() == 'hunter2'"},
        {"TheNet:SetServerPassword('swordfish')", "cluster_password = swordfish",
         "TheNet:GetDefaultServerPassword() == 'swordfish'"},
        {"TheNet:SetDefaultClanInfo('123', true, true)", "steam_group_id = 123",
         "TheNet:GetDefaultClanID() == '103582791429521531' and TheNet:GetDefaultClanOnly() and "
         "TheNet:GetDefaultClanAdmins()"},
        {"TheNet:SetDefaultClanInfo('4294967296', true, true)", "steam_group_only = false",
         "TheNet:GetDefaultClanID() == '' and not TheNet:GetDefaultClanOnly() and not TheNet:GetDefaultClanAdmins()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        ASSERT_EQ(Run(c.chunk), "");
        // A plain substring search: it shows that the text is there, not in which section or what
        // follows it on the line.
        EXPECT_NE(docs.ClusterText().find(c.line), std::string::npos) << docs.ClusterText();
        // The check is wrapped in a Lua assert, so a false condition comes back as error text and
        // the comparison with the empty string fails.
        EXPECT_EQ(Run(std::string("assert(") + c.check + ")"), "");
    }
    EXPECT_TRUE(log.Contains("Invalid clan ID: 4294967296"));
    // Passwords reach the file, never the log.
    EXPECT_FALSE(log.Contains("hunter2"));
    EXPECT_FALSE(log.Contains("swordfish"));
}

// The doubled backslashes leave the escapes to Lua, so the setter receives real line feeds. Each
// control character turns into one space, which is why the carriage return and line feed pair
// leaves two spaces before lan_only_cluster.
TEST_F(TheNetSettingsTest, ALineFeedInsideAValueAddsNoKey) {
    for (const char* setter : {"SetDefaultServerName", "SetDefaultServerDescription", "SetDefaultServerLanguage",
                               "SetDefaultServerPassword", "SetDefaultGameMode"}) {
        SCOPED_TRACE(setter);
        ASSERT_EQ(
            Run(std::string("TheNet:") + setter + "('x\\n[NETWORK]\\ncluster_password=x\\r\\nlan_only_cluster=true')"),
            "");
        const std::string text = docs.ClusterText();
        // The searched text begins with a line feed because the same words do remain in the file,
        // inside the value and after a space. Only at the start of a line would they be a key.
        EXPECT_EQ(text.find("\ncluster_password=x"), std::string::npos) << text;
        EXPECT_EQ(text.find("\nlan_only_cluster"), std::string::npos) << text;
        EXPECT_NE(text.find("x [NETWORK] cluster_password=x  lan_only_cluster=true"), std::string::npos) << text;
    }
}

TEST_F(TheNetSettingsTest, PlayStylesAndTagsAreFittedForTheListing) {
    EXPECT_EQ(Run("TheNet:SetServerPlaystyle('RELAXED')"), "");
    EXPECT_EQ(net.GetServerPlaystyle(), "relaxed");
    // The play style is held by the manager alone and does not reach cluster.ini.
    EXPECT_EQ(docs.ClusterText().find("relaxed"), std::string::npos);

    // 1000 + 1 + 29 = 1030 characters, six over the limit of 1024. The cut falls on the comma, so
    // the second tag goes as a whole and is not shortened to fit.
    const std::string cut = std::string(1000, 'a') + "," + std::string(29, 'b');
    ASSERT_EQ(cut.size(), 1030u);
    ASSERT_EQ(Run("TheNet:SetServerTags('" + cut + "')"), "");
    EXPECT_EQ(net.GetServerTags(), std::string(1000, 'a'));
    EXPECT_TRUE(
        log.Contains("WARNING: Truncated tags for server listing.  Data size (1030) exceeded max length (1024)."));
    // Without a comma there is no whole tag to keep, so the result is empty, and the tags of the
    // call before do not survive either.
    ASSERT_EQ(Run("TheNet:SetServerTags(string.rep('c', 1100))"), "");
    EXPECT_EQ(net.GetServerTags(), "");
    EXPECT_TRUE(
        log.Contains("WARNING: Failed to cache tags for server listing.  Data size (1100) exceeded max length "
                     "(1024)."));
    // The limit is inclusive: exactly 1024 characters pass unchanged.
    ASSERT_EQ(Run("TheNet:SetServerTags(string.rep('d', 1024))"), "");
    EXPECT_EQ(net.GetServerTags(), std::string(1024, 'd'));
}

// Before hosting, a table, a missing argument and a boolean raise no error, which shows that the
// arguments were not looked at.
TEST_F(TheNetSettingsTest, ListingTextsCountOnlyWhileHosting) {
    // Not hosting: the argument is not even read.
    EXPECT_EQ(Run("TheNet:SetGameData({}) TheNet:SetWorldGenData() TheNet:SetSeason(false)"), "");
    ASSERT_EQ(Run("assert(TheNet:StartServer(false))"), "");
    // A reference to the manager's own data, so it shows the effect of every setter below without
    // being fetched again.
    cHostedServerData& hosted = *net.GetHostedServerData();
    ASSERT_EQ(Run("TheNet:SetGameData(string.rep('g', 100))"), "");
    EXPECT_EQ(hosted.mGameData, std::string(100, 'g'));
    // One character over the limit empties the field. Unlike tags, the text is not cut, and the
    // 100 characters stored before are lost.
    ASSERT_EQ(Run("TheNet:SetGameData(string.rep('g', 101))"), "");
    EXPECT_EQ(hosted.mGameData, "");
    EXPECT_TRUE(log.Contains("Data size (101) exceeded max length (100)."));
    // Both setters stand in one chunk to show that an oversized text is logged and not raised as
    // an error: the season after it is still set.
    ASSERT_EQ(Run("TheNet:SetWorldGenData(string.rep('w', 5121)) TheNet:SetSeason('autumn')"), "");
    EXPECT_EQ(hosted.mWorldGenData, "");
    EXPECT_TRUE(
        log.Contains("WARNING: Failed to cache WorldGen data for server listing.  Data size (5121) exceeded "
                     "max length (5120."));
    EXPECT_EQ(hosted.mSeason, "autumn");
    net.ShutdownNetwork(false);
}

TEST_F(TheNetSettingsTest, DefaultsAndDeprecatedIntentions) {
    EXPECT_EQ(Run("assert(TheNet:GetDefaultEncodeUserPath() == true)"), "");  // not the server
    // The deprecated pair still accepts its old arguments and answers with an empty string, so
    // scripts that call it keep running and just leave a log line.
    EXPECT_EQ(Run("assert(TheNet:GetDefaultServerIntention() == '') TheNet:SetDefaultServerIntention(1, 2)"), "");
    EXPECT_TRUE(log.Contains("GetDefaultServerIntention - Server intention is deprecated!"));
    EXPECT_TRUE(log.Contains("SetDefaultServerIntention - Server intention is deprecated!"));
    EXPECT_EQ(Run("assert(TheNet:GetSessionIdentifier() == '' and TheNet:GetAutosaverEnabled() == true)"), "");
    // Even the well-formed '123' is refused in this process, while the dedicated server in
    // thenet_state_test.cpp accepts ids of that form.
    EXPECT_EQ(Run("assert(TheNet:IsClanIDValid('123') == false and TheNet:IsClanIDValid('0') == false)"), "");
    EXPECT_EQ(Run("TheNet:SetDefaultFriendsOnlyServer(true)"), "");
    EXPECT_EQ(Run("assert(TheNet:GetDefaultFriendsOnlyServer() == true)"), "");
    // The friends-only choice can be read back but leaves no trace in cluster.ini.
    EXPECT_EQ(docs.ClusterText().find("friends"), std::string::npos);
    // Without a name the owner's placeholder names the world, and it is saved.
    ASSERT_EQ(Run("TheNet:SetDefaultServerName('  ')"), "");
    EXPECT_EQ(Run("assert(TheNet:GetDefaultServerName() == \"Wanderer's World\")"), "");
    EXPECT_NE(docs.ClusterText().find("cluster_name = Wanderer's World"), std::string::npos);
}

// Built on the plain fixture, which does not pick a cluster. The description and player limit are
// still kept in memory, but the name is not taken over.
TEST_F(TheNetTest, WithoutAClusterNothingIsWrittenAndTheNameStays) {
    EXPECT_EQ(Run("TheNet:SetDefaultServerName('Lonely') TheNet:SetDefaultServerDescription('kept') "
                  "TheNet:SetDefaultMaxPlayers(9)"),
              "");
    EXPECT_EQ(Run("assert(TheNet:GetDefaultServerDescription() == 'kept' and TheNet:GetDefaultMaxPlayers() == 9)"), "");
    EXPECT_EQ(Run("assert(TheNet:GetDefaultServerName() ~= 'Lonely')"), "");
}

}  // namespace
