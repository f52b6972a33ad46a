// The dedicated server's command line: argv to settings and to the start-up message text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/servercommandline.h"
#include "support/test_support.h"
#include "systemlib/persistentstorage.h"

namespace {

// Owns writable copies of the arguments, as a process's argv is.
struct Argv {
    // The program name goes in front as argument 0, so a test lists only what follows it; with no
    // arguments at all, Count() is still 1.
    explicit Argv(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "server");
        for (std::string& argument : arguments) storage.push_back(argument);
        // Pointers are taken in a second loop, once storage has stopped growing: a push_back that
        // reallocates moves the strings, and pointers taken earlier would dangle. For the same
        // reason storage must not change afterwards, and a copied Argv would point into the
        // strings of the one it was copied from.
        for (std::string& argument : storage) pointers.push_back(argument.data());
    }
    // No null pointer follows the last argument, so this count is the only bound on Data().
    // Pushing a terminator into pointers would make the count one too high.
    int Count() const { return static_cast<int>(pointers.size()); }
    char** Data() { return pointers.data(); }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

ServerCommandLine Parse(Argv& argv) { return ParseServerCommandLine(argv.Count(), argv.Data()); }

class ServerCommandLineTest : public ::testing::Test {
protected:
    // The storage settings are shared by the whole process, so they are reset even after a failed
    // assertion; otherwise a root or folder set in one test would show in the next.
    void TearDown() override { PersistentStorage::ResetState(); }
};

TEST_F(ServerCommandLineTest, DefaultsOfAServerStart) {
    Argv argv({});
    const ServerCommandLine line = Parse(argv);
    EXPECT_EQ(line.options.backupLogCount, 100);
    EXPECT_EQ(line.options.backupLogPeriod, 86400);
    EXPECT_EQ(line.options.clusterName, "Cluster_1");
    EXPECT_EQ(line.options.shardName, "Master");
    EXPECT_EQ(line.options.configFolder, "Gloamreach");
    EXPECT_EQ(line.server.cloudServerTimeout, -1);
    EXPECT_EQ(line.server.cloudServerReservationTimeout, -1);
    EXPECT_FALSE(line.server.cloudServer);
    EXPECT_TRUE(line.messages.empty());
}

TEST_F(ServerCommandLineTest, RefusedAndMissingValuesLeaveTheirUsageAndConsumeAsTheRulesSay) {
    struct Case {
        std::vector<std::string> arguments;
        std::string messages;
    };
    const std::string usage = "Invalid parameter provided, please use format: ";
    const std::vector<Case> cases = {
        // The refused 80 is consumed: "-shard" after it is still read.
        {{"-port", "80", "-shard", "Caves"}, usage + "-port <Port 1024 ... 65535>\n"},
        {{"-port"}, usage + "-port <Port 1024 ... 65535>\n"},
        {{"-tick", "61"}, usage + "-tick <Tick Rate 15 .. 60>\n"},
        {{"-players", "0"}, usage + "-players <Max Players 1 .. 64>\n"},
        // Too few values: only the option is consumed, NETWORK then matches nothing.
        {{"-append_cloud_server_setting", "NETWORK"}, usage + "-append_cloud_server_setting <Section> <Key> <Value>\n"},
        // The "-console" warning has no line end: the next message runs on.
        {{"-console", "-lan"},
         "[WARNING] -console has been deprecated: Use the [MISC] / console_enabled setting instead.[WARNING] -lan has "
         "been deprecated and replaced with -offline\n"},
        {{"-persistent_storage_root", "relative/root"},
         "[WARNING] It looks like you're passing a relative path to -persistent_storage_root. Please use an absolute "
         "path.\n"},
        {{"-cloudserverid"}, "Inavlid parameter provided, please use format: -cloudserverid <string>\n"},
    };
    // The message text is compared whole, so an extra warning fails a case as surely as a missing
    // one. The port must stay 0 throughout: a refused 80 is reported but not stored.
    for (const Case& c : cases) {
        Argv argv(c.arguments);
        const ServerCommandLine line = Parse(argv);
        EXPECT_EQ(line.messages, c.messages) << c.arguments[0];
        EXPECT_EQ(line.options.port, 0) << c.arguments[0];
    }
    // The same arguments as the first case, parsed again because the loop looks only at messages
    // and port. Were 80 left unconsumed or parsing stopped at it, the shard would not be "Caves".
    Argv shard({"-port", "80", "-shard", "Caves"});
    EXPECT_EQ(Parse(shard).options.shardName, "Caves");
}

TEST_F(ServerCommandLineTest, SubstringsSelectTheFirstOptionInTableOrder) {
    // The doubled dash still selects the option, since "--cloudserverid" contains
    // "-cloudserverid". By the same rule "-cloudserver" is contained in several of these names, so
    // which entry is tried first matters.
    Argv argv({"--cloudserverid", "abc", "-cloudservertimeout", "-5", "-cloudserverreservationtimeout", "30",
               "-cloudserverinitiator", "someone", "-cloudserverkillafteruse", "-cloudserver_os_bind_port",
               "-cloudserverenvironment", "dev", "-conf_dir", "Other", "-tick", "15", "-players", "64"});
    ServerCommandLine line = Parse(argv);
    EXPECT_EQ(line.server.cloudServerId, "abc");
    // None of the longer names turns cloud-server mode on.
    EXPECT_FALSE(line.server.cloudServer);
    // A negative number following an option is taken as its value, not as another option, and is
    // kept as given rather than turned into the default -1.
    EXPECT_EQ(line.server.cloudServerTimeout, -5);
    EXPECT_EQ(line.server.cloudServerReservationTimeout, 30);
    EXPECT_EQ(line.server.cloudServerInitiator, "someone");
    EXPECT_TRUE(line.server.cloudServerKillAfterUse);
    EXPECT_TRUE(line.server.cloudServerOsBindPort);
    EXPECT_EQ(line.options.cloudServerEnvironment, "dev");
    EXPECT_EQ(line.options.configFolder, "Other");
    // 15 and 64 are the ends of the ranges in the usage texts, and both are accepted; 61 ticks and
    // 0 players are refused in the test above.
    EXPECT_EQ(line.options.tick, 15);
    EXPECT_EQ(line.options.players, 64);

    // The bare name does turn the mode on, which gives the false expected above its meaning.
    Argv alone({"-cloudserver"});
    EXPECT_TRUE(Parse(alone).server.cloudServer);
}

TEST_F(ServerCommandLineTest, LaterOccurrencesWinAndOverridesAccumulate) {
    Argv first({"-backup_logs", "-backup_log_count", "5"});
    EXPECT_EQ(Parse(first).options.backupLogCount, 5);
    // The same two options in the other order: "-backup_logs" sets the count itself, so it
    // replaces the 5 before it with 100, while in the first order the 5 comes last and stays.
    Argv second({"-backup_log_count", "5", "-backup_logs"});
    EXPECT_EQ(Parse(second).options.backupLogCount, 100);

    // The quotes are part of the argument here, as no shell has stripped them; the parser removes
    // the outer pair. Each occurrence takes three values and adds an entry, so two occurrences
    // give two entries in command-line order.
    Argv overrides({"-append_cloud_server_setting", "NETWORK", "cluster_name", "\"My Cluster\"",
                    "-append_cloud_server_setting", "MISC", "max_snapshots", "4"});
    const ServerCommandLine line = Parse(overrides);
    ASSERT_EQ(line.server.settingOverrides.size(), 2u);
    EXPECT_EQ(line.server.settingOverrides[0].section, "NETWORK");
    EXPECT_EQ(line.server.settingOverrides[0].key, "cluster_name");
    EXPECT_EQ(line.server.settingOverrides[0].value, "My Cluster");
    EXPECT_EQ(line.server.settingOverrides[1].value, "4");
}

TEST_F(ServerCommandLineTest, SecretsAreAsterisksInTheArgumentList) {
    Argv argv({"-token", "abc", "-append_cloud_server_setting", "NETWORK", "cluster_password", "hunter2",
               "-append_cloud_server_setting", "NETWORK", "cluster_name", "open"});
    const ServerCommandLine line = Parse(argv);
    // Masking concerns only the joined text: the parsed settings keep the real values, which the
    // server needs.
    EXPECT_EQ(line.options.serverToken, "abc");
    EXPECT_EQ(line.server.settingOverrides[0].value, "hunter2");
    // Each secret becomes as many asterisks as it has characters, three for "abc" and seven for
    // "hunter2". For an override the key decides, so the value of cluster_name stays readable. The
    // program name is left out, and a space follows every argument, the last included.
    EXPECT_EQ(JoinCommandLineArguments(argv.Count(), argv.Data()),
              "-token *** -append_cloud_server_setting NETWORK cluster_password ******* -append_cloud_server_setting "
              "NETWORK cluster_name open ");
}

TEST_F(ServerCommandLineTest, FoldersOwnerAndParentValues) {
    Argv argv({"-ownerdir", "abc/", "-clouddir", "", "-cluster", "MyCluster", "-shard", "Caves", "-ugc_directory",
               "/ugc", "-sigprefix", "GLR_Master", "-secondary_log_prefix", "second", "-monitor_parent_process",
               "not-a-number", "-ownernetid", "76561197960287930", "-fo"});
    const ServerCommandLine line = Parse(argv);
    // The parser keeps the trailing slash; it is dropped later, when the storage takes the owner
    // folder.
    EXPECT_EQ(line.server.ownerFolder, "abc/");
    EXPECT_EQ(line.server.cloudFolder, "");
    EXPECT_EQ(line.options.clusterName, "MyCluster");
    EXPECT_EQ(line.options.shardName, "Caves");
    EXPECT_EQ(line.server.ugcDirectory, "/ugc");
    EXPECT_EQ(line.options.signalPrefix, "GLR_Master");
    EXPECT_EQ(line.options.secondaryLogPrefix, "second");
    // Text that is no number ends as 0 and does not disturb the options after it.
    EXPECT_EQ(line.options.parentProcessId, 0u);
    EXPECT_EQ(line.options.ownerNetId.ToString(), "76561197960287930");
    EXPECT_TRUE(line.options.friendsOnly);
}

TEST_F(ServerCommandLineTest, OwnerFolderGivesTheStorageLayout) {
    testsupport::TempDir root;
    PersistentStorage::SetStorageRoot(root.Path());
    // Both spellings must give one layout: the subfolder loses its slash, and the path ends in a
    // single one, not "abc//". The doubled separator after the root is the storage's own form.
    for (const char* owner : {"abc", "abc/"}) {
        PersistentStorage::SetOwnerFolder(owner);
        EXPECT_EQ(PersistentStorage::GetUserSubfolder(), "abc");
        EXPECT_EQ(PersistentStorage::GetUserStoragePath(), root.Path() + "//Gloamreach/abc/");
    }
    PersistentStorage::SetOwnerFolder("");
    EXPECT_EQ(PersistentStorage::GetUserStoragePath(), root.Path() + "//Gloamreach/");
    PersistentStorage::SetCloudFolder("cloud");
    EXPECT_EQ(PersistentStorage::GetUserIdFolder(), "cloud");
    PersistentStorage::SetCloudFolder("");
    EXPECT_EQ(PersistentStorage::GetUserIdFolder(), "");
}

}  // namespace
