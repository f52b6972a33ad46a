// An admin's control of the running world as its host sees it: console commands run for admins
// only, slash commands of any known client, and the reset of the world, which runs only on the
// host's own word and only once the world has loaded.
#include <gtest/gtest.h>

#include "../game_messages_fixture.h"

using namespace gamemessagetest;

namespace {

constexpr uint64_t kGuestGUID = 0x4004;
constexpr uint64_t kNamelessGUID = 0x5005;

class AdminMessages : public HostMessages {
protected:
    void SetUp() override {
        HostMessages::SetUp();
        AddUser(kScoutGUID, "OU_scout", "scout", true);
        AddUser(kGuestGUID, "OU_guest", "guest", false);
        AddUser(kNamelessGUID, "", "nameless", true);
    }
};

TEST_F(AdminMessages, RemoteExecuteRunsForAnAdminWithAUserIdOnly) {
    const std::string scout = std::to_string(PlayerGUID(kScoutGUID));
    const std::string x = Field(0x3FC00000, 32);  // 1.5
    const std::string z = Field(0xC0000000, 32);  // -2
    const struct {
        std::string bits;
        uint64_t from;
        std::string call;
        const char* line;
    } cases[] = {
        {Text("c_spawn()") + x + z, kScoutGUID, "ExecuteConsoleCommand(c_spawn()," + scout + ",1.5,-2)",
         "[(OU_scout) scout] ReceiveRemoteExecute(c_spawn()) @(1.50, -2.00)"},
        {Text("c_spawn()") + x, kScoutGUID, "ExecuteConsoleCommand(c_spawn()," + scout + ")",
         "[(OU_scout) scout] ReceiveRemoteExecute(c_spawn())"},
        {Text("c_spawn()"), kGuestGUID, "", "User [OU_guest] with insufficient authority attempted RemoteExecution"},
        {Text("c_spawn()"), kNamelessGUID, "", "User [] with insufficient authority attempted RemoteExecution"},
        {Text("c_spawn()"), 0x9999, "", "User [Not Found] with insufficient authority attempted RemoteExecution"},
        {Text("c_spawn()").substr(0, 30), kScoutGUID, "", "Failed to deserialize RemoteExecute"},
    };
    for (const auto& c : cases) {
        log.Clear();
        Deliver(Slot::SLOT_REMOTE_EXECUTE, c.bits, c.from);
        EXPECT_EQ(Calls(), c.call) << c.line;
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }

    // The host's own command is a local call of its own (admin) user.
    const Vector2 at(3.0f, 4.0f);
    net.SendRemoteExecute("c_heal()", &at);
    EXPECT_TRUE(log.Contains("SendRemoteExecute(c_heal(), 3.000000, 4.000000)"));
    EXPECT_EQ(Calls(), "ExecuteConsoleCommand(c_heal()," + std::to_string(PlayerGUID(kHostGUID)) + ",3,4)");
}

TEST_F(AdminMessages, SlashCommandsComeFromKnownClients) {
    Deliver(Slot::SLOT_SLASH_COMMAND, Text("/dance"), kGuestGUID);
    EXPECT_EQ(Calls(), "Networking_SlashCmd(" + std::to_string(PlayerGUID(kGuestGUID)) + ",OU_guest,/dance)");
    Deliver(Slot::SLOT_SLASH_COMMAND, Text("/dance"), 0x9999);
    EXPECT_EQ(Calls(), "");
    net.SendSlashCommand("/wave");
    EXPECT_EQ(Calls(), "Networking_SlashCmd(" + std::to_string(PlayerGUID(kHostGUID)) + ",QU_host,/wave)");
}

TEST_F(AdminMessages, AWorldResetRunsOnTheHostsOwnWordOnceLoaded) {
    // Still loading: the world stays.
    net.SendWorldReset();
    EXPECT_EQ(Calls(), "");
    EXPECT_TRUE(log.Contains("Ignored world reset request during loading state"));

    net.NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
    Calls();
    Deliver(Slot::SLOT_WORLD_RESET, "", kGuestGUID);  // the action form from a connection
    EXPECT_EQ(Calls(), "");
    Deliver(Slot::SLOT_WORLD_RESET, "1", kGuestGUID);
    EXPECT_EQ(Calls(), "");
    EXPECT_TRUE(log.Contains("Received world reset request from invalid admin"));
    Deliver(Slot::SLOT_WORLD_RESET, "0", kScoutGUID);
    EXPECT_EQ(Calls(), "");
    Deliver(Slot::SLOT_WORLD_RESET, "1", kScoutGUID);
    EXPECT_EQ(Calls(), "WorldResetFromSim()");
    Deliver(Slot::SLOT_WORLD_RESET, "", kHostGUID, true);  // another world's replay
    EXPECT_EQ(Calls(), "WorldResetFromSim()");
}

}  // namespace
