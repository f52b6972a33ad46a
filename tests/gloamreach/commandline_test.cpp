// The client's command line: argv to fields and collected messages, and the logged argument text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gloamreach/clientcommandline.h"
#include "support/test_support.h"
#include "systemlib/persistentstorage.h"

namespace {

// argv with writable texts, as main receives it.
class Argv {
public:
    explicit Argv(std::vector<std::string> arguments) : mTexts(std::move(arguments)) {
        // The program's name takes index 0, as in a real argv, so a case lists just the arguments
        // that follow it. It goes in before any pointer is taken, because inserting moves the
        // strings and would leave earlier pointers dangling.
        mTexts.insert(mTexts.begin(), "gloamreach_steam_x64");
        for (std::string& text : mTexts) mPointers.push_back(text.data());
        // The language promises that argv[argc] is null, so the list ends the same way here.
        mPointers.push_back(nullptr);
    }
    // Counts the texts and not the pointers, which leaves out the closing null: {"-port", "80"}
    // gives 3, with 4 pointers.
    int argc() const { return static_cast<int>(mTexts.size()); }
    char** argv() { return mPointers.data(); }

private:
    std::vector<std::string> mTexts;
    // These point into mTexts of the same object. A copied Argv would still point at the
    // original's texts, so Parse takes its argument by reference.
    std::vector<char*> mPointers;
};

// Each call starts from fresh CommandLineOptions, so nothing set by one case is seen by the next.
ClientCommandLine Parse(Argv& args) { return ParseClientCommandLine(args.argc(), args.argv(), CommandLineOptions{}); }

const std::string kPortMessage = "Invalid parameter provided, please use format: -port <Port 1024 ... 65535>\n";
const std::string kLanWarning = "[WARNING] -lan has been deprecated and replaced with -offline\n";

// One row of the table: the check looks at the fields the arguments should set or leave alone,
// while messages is the entire text the parse should collect, empty when it has nothing to say.
struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void(const ClientCommandLine&)> check;
    std::string messages;
};

TEST(ClientCommandLine, ArgumentsSetTheirFieldsAndCollectTheirMessages) {
    const std::vector<Case> cases = {
        {"nothing given keeps the defaults",
         {},
         [](const ClientCommandLine& c) {
             EXPECT_TRUE(c.options.overlayEnabled);
             EXPECT_TRUE(c.options.dataCollection);
             EXPECT_EQ(c.options.backupLogCount, 25);
             EXPECT_EQ(c.options.port, 0);
             EXPECT_FALSE(c.submitDataFiles);
         },
         ""},
        {"a port below 1024 is refused and the argument after it is parsed",
         {"-port", "80", "-nosound"},
         [](const ClientCommandLine& c) {
             // The refused 80 leaves the field at its default of 0, and the bad value does not
             // stop the parse: -nosound after it still counts.
             EXPECT_EQ(c.options.port, 0);
             EXPECT_TRUE(c.options.nosound);
         },
         kPortMessage},
        {"ports at both ends of the range",
         {"-port", "1024", "-master_port", "65535", "-external_port", "65536"},
         [](const ClientCommandLine& c) {
             // Both limits are inclusive. 65536 is the first value past the top, so it leaves its
             // field at 0 and adds a message naming its own option.
             EXPECT_EQ(c.options.port, 1024);
             EXPECT_EQ(c.options.masterPort, 65535);
             EXPECT_EQ(c.options.externalPort, 0);
         },
         "Invalid parameter provided, please use format: -external_port <Port 1024 ... 65535>\n"},
        {"a final +connect without a value ends parsing with its message",
         {"-offline", "+connect"},
         [](const ClientCommandLine& c) {
             // What was parsed before the incomplete option is kept.
             EXPECT_TRUE(c.options.offline);
             EXPECT_EQ(c.options.connectAddress, "");
         },
         "Invalid parameter provided, please use format: +connect <ip:port>\n"},
        {"+connect_region sets only the region",
         {"+connect_region", "eu"},
         [](const ClientCommandLine& c) {
             EXPECT_EQ(c.options.connectRegion, "eu");
             // "+connect" is also the beginning of "+connect_region", so matching by prefix would
             // wrongly put "eu" in the address.
             EXPECT_EQ(c.options.connectAddress, "");
         },
         ""},
        {"+connect family",
         {"+connect", "1.2.3.4:10999", "+connect_rowid", "row", "+connect_lobby", "L7"},
         [](const ClientCommandLine& c) {
             EXPECT_EQ(c.options.connectAddress, "1.2.3.4:10999");
             EXPECT_EQ(c.options.connectRowId, "row");
             // The lobby id is a field of ClientCommandLine itself, unlike the other connect
             // values, which are in its options.
             EXPECT_EQ(c.lobbyId, "L7");
         },
         ""},
        {"a final +connect_lobby without its id names the option's own format",
         {"+connect_lobby"},
         [](const ClientCommandLine& c) { EXPECT_EQ(c.lobbyId, ""); },
         "Invalid parameter provided, please use format: -connect_lobby <id>\n"},
        {"a Net ID that does not parse collects the Net ID message",
         {"+connect_steamid", "P:"},
         [](const ClientCommandLine& c) { EXPECT_TRUE(c.options.connectNetId.IsEmpty()); },
         "Invalid parameter provided, please use format: +connect_netid <id>\n"},
        {"a Net ID",
         {"+connect_netid", "76561197960287930"},
         [](const ClientCommandLine& c) { EXPECT_EQ(c.options.connectNetId.GetKind(), NetID::STEAM); },
         ""},
        {"any argument containing -lan goes offline with the warning",
         {"-lanparty"},
         [](const ClientCommandLine& c) { EXPECT_TRUE(c.options.offline); },
         kLanWarning},
        {"-disabledatacollection goes offline without data collection",
         {"-disabledatacollection"},
         [](const ClientCommandLine& c) {
             // One flag changes two fields: offline is turned on and dataCollection, true by
             // default, is turned off.
             EXPECT_TRUE(c.options.offline);
             EXPECT_FALSE(c.options.dataCollection);
         },
         ""},
        {"-backup_logs then -backup_log_count keeps the count",
         {"-backup_logs", "-backup_log_count", "3"},
         [](const ClientCommandLine& c) { EXPECT_EQ(c.options.backupLogCount, 3); },
         "[WARNING] -backup_logs has been deprecated and replaced with -backup_log_count\n"},
        {"-backup_log_count then -backup_logs ends at 100",
         {"-backup_log_count", "3", "-backup_logs"},
         [](const ClientCommandLine& c) { EXPECT_EQ(c.options.backupLogCount, 100); },
         "[WARNING] -backup_logs has been deprecated and replaced with -backup_log_count\n"},
        {"-tick accepts 15 and 60",
         {"-tick", "15", "-tick", "60"},
         [](const ClientCommandLine& c) { EXPECT_EQ(c.options.tick, 60); },
         ""},
        {"-tick refuses 14 and 61",
         {"-tick", "14", "-tick", "61"},
         [](const ClientCommandLine& c) { EXPECT_EQ(c.options.tick, 0); },
         "Invalid parameter provided, please use format: -tick <Tick Rate 15 .. 60>\n"
         "Invalid parameter provided, please use format: -tick <Tick Rate 15 .. 60>\n"},
        {"-players accepts 64 and refuses 65",
         {"-players", "64", "-players", "65"},
         [](const ClientCommandLine& c) { EXPECT_EQ(c.options.players, 64); },
         "Invalid parameter provided, please use format: -players <Max Players 1 .. 64>\n"},
        {"an unknown option is ignored and the next argument is an option of its own",
         {"-fullscreen", "-nosound"},
         [](const ClientCommandLine& c) { EXPECT_TRUE(c.options.nosound); },
         ""},
        {"both names of the config folder",
         {"-conf_dir", "Other"},
         [](const ClientCommandLine& c) { EXPECT_EQ(c.options.configFolder, "Other"); },
         ""},
        {"a process id that is no number watches nothing",
         {"-monitor_parent_process", "abc"},
         [](const ClientCommandLine& c) { EXPECT_EQ(c.options.parentProcessId, 0u); },
         ""},
        {"flags owned outside the record",
         {"-novsync", "-alternate_gc", "-submit_data_files", "-nooverlay"},
         [](const ClientCommandLine& c) {
             EXPECT_TRUE(c.noVSync);
             EXPECT_TRUE(c.alternateGC);
             EXPECT_TRUE(c.submitDataFiles);
             // The overlay is on by default, so this flag clears a field where the others in the
             // row set one.
             EXPECT_FALSE(c.options.overlayEnabled);
         },
         ""},
        {"server-only options are not known to the client",
         {"-cluster", "Mine", "-token", "abc"},
         [](const ClientCommandLine& c) {
             // Neither the options nor their values leave a trace: the fields stay empty and no
             // message is collected.
             EXPECT_EQ(c.options.clusterName, "");
             EXPECT_EQ(c.options.serverToken, "");
         },
         ""},
    };
    for (const Case& c : cases) {
        // Names the row in a failure's output, since every row fails at the same few lines.
        SCOPED_TRACE(c.name);
        Argv args(c.arguments);
        ClientCommandLine line = Parse(args);
        c.check(line);
        // Compares the whole text, so an extra, missing or reordered message fails the row. Two
        // refusals give two messages: -tick 14 and -tick 61 expect the same line twice.
        EXPECT_EQ(line.messages, c.messages);
    }
}

TEST(ClientCommandLine, RelativeStorageRootIsUsedWithAWarning) {
    // Parsing a storage root also changes PersistentStorage's shared setting, so the state is
    // reset here and again at the end to keep this test and others from seeing each other's root.
    PersistentStorage::ResetState();
    testsupport::TempDir dir;
    Argv absolute({"-persistent_storage_root", dir.Path()});
    ClientCommandLine line = Parse(absolute);
    EXPECT_EQ(line.messages, "");
    EXPECT_EQ(line.options.persistentStorageRoot, dir.Path());
    // The option keeps the path as it was given, while the storage setting ends in a slash.
    EXPECT_EQ(PersistentStorage::GetRootSetting(), dir.Path() + "/");

    Argv relative({"-persistent_storage_root", "here"});
    line = Parse(relative);
    // The line was assigned anew by the second parse, so this is that parse's text alone.
    EXPECT_EQ(line.messages,
              "[WARNING] It looks like you're passing a relative path to -persistent_storage_root. Please use an "
              "absolute path.\n");
    // The warning does not reject the path: "here" replaces the absolute root of the first parse.
    EXPECT_EQ(PersistentStorage::GetRootSetting(), "here/");
    PersistentStorage::ResetState();
}

TEST(ClientCommandLine, LoggedArgumentsShowThePasswordAsAsterisks) {
    Argv args({"+connect", "10.0.0.1:10999", "+password", "hunter2", "-offline"});
    ClientCommandLine line = Parse(args);
    // The options hold the real password, which the connection needs; the asterisks appear just in
    // the text made for the log.
    EXPECT_EQ(line.options.connectPassword, "hunter2");
    // The program's name is left out, and a space follows each argument, the last one included.
    EXPECT_EQ(JoinCommandLineArguments(args.argc(), args.argv()),
              "+connect 10.0.0.1:10999 +password ******* -offline ");

    Argv missing({"+password"});
    line = Parse(missing);
    EXPECT_EQ(line.messages, "Invalid parameter provided, please use format: +password <password>\n");
    // With no value after +password there is nothing to mask, and the text ends after the option
    // and its space.
    EXPECT_EQ(JoinCommandLineArguments(missing.argc(), missing.argv()), "+password ");
}

}  // namespace
