// The permission lists' files as the host reads and writes them, and what changes them: the
// whitelist's edits, the scripts' block list, and bans, timed in memory or permanent on file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../network_fixture.h"
#include "networklib/hosting/permissionlist.h"
#include "networklib/listings/playerlistingdata.h"
#include "util/hashedstring.h"

namespace {

using namespace permissionlist;

// The single byte that ends a field. Kept apart from the texts because a hex escape takes in every
// hex digit after it: written in one literal, the first letters of "Camp" would become part of the
// number.
const std::string kSep = "\xBA";

NetID Steam(uint64_t id) {
    NetID netId;
    netId.SetSteamID(id);
    return netId;
}

// The parameters follow the order of the fields in a line, and the empty defaults match what the
// parser gives for fields a short line lacks.
cPermissionListEntry Entry(const std::string& userId, const NetID& netId, const std::string& time = "",
                           const std::string& character = "", const std::string& server = "",
                           const std::string& description = "") {
    return cPermissionListEntry{userId, netId, time, character, server, description};
}

TEST(PermissionListFiles, LinesOfEveryFormRead) {
    // A line with one field is a user id if it has a known prefix, otherwise a Net ID; blank
    // lines, "nobody" and "0" are dropped. A user id whose Net ID cannot be read keeps its entry
    // with that field empty. The last line has no line end and still counts.
    const std::string text = "QU_1" + kSep + "76561198000000001" + kSep + "1700000000" + kSep + "hero" + kSep +
                             "Camp" + kSep + "Cosy\r\n" +  // edited on Windows
                             "QU_2" + kSep + "76561198000000002\n" +
                             "OU_3\n" +
                             "\n" +
                             "76561198000000004\n" +
                             "nobody\n" +
                             "0\n" +  // a Net ID that names nobody
                             "QU_5" + kSep + "not a net id" + kSep + "1" + kSep + "scout";
    const std::vector<cPermissionListEntry> expected = {
        Entry("QU_1", Steam(76561198000000001), "1700000000", "hero", "Camp", "Cosy"),
        Entry("QU_2", Steam(76561198000000002)),
        Entry("OU_3", NetID()),
        Entry("", Steam(76561198000000004)),
        Entry("QU_5", NetID(), "1", "scout"),
    };
    EXPECT_EQ(ParsePermissionList(text), expected);
    // "friend" has neither prefix and is left out, and the carriage return does not become part of
    // the id.
    EXPECT_EQ(ParseUserIdList("QU_a\r\n\nOU_b\nfriend\nQU_c"), (std::vector<std::string>{"QU_a", "OU_b", "QU_c"}));
}

TEST(PermissionListFiles, WhatIsWrittenReadsBackTheSame) {
    const std::vector<cPermissionListEntry> entries = {
        Entry("QU_1", Steam(76561198000000001), "1700000000", "hero", "Camp", "Cosy"),
        Entry("OU_2", NetID(), "1700000001"),
        Entry("", Steam(76561198000000004)),  // the older form
    };
    const std::string text = FormatPermissionList(entries);
    // An entry with a user id always gets its five separators, even around empty fields, because
    // position alone tells the fields apart. One without a user id is written as the bare Net ID.
    EXPECT_EQ(text, "QU_1" + kSep + "76561198000000001" + kSep + "1700000000" + kSep + "hero" + kSep + "Camp" + kSep +
                        "Cosy\n" + "OU_2" + kSep + kSep + "1700000001" + kSep + kSep + kSep + "\n" +
                        "76561198000000004\n");
    EXPECT_EQ(ParsePermissionList(text), entries);
    EXPECT_EQ(FormatUserIdList({"QU_a", "OU_b"}), "QU_a\nOU_b\n");
}

TEST(PermissionListFiles, FieldsCannotSplitALine) {
    // A script's texts may hold the bytes that end fields and lines: they are left out.
    const std::vector<cPermissionListEntry> entries = {
        Entry("QU_1", NetID(), "1", "he" + kSep + "ro", "Camp\nQU_forged", "line\r\nbreak"),
    };
    // Left in, the line break in "Camp\nQU_forged" would start a second line, which would read
    // back as a ban on QU_forged.
    const std::vector<cPermissionListEntry> read = ParsePermissionList(FormatPermissionList(entries));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], Entry("QU_1", NetID(), "1", "hero", "CampQU_forged", "linebreak"));
    EXPECT_EQ(ParseUserIdList(FormatUserIdList({"QU_a\nQU_b"})), std::vector<std::string>{"QU_aQU_b"});
}

class PermissionLists : public nettest::NetworkTest {
protected:
    void SetUp() override {
        nettest::NetworkTest::SetUp();
        // The lists are saved only by a manager that has a game, as the last test shows.
        net.SetGame(&shell);
    }
    std::string File(const char* name) { return testsupport::ReadFile(net.GetPermissionListFolder() + name); }
    bool Exists(const char* name) { return std::filesystem::exists(net.GetPermissionListFolder() + name); }

    testsupport::LogCapture log;
    nettest::RecordingShell shell;
    cNetworkManager net;
};

TEST_F(PermissionLists, TheWhitelistIsSavedOnlyWhenItChanges) {
    net.AddToWhiteList("QU_friend");
    EXPECT_TRUE(log.Contains("Player QU_friend added to whitelist"));
    EXPECT_EQ(File("whitelist.txt"), "QU_friend\n");
    // With the file deleted, its return would betray a needless save: adding a present id or
    // removing an absent one must write nothing.
    std::filesystem::remove(net.GetPermissionListFolder() + "whitelist.txt");
    net.AddToWhiteList("QU_friend");
    net.RemoveFromWhiteList("QU_stranger");
    EXPECT_FALSE(Exists("whitelist.txt"));
    net.AddToWhiteList("OU_2");
    net.RemoveFromWhiteList("QU_friend");
    EXPECT_TRUE(log.Contains("Player QU_friend removed from whitelist"));
    EXPECT_EQ(File("whitelist.txt"), "OU_2\n");
    net.LoadPermissionLists();
    EXPECT_EQ(net.GetWhiteList(), std::vector<std::string>{"OU_2"});
}

TEST_F(PermissionLists, BansAreTimedInMemoryOrPermanentOnFile) {
    cPlayerListingData scout("QU_scout");
    scout.SetNetID(Steam(76561198000000009));
    // Thirty seconds is a timed ban, so it is remembered in memory and no file appears.
    net.BanClient(scout, 30.0f, false);
    EXPECT_TRUE(net.IsTempBanned("QU_scout"));
    EXPECT_FALSE(Exists("blocklist.txt"));

    net.BanClient(scout, 0.0f, true);  // a kick without time bans for good
    net.BanUser("OU_gone", -1.0f, false);
    // The new entry takes the old one's place at the front, and its Net ID is empty because
    // BanUser is given only a user id.
    net.BanUser("QU_scout", 0.0f, false);  // replaces the entry
    const std::vector<cPermissionListEntry>& list = net.GetBlockList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].mUserId, "QU_scout");
    EXPECT_TRUE(list[0].mNetID.IsEmpty());
    EXPECT_FALSE(list[0].mTimestamp.empty());
    EXPECT_EQ(list[1].mUserId, "OU_gone");
    EXPECT_EQ(ParsePermissionList(File("blocklist.txt")), list);

    // One entry has no user id and the other no Net ID, so plain comparison with an empty value
    // would match both. Reloading shows that the list reached the file.
    net.SetBlocklist({Entry("", Steam(76561198000000004)), Entry("QU_1", NetID(), "1")});
    net.LoadPermissionLists();
    EXPECT_TRUE(net.IsNetIDBlockListed(Steam(76561198000000004)));
    EXPECT_TRUE(net.IsBlockListed("QU_1"));
    // An entry without a user id or Net ID names nobody.
    EXPECT_FALSE(net.IsBlockListed(""));
    EXPECT_FALSE(net.IsNetIDBlockListed(NetID()));
}

TEST_F(PermissionLists, NothingIsWrittenWithoutAGame) {
    cNetworkManager bare;
    bare.AddToWhiteList("QU_friend");
    bare.BanUser("QU_x", 0.0f, false);
    EXPECT_FALSE(Exists("whitelist.txt"));
    EXPECT_FALSE(Exists("blocklist.txt"));
    // The ban still holds in memory; only the saving is left out.
    EXPECT_EQ(bare.GetBlockList().size(), 1u);
}

}  // namespace
