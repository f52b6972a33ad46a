// TheNet's administration on a host without a peer: who counts as an admin, kicks and bans as
// the host's own requests, the block list as script tables and through its file, the master
// world's whitelist, the local mute list and the present-admin question.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../game_messages_fixture.h"
#include "networklib/Shard/shardplayerlist.h"
#include "networklib/thenet/networkluaproxy_methods.h"
#include "networklib/listings/playerlistingdata.h"
#include "platform/store/storeworld.h"
#include "support/flavour_scope.h"
#include "support/test_support.h"

using namespace gamemessagetest;

namespace {

// Runs Lua expressions against a host manager that has an admin, OU_scout, and an ordinary player,
// OU_guest, connected, then compares the returned text with the manager's lists, log and recorded
// shell calls. The fixture makes its manager the instance and then installs the proxy in the
// simulation's Lua state, so script calls and the direct calls on net act on the same lists and
// roles. Tests switch the cluster role, user records and received player list by hand, in place of
// other worlds. That state and the process-wide store carry over from step to step, so the order
// of the steps matters and each loop must undo what its cases arranged.
constexpr uint64_t kGuestGUID = 0x4004;

// The cluster's player list as a player's client receives it.
class ReceivedPlayerList : public ShardPlayerList {
public:
    // Does nothing, because the tests write the listings directly and nobody here waits to hear of
    // a change.
    void MarkDirty() override {}
    // Returns a pointer into the vector, or null for an unknown id. Replacing the listings or
    // removing the entry makes the pointer invalid.
    const cPlayerListingData* FindListing(const std::string& userId) const override {
        for (const cPlayerListingData& listing : listings)
            if (listing.GetUserId() == userId) return &listing;
        return nullptr;
    }
    // The pointers lead to this object's own elements, so they too last only until the listings
    // change.
    std::vector<const cPlayerListingData*> GetListings() const override {
        std::vector<const cPlayerListingData*> out;
        for (const cPlayerListingData& listing : listings) out.push_back(&listing);
        return out;
    }
    std::vector<cPlayerListingData> listings;
};

cPlayerListingData Listing(const std::string& userId, bool admin) {
    cPlayerListingData listing(userId);
    listing.SetServerAdmin(admin);
    return listing;
}

// The process's time zone for the length of a test.
class TimeZoneScope {
public:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not survive the change. tzset then makes the C library take up the new zone.
    explicit TimeZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) mOld = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneScope() {
        if (mOld)
            setenv("TZ", mOld->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty string: the
    // destructor removes the variable in the first case and restores the text in the second.
    std::optional<std::string> mOld;
};

class TheNetAdmin : public HostMessages {
protected:
    void SetUp() override {
        HostMessages::SetUp();
        cNetworkManager::SetInstance(&net);
        NetworkLuaProxy::Install(sim.get());
        AddUser(kScoutGUID, "OU_scout", "scout", true);
        // The last argument is the admin flag. The kick and ban tests rest on scout having it and
        // guest not.
        AddUser(kGuestGUID, "OU_guest", "guest", false);
    }
    void TearDown() override {
        // The received list is a member of this class and is destroyed before anything the base
        // class holds, so the shard manager has to let go of its pointer here.
        net.GetShardManager().SetPlayerListObject(nullptr);
        net.GetShardManager().SetRole(cShardManager::kDisabled);
        HostMessages::TearDown();
        // Cleared last, so that the base's tear-down still runs with the instance set.
        cNetworkManager::SetInstance(nullptr);
    }
    // Several results come back joined by commas, as in "nil,true", and a Lua error comes back as
    // its message. Since nil reads as the word nil, nothing between two commas means an empty
    // string.
    std::string Eval(const std::string& expression) { return testsupport::LuaEval(sim->GetLuaState(), expression); }
    // The path already ends in a separator: the tests append the file name directly.
    std::string ListFolder() const { return net.GetPermissionListFolder(); }

    ReceivedPlayerList received;
};

TEST_F(TheNetAdmin, TheAdminTestAsksTheObjectElseTheClustersListing) {
    cShardManager& shards = net.GetShardManager();
    struct Case {
        const char* what;
        // Runs just before the question is asked and may change roles, records or the received
        // list; the end of the loop takes those changes back.
        std::function<void()> arrange;
        const char* userId;
        bool admin;
    };
    const Case cases[] = {
        {"an admin's own object", [] {}, "OU_scout", true},
        {"a player's own object", [] {}, "OU_guest", false},
        {"the object wins over the cluster",
         [&] {
             // The record says admin while the guest's own object says not. The expected false
             // shows that the record is not consulted once an object is found.
             shards.SetRole(cShardManager::kMaster);
             shards.PutUserRecord(Listing("OU_guest", true));
         },
         "OU_guest", false},
        {"no object, an admin's cluster record",
         [&] {
             shards.SetRole(cShardManager::kMaster);
             shards.PutUserRecord(Listing("OU_far", true));
         },
         "OU_far", true},
        {"no object, a player's cluster record",
         [&] {
             shards.SetRole(cShardManager::kSecondary);
             shards.PutUserRecord(Listing("OU_far", false));
         },
         "OU_far", false},
        {"no object and no record", [] {}, "OU_nobody", false},
        {"a dedicated host's own object speaks for nobody",
         [&] { net.AssumeNetworkGame(RakNet::RakNetGUID(kHostGUID), true); }, "QU_host", false},
        {"the dedicated host's user by its cluster record",
         [&] {
             // The second argument makes the host a dedicated one, whose own object is passed
             // over. The same user therefore gets false in the case above and true here, where a
             // record exists.
             net.AssumeNetworkGame(RakNet::RakNetGUID(kHostGUID), true);
             shards.SetRole(cShardManager::kMaster);
             shards.PutUserRecord(Listing("QU_host", true));
         },
         "QU_host", true},
        {"a player's client reads the list it received",
         [&] {
             // In the player role the answer comes from the list object and not from user records,
             // so no record is put here.
             received.listings = {Listing("OU_far", true)};
             shards.SetRole(cShardManager::kPlayer);
             shards.SetPlayerListObject(&received);
         },
         "OU_far", true},
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(thenet::IsUserAdmin(c.userId), c.admin) << c.what;
        // Each case must start as the fixture left things: no list object, no cluster role, none
        // of the ids used above on record and a host that is not dedicated. A record left for
        // OU_far, for example, would still be there for the later case that means to test the
        // received list alone.
        shards.SetPlayerListObject(nullptr);
        shards.SetRole(cShardManager::kDisabled);
        shards.EraseUserRecord("OU_far");
        shards.EraseUserRecord("OU_guest");
        shards.EraseUserRecord("QU_host");
        net.AssumeNetworkGame(RakNet::RakNetGUID(kHostGUID), false);
    }
}

TEST_F(TheNetAdmin, KicksAndBansReachTheHostOnlyForNonAdmins) {
    // A kick without a time records nothing; with one, a timed ban that kicks.
    EXPECT_EQ(Eval("TheNet:Kick('OU_guest')"), "nil");
    EXPECT_TRUE(log.Contains("[Kick] (QU_host) host kicked (OU_guest) guest"));
    EXPECT_EQ(Calls(), "Networking_KickMetricsEvent(QU_host,OU_guest)");
    EXPECT_FALSE(net.IsTempBanned("OU_guest"));
    // The same call with 30 as its second argument leaves a temporary ban behind, where the kick
    // above left none.
    EXPECT_EQ(Eval("TheNet:Kick('OU_guest', 30)"), "nil");
    EXPECT_TRUE(net.IsTempBanned("OU_guest"));

    // A ban for a time stays in memory; without one it goes to the block list.
    EXPECT_EQ(Eval("TheNet:BanForTime('OU_away', '45')"), "nil");
    EXPECT_TRUE(log.Contains("[Ban] (QU_host) host banned (OU_away)"));
    EXPECT_TRUE(net.IsTempBanned("OU_away"));
    EXPECT_FALSE(net.IsBlockListed("OU_away"));
    EXPECT_EQ(Eval("TheNet:Ban('OU_gone')"), "nil");
    EXPECT_TRUE(net.IsBlockListed("OU_gone"));
    EXPECT_FALSE(net.IsTempBanned("OU_gone"));
    // Reading the recorded calls also empties them, so the loop below sees just what its own calls
    // add.
    Calls();

    // A duration that is no number counts as 0 s, which the host does not take as a ban.
    log.Clear();
    EXPECT_EQ(Eval("TheNet:BanForTime('OU_other', {})"), "nil");
    EXPECT_FALSE(net.IsTempBanned("OU_other"));
    EXPECT_FALSE(net.IsBlockListed("OU_other"));

    // Admins and the empty id: nothing is sent at all.
    for (const char* call : {"TheNet:Kick('OU_scout', 5)", "TheNet:Ban('OU_scout')", "TheNet:BanForTime('OU_scout', 5)",
                             "TheNet:Kick('')", "TheNet:Ban('')", "TheNet:BanForTime('', 5)"}) {
        EXPECT_EQ(Eval(call), "nil") << call;
        EXPECT_EQ(Calls(), "") << call;
    }
    EXPECT_FALSE(log.Contains("[Kick]") || log.Contains("[Ban]"));
    EXPECT_FALSE(net.IsTempBanned("OU_scout"));
    // A missing id is an argument error, unlike the empty id above, which is passed over quietly.
    EXPECT_NE(Eval("TheNet:Kick()").find("string expected"), std::string::npos);
}

TEST_F(TheNetAdmin, TheBlockListAsTables) {
    // next fails on nil, so this also shows that an empty list still comes back as a table.
    EXPECT_EQ(Eval("next(TheNet:GetBlacklist())"), "nil");

    StoreWorld store;
    ASSERT_TRUE(store.LoadText("[USER.76561190000000007]\nname = Bramble\n"));
    // The store is process-wide but this one is a local, so it is set around the calls that need
    // it and must be cleared before the test ends.
    StoreWorld::SetProcess(&store);
    // The expected days hold only in a known zone: west of Greenwich, local time at timestamp 0 is
    // still 1969-12-31.
    TimeZoneScope utc("UTC");
    // The list is the last argument and the one before it is ignored. The entries cover a full
    // record, one using "steamid" with most fields left out, and one whose timestamp is not a
    // number.
    const std::string set = R"(
        TheNet:SetBlacklist('ignored', {
            {userid = 'OU_one', netid = '76561190000000007', timestamp = '0', character = 'wisp',
             servername = 'Hollow', serverdescription = 'quiet'},
            {userid = 'OU_two', steamid = '76561190000000008', timestamp = '86400'},
            {userid = 'OU_three', timestamp = 'soon'},
        }))";
    ASSERT_EQ(Eval(set), "nil");
    StoreWorld::SetProcess(nullptr);
    const std::vector<cPermissionListEntry>& list = net.GetBlockList();
    ASSERT_EQ(list.size(), 3u);
    // "steamid" without "netid" is a store id.
    EXPECT_EQ(list[1].mNetID.GetKind(), NetID::STEAM);
    EXPECT_EQ(list[1].mNetID.GetSteamID(), 76561190000000008ull);

    StoreWorld::SetProcess(&store);
    std::string first;
    for (int i = 1; i <= 3; ++i) {
        // The function wrapper lets one expression return eight fields of a single entry, in the
        // order of the expected text below.
        std::string expression = "(function() local e = TheNet:GetBlacklist()[" + std::to_string(i) + "] return ";
        expression += "e.userid, e.netid, e.netprofilename, e.character, e.timestamp, e.date, e.servername, "
                      "e.serverdescription end)()";
        first += Eval(expression) + "|";
    }
    StoreWorld::SetProcess(nullptr);
    // 86400 seconds is exactly one day, hence 1970-01-02. The timestamp "soon" is kept as text but
    // gives an empty date, and fields that were not supplied read as empty strings.
    EXPECT_EQ(first,
              "OU_one,76561190000000007,Bramble,wisp,0,1970-01-01,Hollow,quiet|"
              "OU_two,76561190000000008,,,86400,1970-01-02,,|"
              "OU_three,,,,soon,,,|");
    // A table that is not the last argument changes nothing.
    EXPECT_EQ(Eval("TheNet:SetBlacklist({}, 'not a list')"), "nil");
    EXPECT_EQ(net.GetBlockList().size(), 3u);
    // Setting replaces the whole list and does not add to it, so an empty table clears all three
    // entries.
    EXPECT_EQ(Eval("TheNet:SetBlacklist({})"), "nil");
    EXPECT_EQ(Eval("next(TheNet:GetBlacklist())"), "nil");
}

TEST_F(TheNetAdmin, TheBlockListSurvivesItsFileWithFieldsThatCannotSplitIt) {
    // In the Lua text \186 is the byte 0xBA, which separates fields in the saved file. Setting the
    // list also writes that file, which is read back next.
    ASSERT_EQ(Eval("TheNet:SetBlacklist({{userid = 'OU_one', character = 'line\\nbreak', servername = "
                   "'sp\\186lit\\r', timestamp = '5'}, {userid = 'OU_two\\n\\186OU_forged'}})"),
              "nil");
    const std::string text = testsupport::ReadFile(ListFolder() + "blocklist.txt");
    // One line for each of the two entries. A line break kept from the character or the user id
    // would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    // The line break and separator inside the id are dropped and its two halves run together, so
    // OU_forged cannot become an entry of its own.
    EXPECT_NE(text.find("\nOU_twoOU_forged\xBA"), std::string::npos);

    const char* read = "(function() local t = TheNet:GetBlacklist() return #t, t[1].character, t[1].servername, "
                       "t[1].timestamp, t[2].userid end)()";
    const std::string before = Eval(read);
    EXPECT_EQ(before, "2,linebreak,split,5,OU_twoOU_forged");
    // The list is emptied first and the saved text put back afterwards, so what the reload finds
    // can only come from the file.
    EXPECT_EQ(Eval("TheNet:SetBlacklist({})"), "nil");
    // Binary mode keeps the bytes as they were, and the temporary stream closes at the end of this
    // statement, before the load opens the file.
    std::ofstream(ListFolder() + "blocklist.txt", std::ios::binary) << text;
    EXPECT_EQ(Eval("TheNet:LoadPermissionLists()"), "nil");
    EXPECT_EQ(Eval(read), before);
}

TEST_F(TheNetAdmin, TheWhitelistBelongsToTheMasterWorldsServer) {
    cShardManager& shards = net.GetShardManager();
    const std::string file = ListFolder() + "whitelist.txt";
    // A server outside a cluster is its own master world.
    EXPECT_EQ(Eval("TheNet:AddToWhiteList('OU_friend'), TheNet:IsWhiteListed('OU_friend')"), "nil,true");
    EXPECT_EQ(testsupport::ReadFile(file), "OU_friend\n");
    EXPECT_TRUE(log.Contains("Player OU_friend added to whitelist"));
    // With the file gone, its absence after the second add proves that nothing was written.
    std::filesystem::remove(file);
    log.Clear();
    EXPECT_EQ(Eval("TheNet:AddToWhiteList('OU_friend')"), "nil");
    EXPECT_FALSE(std::filesystem::exists(file)) << "a duplicate is not saved";
    EXPECT_FALSE(log.Contains("added to whitelist"));
    EXPECT_EQ(Eval("TheNet:AddToWhiteList('OU_a\\nOU_b')"), "nil");
    // The log shows the line break as a backslash and an n, so a refused id cannot start a log
    // line of its own.
    EXPECT_TRUE(log.Contains("AddToWhiteList refused a user id holding a control character: OU_a\\nOU_b"));
    EXPECT_EQ(net.GetWhiteList(), std::vector<std::string>{"OU_friend"});

    shards.SetRole(cShardManager::kMaster);
    EXPECT_EQ(Eval("TheNet:RemoveFromWhiteList('OU_friend'), TheNet:IsWhiteListed('OU_friend')"), "nil,false");
    EXPECT_TRUE(log.Contains("Player OU_friend removed from whitelist"));
    EXPECT_EQ(testsupport::ReadFile(file), "");
    // Put back so that the refusals below have an entry to leave untouched.
    EXPECT_EQ(Eval("TheNet:AddToWhiteList('OU_friend')"), "nil");

    struct Refusal {
        const char* where;
        std::function<void()> arrange;
    };
    const Refusal refusals[] = {
        {"a secondary world", [&] { shards.SetRole(cShardManager::kSecondary); }},
        {"a client", [&] {
             // The secondary role of the case before is taken off first. The refusal then rests on
             // being a client, since a server outside a cluster would be accepted.
             shards.SetRole(cShardManager::kDisabled);
             net.SetRoles(false, true);
         }},
    };
    for (const Refusal& r : refusals) {
        r.arrange();
        log.Clear();
        // The count of 0 shows that a refused question returns no value at all, and not false.
        EXPECT_EQ(Eval("TheNet:AddToWhiteList('OU_new'), TheNet:RemoveFromWhiteList('OU_friend'), "
                       "select('#', TheNet:IsWhiteListed('OU_friend'))"),
                  "nil,nil,0")
            << r.where;
        for (const char* line : {"AddToWhiteList can only be run on the master server",
                                 "RemoveFromWhiteList can only be run on the master server",
                                 "IsWhiteListed can only be run on the master server"})
            EXPECT_TRUE(log.Contains(line)) << r.where << ": " << line;
        EXPECT_EQ(net.GetWhiteList(), std::vector<std::string>{"OU_friend"}) << r.where;
    }
}

TEST_F(TheNetAdmin, MutingFollowsInTheClientTable) {
    const char* muted = "TheNet:GetClientTableForUser('OU_guest').muted";
    EXPECT_EQ(Eval(muted), "false");
    // Without a second argument the call mutes; it takes an explicit false to undo it.
    EXPECT_EQ(Eval("TheNet:SetPlayerMuted('OU_guest')"), "nil");
    EXPECT_EQ(Eval(muted), "true");
    EXPECT_EQ(Eval("TheNet:SetPlayerMuted('OU_guest', true)"), "nil");
    EXPECT_EQ(Eval("TheNet:SetPlayerMuted('OU_guest', false)"), "nil");
    EXPECT_EQ(Eval(muted), "false");
    EXPECT_FALSE(net.GetVoiceChat().IsMuted("OU_guest"));
    EXPECT_EQ(Eval("TheNet:IsVoiceActive('OU_guest')"), "false");
}

TEST_F(TheNetAdmin, WhoIsAnAdminHereAndInTheCluster) {
    // The host's own connection is its admin user's.
    EXPECT_EQ(Eval("TheNet:GetIsServerAdmin(), TheNet:GetServerHasPresentAdmin()"), "true,true");
    // The first answer follows the host's own connection and turns false, while the second stays
    // true because scout is still an admin.
    net.GetClientObjectByGUID(RakNet::RakNetGUID(kHostGUID))->SetServerAdmin(false);
    EXPECT_EQ(Eval("TheNet:GetIsServerAdmin(), TheNet:GetServerHasPresentAdmin()"), "false,true");
    net.GetClientObjectByGUID(RakNet::RakNetGUID(kScoutGUID))->SetServerAdmin(false);
    EXPECT_EQ(Eval("TheNet:GetServerHasPresentAdmin()"), "false");

    // A dedicated host's own entry is nobody's admin.
    net.AssumeNetworkGame(RakNet::RakNetGUID(kHostGUID), true);
    // The flag is set again on purpose: on a dedicated host it must not count, and neither scout
    // nor guest is an admin by now.
    net.GetClientObjectByGUID(RakNet::RakNetGUID(kHostGUID))->SetServerAdmin(true);
    EXPECT_EQ(Eval("TheNet:GetServerHasPresentAdmin()"), "false");

    cShardManager& shards = net.GetShardManager();
    shards.SetRole(cShardManager::kMaster);
    // Nobody connected here is an admin, so the true below comes from the cluster record alone.
    shards.PutUserRecord(Listing("OU_far", true), 2);
    EXPECT_EQ(Eval("TheNet:GetServerHasPresentAdmin()"), "true");
    shards.EraseUserRecord("OU_far");
    EXPECT_EQ(Eval("TheNet:GetServerHasPresentAdmin()"), "false");

    shards.SetRole(cShardManager::kPlayer);
    received.listings = {Listing("OU_one", false), Listing("OU_two", true)};
    shards.SetPlayerListObject(&received);
    EXPECT_EQ(Eval("TheNet:GetServerHasPresentAdmin()"), "true");
    // Removes OU_two, the admin, and leaves OU_one. The manager holds the list object itself, so
    // the next question sees the shorter list without setting it again.
    received.listings.pop_back();
    EXPECT_EQ(Eval("TheNet:GetServerHasPresentAdmin()"), "false");

    net.ShutdownNetwork(false);
    EXPECT_EQ(Eval("TheNet:GetIsServerAdmin()"), "false");
}

// The same methods on a dedicated server: the flavour is set before the fixture makes its manager.
struct ServerFlavour {
    testsupport::FlavourScope flavour{ProcessFlavour::DedicatedServer};
};

// Base classes are constructed in the order listed, so ServerFlavour has to stay first. It is also
// destroyed last, which keeps the flavour in place while the manager goes away.
class TheNetOnTheServer : private ServerFlavour, public TheNetAdmin {};

TEST_F(TheNetOnTheServer, ClientCallsRunOnlyOnAClientsServerAndNoEntryHasAProfileName) {
    ASSERT_TRUE(net.IsDedicatedHost());
    // The store knows the user's persona; the server shows it nowhere.
    StoreWorld store;
    ASSERT_TRUE(store.LoadText("[USER.76561190000000007]\nname = Bramble\n"));
    StoreWorld::SetProcess(&store);
    ASSERT_EQ(Eval("TheNet:SetBlacklist({{userid = 'OU_one', netid = '76561190000000007'}, {userid = 'OU_two'}})"),
              "nil");
    EXPECT_EQ(Eval("(function() local t = TheNet:GetBlacklist() return #t, t[1].netid, t[1].netprofilename, "
                   "t[2].netprofilename end)()"),
              "2,76561190000000007,,");
    StoreWorld::SetProcess(nullptr);

    const struct {
        const char* signalPrefix;
        const char* answer;  // how many values, and the first
        const char* ran;
    } cases[] = {
        {"", "0,nil", "false"},
        {"GLR_Master", "1,true", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signalPrefix);
        NetworkCommandLine line;
        line.signalPrefix = c.signalPrefix;
        // Applied to the manager that already exists, so both cases run on the same dedicated host
        // and differ only in the signal prefix.
        net.ApplyCommandLine(line);
        // Counting the results tells a call that returned nothing, "0,nil", from one that returned
        // nil, which would read "1,nil". ran is a global, so the next expression can see whether
        // the function was run.
        EXPECT_EQ(Eval("(function() ran = false "
                       "local function count(...) return select('#', ...), (...) end "
                       "return count(TheNet:CallClientRPC(function() ran = true end, {size = 0})) end)()"),
                  c.answer);
        EXPECT_EQ(Eval("ran"), c.ran);
    }
}

}  // namespace
