// What friends see of the user's game (rich presence and its join line) and the store's answers
// of the network platform object.
#include <gtest/gtest.h>

#include "networklib/store/networkplatform.h"
#include "networklib/store/richpresence.h"
#include "platform/store/storageuser.h"
#include "platform/store/storeuser.h"
#include "../store_fixture.h"
#include "support/storage_fixture.h"
#include "systemlib/inifile.h"
#include "systemlib/storeplatform.h"

using namespace storetest;

namespace {

// Drives presence objects and the network platform object through their setters, then checks the
// result either in the object's own entries or in the world shared by the user sessions. Update
// carries a presence object's entries into that world, so the tests call it before reading there.
// The ada and bo sessions sit on the same world, which is how one user's announcement can be read
// through the other. The last test uses a storage fixture instead and has no store user.
class Presence : public ::testing::Test, public StoreWorldFixture {
protected:
    Presence() { presence.SetStoreUser(&ada); }
    // The result of FromString is not checked, so the join-line cases can pass empty or malformed
    // text and see what the presence makes of the id.
    NetID Server(const char* text) {
        NetID id;
        id.FromString(text, std::strlen(text));
        return id;
    }
    // Returns a copy of what the world holds for Ada at this moment, so call it again after each
    // Update.
    std::map<std::string, std::string> Published() { return world.GetRichPresence(kAda); }

    // The sessions need the loaded world, which the base class has ready before these members are
    // built. Presence keeps a pointer to ada, so it is declared after her and destroyed first.
    StoreUserSession ada{world, kAda};
    StoreUserSession bo{world, kBo};
    SteamRichPresence presence;
};

// The id and the address are judged separately: a row with only a good id yields just the
// +connect_netid part, and a host name in place of a numeric address yields nothing even with a
// valid port.
TEST_F(Presence, TheJoinLineCarriesOnlyWellFormedValues) {
    const struct {
        const char* netId;
        const char* ip;
        uint16_t port;
        const char* connect;
    } cases[] = {
        {"90071992547410001", "192.0.2.4", 10999, "+connect_netid 90071992547410001 +connect 192.0.2.4:10999"},
        {"", "192.0.2.4", 11000, "+connect 192.0.2.4:11000"},
        {"90071992547410001", "", 0, "+connect_netid 90071992547410001"},
        {"", "", 0, ""},
        // Whatever a listing says about its address cannot add options to a friend's command line.
        {"", "192.0.2.4 +password hunter2", 10999, ""},
        {"", "evil.example", 10999, ""},
        {"P:name +password x", "", 0, ""},
    };
    for (const auto& c : cases) {
        // A new object for each row keeps the previous row's server out of this one. The entries
        // are read without an Update.
        SteamRichPresence fresh;
        fresh.SetStoreUser(&ada);
        fresh.SetServerNetID(Server(c.netId));
        fresh.SetServerAddress(c.ip, c.port);
        const auto& entries = fresh.GetEntries();
        // A missing key and an empty value count as the same result.
        const std::string connect = entries.count("connect") ? entries.at("connect") : "";
        EXPECT_EQ(connect, c.connect) << c.ip << " " << c.netId;
    }
}

TEST_F(Presence, KeysAreSentOnceAndClearedByEmptyValues) {
    presence.SetServerNetID(Server("90071992547410001"));
    presence.SetServerAddress("192.0.2.4", 10999);
    presence.SetStatus("Camp\nA quiet world");
    presence.Update();
    EXPECT_EQ(Published().at("server_ip"), "192.0.2.4");
    EXPECT_EQ(Published().at("server_port"), "10999");
    EXPECT_EQ(Published().at("server_steamid"), "90071992547410001");
    EXPECT_EQ(Published().at("status"), "Camp\nA quiet world");
    EXPECT_EQ(ada.GetPresenceRequests(), std::vector<uint64_t>{kBo});  // each friend asked once
    // The count after the first Update is the baseline; setting the same status again must leave
    // it unchanged.
    const size_t sent = ada.GetPresenceSent().size();
    presence.SetStatus("Camp\nA quiet world");
    presence.Update();
    EXPECT_EQ(ada.GetPresenceSent().size(), sent);

    presence.Clear();
    presence.Update();
    EXPECT_TRUE(Published().empty());
    EXPECT_TRUE(presence.GetEntries().empty());
    // Everything is already gone here, so a second Clear and Update must send nothing more.
    const size_t cleared = ada.GetPresenceSent().size();
    presence.Clear();
    presence.Update();
    EXPECT_EQ(ada.GetPresenceSent().size(), cleared);
}

TEST_F(Presence, AFriendsServerIsReadFromTheirAnnouncement) {
    SteamRichPresence friendPresence;
    friendPresence.SetStoreUser(&bo);
    friendPresence.SetServerNetID(Server("90071992547410001"));
    friendPresence.Update();
    // Presence is bound to ada, so Bo's id reaches it only through the world. Cy has announced
    // nothing, and a plain RichPresence has no store user, so both give an empty id.
    EXPECT_EQ(presence.GetFriendServerNetID(kBo).ToString(), "90071992547410001");
    EXPECT_TRUE(presence.GetFriendServerNetID(kCy).IsEmpty());
    EXPECT_TRUE(RichPresence().GetFriendServerNetID(kBo).IsEmpty());
}

TEST_F(Presence, TheNetworkPlatformAnswersForTheStore) {
    SteamNetworkPlatform platform;
    platform.SetStoreUser(&ada);
    EXPECT_EQ(platform.GetUserID(), UserId(kAda));
    EXPECT_EQ(platform.GetOwnerUserID(), "");
    // The owner id is empty until set; this number is kBo, so the answer becomes
    // "OU_76561190000000002".
    platform.SetOwnerNetID(Server("76561190000000002"));
    EXPECT_EQ(platform.GetOwnerUserID(), UserId(kBo));
    std::string name;
    EXPECT_TRUE(platform.GetUserName(name));
    EXPECT_EQ(name, "Ada");
    EXPECT_TRUE(platform.HasPlatform(1));
    EXPECT_FALSE(platform.HasPlatform(2));
    const NetworkPlatform::NetworkDefaults defaults = platform.GetNetworkDefaults();
    for (const auto& group : defaults.groups) {
        EXPECT_FLOAT_EQ(group.rateA, 0.2f);
        EXPECT_FLOAT_EQ(group.rateB, 20.0f);
        EXPECT_EQ(std::vector<int32_t>(group.counts, group.counts + 4), (std::vector<int32_t>{0, 10, 1, 9}));
    }
    IniFile master, other;
    platform.WriteShardDefaults(master, true);
    platform.WriteShardDefaults(other, false);
    // With the flag true no STEAM section is written, hence the size of -1; with false both ports
    // are.
    EXPECT_EQ(master.GetSectionSize("STEAM"), -1);
    EXPECT_STREQ(other.GetValue("STEAM", "master_server_port", ""), "27017");
    EXPECT_STREQ(other.GetValue("STEAM", "authentication_port", ""), "8767");
}

// Without store settings nobody signs in; the offline user id still tells one client storage
// from another, so a second player on the machine or the network is not the first one again.
class WithoutAStoreUser : public testsupport::StorageTest {};

TEST_F(WithoutAStoreUser, EachClientStorageIsAPlayerOfItsOwn) {
    ASSERT_EQ(GetStoreUser(), nullptr);
    SteamNetworkPlatform platform;
    const std::string first = platform.GetUserID();
    EXPECT_EQ(first, "OU_" + std::to_string(GetStorageUserId()));
    // A zero id would be the same for every storage and could not tell players apart.
    EXPECT_NE(first, "OU_0");
    EXPECT_EQ(platform.GetOfflineUserID(), first);
    testsupport::TempDir secondClient;
    // The first id must be read before the root moves. The same platform object then has to give a
    // new id, so it may not hold on to the earlier one.
    PersistentStorage::SetStorageRoot(secondClient.Path());
    EXPECT_NE(platform.GetUserID(), first);
}

}  // namespace
