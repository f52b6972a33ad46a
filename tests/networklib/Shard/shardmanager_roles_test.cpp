/*
 * Starts shard managers under different settings and checks the role, link state, signals and log
 * lines that follow. Settings go into the world's host first and the start comes after, because
 * the manager reads them as it starts. StartShardMode alone settles the role, the id and the name;
 * the world's Start also brings up the link, where the port, the cluster key and the master's
 * address count. A refused role setting ends in kDisabled, while a missing link setting can leave
 * the role in place with the link idle.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "networklib/Shard/shardmanager.h"
#include "../shard_fixture.h"
#include "support/test_support.h"
#include "transport/rakpeer.h"

using shardtest::World;
using testsupport::LogCapture;

namespace {

TEST(ShardManagerRoles, StartingTakesTheRoleTheSettingsGive) {
    struct Case {
        const char* name;
        std::function<void(World&)> configure;
        bool asPlayer;
        int32_t role;
        std::vector<std::string> lines;
    };
    // Makes the configure step for a secondary named Caves with the given id. The inner lambda
    // keeps the bare pointer, so the text has to outlive the table, as string literals do.
    const auto secondary = [](const char* id) {
        return [id](World& w) {
            w.host.Set("is_master", "false");
            w.host.Set("name", "Caves");
            if (id) w.host.Set("id", id);
        };
    };
    // Ids are read from their leading digits, so "12abc" is accepted while "caves", with none, is
    // refused. 1 is the master's own id, 0 is what a world without a cluster reports, and
    // 4294967296 is one more than 32 bits can hold.
    const Case cases[] = {
        {"a client as player",
         [](World& w) { w.host.isServer = false; },
         true,
         cShardManager::kPlayer,
         {"[Shard] Starting shard mode as player"}},
        {"a server as player",
         [](World&) {},
         true,
         cShardManager::kDisabled,
         {"[Shard] Attempted to start shard manager as a player while being a server"}},
        {"the client program as server",
         [](World& w) { w.host.dedicated = false; },
         false,
         cShardManager::kDisabled,
         {"[Shard] Attempted to start shard manager as a server while not being a dedicated server"}},
        {"shard_enabled in neither file",
         [](World& w) {
             // Without shard_enabled in either file the mode is off, even though is_master is set.
             w.host.server.Delete("SHARD", "shard_enabled");
             w.host.Set("is_master", "true");
         },
         false,
         cShardManager::kDisabled,
         {"[Shard] Shard server mode disabled by configuration file"}},
        {"shard_enabled from cluster.ini, is_master in capitals",
         [](World& w) {
             // With the server's value deleted, cluster.ini is the one source of both settings, so
             // the master role shows that they are found there and read without regard to case.
             w.host.server.Delete("SHARD", "shard_enabled");
             w.host.cluster.SetValue("SHARD", "shard_enabled", "TRUE");
             w.host.cluster.SetValue("SHARD", "is_master", "TRUE");
         },
         false,
         cShardManager::kMaster,
         {}},
        {"is_master missing",
         [](World&) {},
         false,
         cShardManager::kDisabled,
         {"[Shard] Shard server mode disabled: missing is_master setting.",
          "[Shard] Missing 'is_master' config field."}},
        {"is_master neither true nor false",
         [](World& w) { w.host.Set("is_master", "yes"); },
         false,
         cShardManager::kDisabled,
         {"[Shard] Invalid value for is_master setting"}},
        {"shard id 0", secondary("0"), false, cShardManager::kDisabled, {"[Shard] Invalid shard id '0'"}},
        {"shard id 1", secondary("1"), false, cShardManager::kDisabled, {"[Shard] Invalid shard id '1'"}},
        {"shard id without digits",
         secondary("caves"),
         false,
         cShardManager::kDisabled,
         {"[Shard] Invalid shard id 'caves'"}},
        {"shard id beyond 32 bits",
         secondary("4294967296"),
         false,
         cShardManager::kDisabled,
         {"[Shard] Invalid shard id '4294967296'"}},
        {"shard id of digits then letters", secondary("12abc"), false, cShardManager::kSecondary, {}},
        {"secondary without a name",
         [](World& w) {
             // The id is given so that the name alone is missing. That is logged, but the role was
             // already taken and stays kSecondary.
             w.host.Set("is_master", "false");
             w.host.Set("id", "7");
         },
         false,
         cShardManager::kSecondary,
         {"[Shard] Shard server mode disabled: missing name setting.", "[Shard] Missing shard name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        World world;
        c.configure(world);
        world.manager->StartShardMode(c.asPlayer);
        EXPECT_EQ(world.manager->GetRole(), c.role);
        // The lines are looked for one by one, so their order isn't checked; a case without lines
        // checks the role alone.
        for (const std::string& line : c.lines) EXPECT_TRUE(log.Contains(line)) << line;
    }

    World master;
    master.host.Set("is_master", "true");
    master.manager->StartShardMode(false);
    // The master's id and name are fixed and need no settings.
    EXPECT_EQ(master.manager->GetShardId(), 1u);
    EXPECT_EQ(master.manager->GetShardName(), "[SHDMASTER]");
    LogCapture log;
    master.manager->StartShardMode(false);
    EXPECT_TRUE(log.Contains("[Shard] Shard mode was already started"));

    World leading;
    secondary("12abc")(leading);
    leading.manager->StartShardMode(false);
    // Reading stops at the first character that is no digit, which leaves 12.
    EXPECT_EQ(leading.manager->GetShardId(), 12u);
    EXPECT_EQ(leading.manager->GetShardName(), "Caves");
}

TEST(ShardManagerRoles, SecondaryWithoutAnIdDrawsOneAndKeepsItInServerIni) {
    LogCapture log;
    World world;
    world.host.Set("is_master", "false");
    world.host.Set("name", "Caves");
    world.manager->StartShardMode(false);
    ASSERT_EQ(world.manager->GetRole(), cShardManager::kSecondary);
    EXPECT_TRUE(log.Contains("[Shard] No shard id specified, generating a random one..."));
    const uint32_t id = world.manager->GetShardId();
    // The draw must avoid 0 and 1, which a configured id may not be either.
    EXPECT_GT(id, 1u);
    // The id is stored so that the next start finds it. Players' save locations refer to a world
    // by this number, so a fresh draw at each start would cut them off from it.
    EXPECT_EQ(std::string(world.host.server.GetValue("SHARD", "id", "")), std::to_string(id));
    EXPECT_EQ(world.host.serverSaves, 1);
    // Until its master registers it, a secondary waits and holds its ready signal.
    EXPECT_TRUE(world.manager->IsSecondaryWaiting());
    EXPECT_TRUE(world.manager->IsMasterUnavailable());
    EXPECT_TRUE(world.host.signals.empty());
}

// A port on the command line wins over the setting, as 12000 does over 11001; without either, the
// port is 10888.
TEST(ShardManagerRoles, MasterPortComesFromTheCommandLineThenTheSettingsThenTheDefault) {
    struct Case {
        std::optional<std::string> setting;
        // 0 stands for no port on the command line.
        uint16_t commandLine;
        uint16_t port;
        bool invalidLine;
    };
    // Text without a number and negative numbers become port 0 without a complaint. 70000 is
    // beyond the 16-bit range, so it is logged as invalid and the default 10888 is used.
    const Case cases[] = {
        {std::nullopt, 0, 10888, false}, {"0", 0, 0, false},         {"-5", 0, 0, false},
        {"70000", 0, 10888, true},       {"11001", 0, 11001, false}, {"abc", 0, 0, false},
        {"11001", 12000, 12000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(missing)") + " / " + std::to_string(c.commandLine));
        LogCapture log;
        World world;
        world.ConfigureMaster();
        // Removed first so that the case without a setting really has none.
        world.host.server.Delete("SHARD", "master_port");
        if (c.setting) world.host.Set("master_port", *c.setting);
        world.host.masterPortOverride = c.commandLine;
        // A game port equal to the link's stops the start before anything binds it; port 0 binds
        // a port of the system's choice.
        world.host.serverPort = c.port;
        world.Start();
        EXPECT_TRUE(log.Contains("  MasterPort: " + std::to_string(c.port)));
        EXPECT_EQ(log.Contains("[Shard] Invalid value for master_port setting"), c.invalidLine);
        // With port 0 the game port is 0 as well, yet that is no clash: the link comes up, and
        // LinkPort gives the port the system chose.
        if (c.port == 0) {
            EXPECT_EQ(world.manager->GetLinkState(), cShardManager::kLinkUp);
            EXPECT_NE(world.LinkPort(), 0);
        } else {
            EXPECT_TRUE(log.Contains("[Error] Attempting to use the same port number (" + std::to_string(c.port) +
                                     ") for master_port and server_port"));
            EXPECT_EQ(world.manager->GetRole(), cShardManager::kDisabled);
        }
    }
}

// The first world holds a port that the second is told to use. The second loses its shard mode but
// not its world, and the first must not notice.
TEST(ShardManagerRoles, PortInUseSignalsErrPortAndEndsShardModeWhileTheWorldRunsOn) {
    World first;
    first.ConfigureMaster();
    first.Start();
    ASSERT_EQ(first.manager->GetLinkState(), cShardManager::kLinkUp);

    LogCapture log;
    World second;
    second.ConfigureMaster();
    // The port is read from the running link, so the clash doesn't depend on a fixed number being
    // free on the machine.
    second.host.masterPortOverride = first.LinkPort();
    second.Start();
    EXPECT_TRUE(log.Contains("[Error] Shard mode failed to start!"));
    EXPECT_TRUE(log.Contains(
        "Unhandled exception during shard mode startup: RakNet UDP startup failed: SOCKET_PORT_ALREADY_IN_USE (5)"));
    // The whole list is compared, so no other signal may accompany _ErrPort.
    EXPECT_EQ(second.host.signals, std::vector<std::string>{"_ErrPort"});
    EXPECT_EQ(second.manager->GetRole(), cShardManager::kDisabled);
    EXPECT_FALSE(second.host.quitRequested);
    second.manager->Update(0.1f);  // nothing left to do, nothing fails
    EXPECT_EQ(first.manager->GetLinkState(), cShardManager::kLinkUp);
}

TEST(ShardManagerRoles, LinkSettingsThatStopTheStart) {
    {
        LogCapture log;
        World world;
        world.ConfigureMaster();
        // The key is missing here rather than empty; an empty one is a case of its own, tested
        // below.
        world.host.server.Delete("SHARD", "cluster_key");
        world.Start();
        EXPECT_TRUE(log.Contains("[Shard] Shard server mode disabled: missing cluster_key setting."));
        EXPECT_TRUE(log.Contains("[Shard] Missing cluster key setting"));
        EXPECT_EQ(world.manager->GetLinkState(), cShardManager::kLinkIdle);
    }
    {
        LogCapture log;
        World world;
        // Port 1 is never contacted: without master_ip the link doesn't get as far as connecting.
        world.ConfigureSecondary(2, "Caves", 1);
        world.host.server.Delete("SHARD", "master_ip");
        world.Start();
        EXPECT_TRUE(log.Contains("[Shard] Shard server mode disabled: missing master_ip setting."));
        EXPECT_TRUE(log.Contains("[Shard] Missing shard master host"));
        EXPECT_EQ(world.manager->GetLinkState(), cShardManager::kLinkIdle);
        // The role was settled before the link failed to start, and it stays.
        EXPECT_EQ(world.manager->GetRole(), cShardManager::kSecondary);
    }
}

// On a loopback bind only programs on the same machine can reach the link, so an empty key is
// accepted there.
TEST(ShardManagerRoles, EmptyClusterKeyOnlyOnALoopbackBind) {
    {
        World world;
        world.ConfigureMaster("");  // bind_ip missing: 127.0.0.1
        world.Start();
        EXPECT_EQ(world.manager->GetLinkState(), cShardManager::kLinkUp);
    }
    {
        LogCapture log;
        World world;
        world.ConfigureMaster("");
        world.host.Set("bind_ip", "0.0.0.0");
        world.Start();
        EXPECT_TRUE(log.Contains("[Shard] An empty cluster_key is allowed only with a loopback bind_ip (0.0.0.0)"));
        EXPECT_EQ(world.manager->GetLinkState(), cShardManager::kLinkIdle);
    }
}

// Two things hold the ready signal: the scripts still loading and the link not yet registered.
// Releasing the first doesn't send the signal while the second remains.
TEST(ShardManagerRoles, SecondaryLoadingHoldsTheReadySignal) {
    LogCapture log;
    World world;
    world.host.Set("is_master", "false");
    world.host.Set("id", "2");
    world.host.Set("name", "Caves");
    world.manager->StartShardMode(false);
    world.manager->SetSecondaryLoading(true);
    EXPECT_TRUE(log.Contains("[Shard] Secondary shard is waiting for LUA..."));
    world.manager->SetSecondaryLoading(false);
    EXPECT_TRUE(log.Contains("[Shard] secondary shard LUA is now ready!"));
    EXPECT_TRUE(world.host.signals.empty());  // still awaiting its link
    EXPECT_TRUE(world.manager->IsSecondaryWaiting());

    // Once not awaiting the link (a stop tears it down), holding changes nothing.
    world.manager->StopShardMode(false);
    // The first hold already logged the same words, so without clearing the check below would find
    // the old line.
    log.Clear();
    world.manager->SetSecondaryLoading(true);
    EXPECT_FALSE(log.Contains("waiting for LUA"));
}

}  // namespace
