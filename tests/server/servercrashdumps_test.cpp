// The dedicated server's crash dumps: named by the world's shard role, with the mods the server
// lists, the word and the texts handed over as they change. Each crash runs in a child process.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "networklib/Shard/shardmanager.h"
#include "networklib/listings/serverlisting.h"
#include "server/servercrashdumps.h"
#include "support/minidump_reader.h"
#include "support/test_support.h"
#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"

namespace {

TEST(ServerCrashDumps, TheDumpIsNamedByTheLastRoleAndCarriesTheListedMods) {
    const ServerModInfo lanterns{"workshop-5", "Lanterns", "1.2", "1.0", false};
    const struct {
        const char* name;
        std::vector<int32_t> roles;  // in the order the world took them
        std::vector<ServerModInfo> mods;
        const char* file;
        const char* serverMods;
    } cases[] = {
        {"master with a listed mod",
         {cShardManager::kDisabled, cShardManager::kMaster},
         {lanterns},
         "gloamreach_master.dmp",
         "SERVER MODS:\nworkshop-5:Lanterns version:1.2\n"},
        {"secondary",
         {cShardManager::kMaster, cShardManager::kSecondary},
         {},
         "gloamreach_caves.dmp",
         "SERVER MODS:\nnone\n"},
        {"no shard link", {}, {}, "gloamreach_caves.dmp", "SERVER MODS:\nnone\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir root;
        PersistentStorage::SetStorageRoot(root.Path());
        const std::string product = FileUtil::ToDiskPath(PersistentStorage::GetStorageRoot());
        std::filesystem::create_directories(product);
        const int signal = testdump::RunChild([&] {
            InstallServerCrashHandler();
            ServerCrashReport report;
            // A mod listed while the world was something else stays listed.
            for (int32_t role : c.roles) report.Publish(role, c.mods);
            std::abort();
        });
        PersistentStorage::ResetState();
        EXPECT_EQ(signal, SIGABRT);
        const std::vector<std::string> comments = testdump::ReadDump(product + c.file).Comments();
        ASSERT_EQ(comments.size(), 5u);
        const std::string word = std::string(c.file) == "gloamreach_master.dmp" ? "master" : "caves";
        EXPECT_EQ(comments[0].rfind("VERSION: " + word + ", Build: ", 0), 0u) << comments[0];
        EXPECT_EQ(comments[3], std::string("CLIENT MODS:\nnone\n") + '\0');
        EXPECT_EQ(comments[4], c.serverMods + std::string(1, '\0'));
        const std::string other = word == "master" ? "gloamreach_caves.dmp" : "gloamreach_master.dmp";
        EXPECT_FALSE(std::filesystem::exists(product + other)) << "one dump, under the last role's name";
    }
}

}  // namespace
