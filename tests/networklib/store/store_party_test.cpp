// Friends and the party over the local store: a world of users who play, ignore and group together,
// the friends manager's lists and tables, and three signed-in users of one process forming,
// using and leaving a party through the store's lobbies.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <lua.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "networklib/manager/networkmanager.h"
#include "networklib/store/steamfriendsmanager.h"
#include "networklib/store/steamparty.h"
#include "platform/store/storeuser.h"
#include "platform/store/storeworld.h"
#include "support/test_support.h"
#include "systemlib/storeplatform.h"

namespace partytest {
namespace {

// Individual accounts (account type 1).
constexpr uint64_t kBase = 0x0110000100000000ull;
// The numbers 1 to 6 above kBase are the named users. Tests that need more accounts start at kBase
// + 100.
constexpr uint64_t kAsh = kBase + 1;
constexpr uint64_t kBirch = kBase + 2;
constexpr uint64_t kCedar = kBase + 3;
constexpr uint64_t kDune = kBase + 4;
constexpr uint64_t kElm = kBase + 5;
constexpr uint64_t kFir = kBase + 6;
const uint64_t kGroup = cNetworkManager::ClanIDToSteamID(9);
const uint64_t kOtherGroup = cNetworkManager::ClanIDToSteamID(10);
constexpr uint64_t kHostedServer = 90071992547410001ull;

std::string Id(uint64_t id) { return std::to_string(id); }

uint32_t HostOrder(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return ntohl(address.s_addr);
}

// Parses an id from its text form, as scripts and settings would give it. Unlike MakeStoreNetID it
// can also make ids that are no store ids, such as those starting with P:.
NetID Text(const std::string& text) {
    NetID id;
    id.FromString(text.c_str(), text.size());
    return id;
}

// The world, loaded before any session of it signs in.
struct SocialWorldSettings {
    SocialWorldSettings() {
        // Ash's list names Birch, Cedar and Dune, and Elm stands only under ignored. Birch and
        // Cedar list each other and Ash. Dune, Elm and Fir list nobody, and Fir is a stranger to
        // Ash in a group that Ash is not in. The friends tests depend on each of these roles.
        world.LoadText("[USER." + Id(kAsh) + "]\nname = Ash\nfriends = " + Id(kBirch) + ", " + Id(kCedar) + ", " +
                       Id(kDune) + "\nignored = " + Id(kElm) + "\n[USER." + Id(kBirch) + "]\nname = Birch\nfriends = " +
                       Id(kAsh) + ", " + Id(kCedar) + "\n[USER." + Id(kCedar) + "]\nname = Cedar\nfriends = " +
                       Id(kAsh) + ", " + Id(kBirch) + "\n[USER." + Id(kDune) + "]\nname = Dune\n[USER." + Id(kElm) +
                       "]\nname = Elm\n[USER." + Id(kFir) + "]\nname = Fir\n[GROUP." + Id(kGroup) + "]\nmembers = " +
                       Id(kAsh) + "\n[GROUP." + Id(kOtherGroup) + "]\nmembers = " + Id(kFir) + "\n");
    }
    StoreWorld world;
};

// Base classes are constructed before members, so the world has its text before the sessions below
// sign in, and it outlives them on the way down. Moving the world into this class would make its
// place among the members matter.
class StoreSocialWorld : public ::testing::Test, public SocialWorldSettings {
protected:
    testsupport::LogCapture log;
    StoreUserSession ash{world, kAsh};
    StoreUserSession birch{world, kBirch};
    StoreUserSession cedar{world, kCedar};
    StoreUserSession elm{world, kElm};
    StoreUserSession dune{world, kDune};
};

// --- Friends -----------------------------------------------------------------------------------

class Friends : public StoreSocialWorld {
protected:
    Friends() {
        // The manager sees the world through Ash's eyes: what counts as a friend, a group or the
        // user is decided by this session.
        friends.SetStoreUser(&ash);
        // Birch and Cedar on one dedicated server, Elm (ignored, still a friend) on another,
        // Dune on a server of another product; Birch announces a hosted server too.
        birch.SetGamePlayed(kStoreAppId, HostOrder("192.0.2.4"), 10999);
        cedar.SetGamePlayed(kStoreAppId, HostOrder("192.0.2.4"), 10999);
        elm.SetGamePlayed(kStoreAppId, HostOrder("192.0.2.5"), 11000);
        dune.SetGamePlayed(kStoreAppId + 1, HostOrder("192.0.2.6"), 12000);
        birch.SetRichPresence("server_steamid", Id(kHostedServer));
    }

    SteamFriendsManager friends;
};

TEST_F(Friends, TheListsAreBuiltOnceFromTheFriendsPlayingThisProduct) {
    // Port 0 and an empty address can match no server, so they are answered before the lists are
    // built and the refresh count stays at 0.
    EXPECT_FALSE(friends.IsFriendPlayingOnServer("192.0.2.4", 0));
    EXPECT_FALSE(friends.IsFriendPlayingOnServer("", 10999));
    EXPECT_EQ(friends.GetRefreshCount(), 0);

    EXPECT_TRUE(friends.IsFriendPlayingOnServer("192.0.2.4", 10999));
    // Two friends on one server count once, beside the other server and the hosted one.
    EXPECT_TRUE(log.Contains("Friends are currently playing in 3 games(s)!"));
    EXPECT_TRUE(log.Contains("You belong to 1 clan(s)!"));
    EXPECT_TRUE(friends.IsFriendPlayingOnServer("192.0.2.5", 11000));
    // Dune really is on this server, but with another product id, so it must not show up in a
    // search for this one.
    EXPECT_FALSE(friends.IsFriendPlayingOnServer("192.0.2.6", 12000));
    // Both halves exist in the lists, but on different servers. Address and port have to match as
    // a pair.
    EXPECT_FALSE(friends.IsFriendPlayingOnServer("192.0.2.4", 11000));
    // Only the plain dotted form names an address (inet_pton's rules): no leading zeros, no
    // octet past 255, nothing around it.
    for (const char* text : {"not an address", "192.0.2.04", "192.0.02.4", "0192.0.2.4", "192.0.2.4 ", " 192.0.2.4",
                             "192.0.2.4.", "192.0.2.4.0", "192.0.2", "192.0..2.4", "192.0.2.260", "192.0.2.-4"})
        EXPECT_FALSE(friends.IsFriendPlayingOnServer(text, 10999)) << text;
    EXPECT_TRUE(friends.IsFriendPlayingHosted(Text(Id(kHostedServer))));
    EXPECT_FALSE(friends.IsFriendPlayingHosted(Text(Id(kHostedServer + 1))));
    EXPECT_TRUE(friends.IsInClan(MakeStoreNetID(kGroup)));
    EXPECT_FALSE(friends.IsInClan(MakeStoreNetID(kOtherGroup)));
    // One build served all the answers above, the misses included. A miss that caused a rebuild
    // would make a long server list slow to check.
    EXPECT_EQ(friends.GetRefreshCount(), 1);

    // What changes at the store is seen after the next search's mark.
    cedar.SetGamePlayed(kStoreAppId, HostOrder("192.0.2.7"), 10999);
    // Cedar has moved, but the lists are still the old ones until RefreshFriends is called.
    EXPECT_FALSE(friends.IsFriendPlayingOnServer("192.0.2.7", 10999));
    friends.RefreshFriends();
    EXPECT_TRUE(friends.IsFriendPlayingOnServer("192.0.2.7", 10999));
    EXPECT_EQ(friends.GetRefreshCount(), 2);
}

// Many friends on servers whose address texts differ in a digit or two: every one is found, and
// no neighbouring address, port or hosted id is.
TEST(FriendsOnManyServers, EachServerIsFoundAndItsNeighboursAreNot) {
    // Enough entries to bring out mistakes that a handful of friends would not, such as two
    // different servers being taken for the same one.
    constexpr int kCount = 300;
    std::string settings = "[USER." + Id(kAsh) + "]\nname = Ash\nfriends = ";
    for (int n = 0; n < kCount; ++n) settings += (n ? ", " : "") + Id(kBase + 100 + n);
    settings += "\n";
    for (int n = 0; n < kCount; ++n) settings += "[USER." + Id(kBase + 100 + n) + "]\nname = Pal\n";
    StoreWorld world;
    world.LoadText(settings);
    StoreUserSession ash(world, kAsh);
    auto dotted = [](int n) { return "10.1." + std::to_string(n / 100) + "." + std::to_string(n % 100 * 2); };
    for (int n = 0; n < kCount; ++n) {
        // This session ends with each pass of the loop. The checks below therefore also need the
        // world to keep a user's game and rich presence after the session has gone.
        StoreUserSession pal(world, kBase + 100 + n);
        pal.SetGamePlayed(kStoreAppId, HostOrder(dotted(n).c_str()), static_cast<uint16_t>(10999 + n % 3));
        // Hosted ids go up in steps of two, which leaves the odd offsets free for the negative
        // check further down.
        pal.SetRichPresence("server_steamid", Id(kHostedServer + 2 * n));
    }
    SteamFriendsManager friends;
    friends.SetStoreUser(&ash);
    for (int n = 0; n < kCount; ++n) {
        SCOPED_TRACE(dotted(n));
        const uint16_t port = static_cast<uint16_t>(10999 + n % 3);
        EXPECT_TRUE(friends.IsFriendPlayingOnServer(dotted(n), port));
        // Ports in use run from 10999 to 11001, so adding 3 gives 11002 to 11004, which no server
        // has.
        EXPECT_FALSE(friends.IsFriendPlayingOnServer(dotted(n), static_cast<uint16_t>(port + 3)));
        const std::string odd = "10.1." + std::to_string(n / 100) + "." + std::to_string(n % 100 * 2 + 1);
        EXPECT_FALSE(friends.IsFriendPlayingOnServer(odd, port));
        EXPECT_TRUE(friends.IsFriendPlayingHosted(Text(Id(kHostedServer + 2 * n))));
        EXPECT_FALSE(friends.IsFriendPlayingHosted(Text(Id(kHostedServer + 2 * n + 1))));
        EXPECT_TRUE(friends.IsFriend(MakeStoreNetID(kBase + 100 + n)));
    }
    // This is the first id after the 300 friends.
    EXPECT_FALSE(friends.IsFriend(MakeStoreNetID(kBase + 100 + kCount)));
    // All 300 rounds were answered from a single build.
    EXPECT_EQ(friends.GetRefreshCount(), 1);
}

TEST_F(Friends, AFriendIsAnIndividualTheStoreCallsFriendOrIgnored) {
    // The console account shares its low 32 bits with Birch. It must still be refused, so a
    // comparison by account number alone would fail here.
    const struct {
        NetID id;
        bool isFriend;
    } cases[] = {
        {MakeStoreNetID(kAsh), true},     // the user
        {MakeStoreNetID(kBirch), true},   // friend
        {MakeStoreNetID(kElm), true},     // ignored friend
        {MakeStoreNetID(kFir), false},    // a stranger
        {MakeStoreNetID(kGroup), false},  // a group (account type 7)
        {MakeStoreNetID((uint64_t{9} << 52) | (kBirch & 0xFFFFFFFFull)), false},  // console account, no relation
        {Text("P:" + Id(kBirch)), false},
        {NetID(), false},
    };
    // Asked of the store before any rebuild, read from the rebuilt lists after one: the same.
    for (const auto& c : cases) EXPECT_EQ(friends.IsFriend(c.id), c.isFriend) << c.id.ToString();
    // IsFriend on its own does not build the lists.
    EXPECT_EQ(friends.GetRefreshCount(), 0);
    // The answer is no, but the question forces the build, so that the same cases now run against
    // filled lists.
    EXPECT_FALSE(friends.IsFriendPlayingHosted(Text(Id(kHostedServer + 1))));
    EXPECT_EQ(friends.GetRefreshCount(), 1);
    for (const auto& c : cases) EXPECT_EQ(friends.IsFriend(c.id), c.isFriend) << c.id.ToString();
    EXPECT_FALSE(SteamFriendsManager().IsFriend(MakeStoreNetID(kBirch)));  // no store user
}

TEST_F(Friends, AFriendMadeAfterTheLastSearchIsAFriendAtOnce) {
    // A hosted friends-only server checks who joins long after the last search rebuilt the lists.
    EXPECT_FALSE(friends.IsFriendPlayingHosted(Text(Id(kHostedServer + 1))));
    // The lists are built and Fir is not in them, which is the state a later friendship has to get
    // past.
    EXPECT_FALSE(friends.IsFriend(MakeStoreNetID(kFir)));
    // Loading a section for Ash again replaces the old friends list: Fir comes in and Birch drops
    // out.
    world.LoadText("[USER." + Id(kAsh) + "]\nname = Ash\nfriends = " + Id(kFir) + "\n[USER." + Id(kFir) +
                   "]\nname = Fir\n");
    EXPECT_TRUE(friends.IsFriend(MakeStoreNetID(kFir)));
    // The change works in both directions. Birch is still in the lists built earlier, so a hit
    // there must not be enough for a yes.
    EXPECT_FALSE(friends.IsFriend(MakeStoreNetID(kBirch)));
    // Both new answers came without a rebuild.
    EXPECT_EQ(friends.GetRefreshCount(), 1);
}

TEST_F(Friends, TheFriendsTableListsFriendsPlayingThisProductButNeverTheUser) {
    std::vector<cFriendEntry> rows;
    friends.ListFriends(rows);
    std::vector<std::string> names;
    for (const cFriendEntry& row : rows) {
        names.push_back(row.name);
        EXPECT_FALSE(row.myself);
        EXPECT_TRUE(row.ingame) << row.name;
        EXPECT_FALSE(row.mygame);
        EXPECT_FALSE(row.inparty);
    }
    // Dune plays another product and Ash is the user, so neither has a row. Elm is ignored by Ash
    // and is listed all the same.
    EXPECT_EQ(names, (std::vector<std::string>{"Birch", "Cedar", "Elm"}));
    // In the menus: playing, but on no server.
    elm.SetGamePlayed(kStoreAppId, 0, 0);
    rows.clear();
    friends.ListFriends(rows);
    // Elm is the last row. A game without address and port still shows that the friend plays this
    // product, so the row stays, but it no longer counts as being in a game.
    EXPECT_FALSE(rows.back().ingame);
}

TEST(FriendRows, SortBeforeGivesTheTablesOrder) {
    // The five flags are the ones the order depends on. The calls below pass them by position, so
    // their order here must not change.
    const auto row = [](bool myself, bool myparty, bool mygame, bool ingame, bool inparty) {
        cFriendEntry entry;
        entry.myself = myself;
        entry.myparty = myparty;
        entry.mygame = mygame;
        entry.ingame = ingame;
        entry.inparty = inparty;
        return entry;
    };
    const cFriendEntry user = row(true, true, true, true, true);
    const cFriendEntry partyInMyGame = row(false, true, true, true, true);
    const cFriendEntry inMyGame = row(false, false, true, true, false);
    const cFriendEntry inMenus = row(false, false, false, false, false);
    const cFriendEntry inMenusInParty = row(false, false, false, false, true);
    const cFriendEntry elsewhere = row(false, false, false, true, false);
    // Most pairs appear both ways round, so that a comparison answering true for both is caught.
    const struct {
        const cFriendEntry& a;
        const cFriendEntry& b;
        bool before;
    } cases[] = {
        {user, partyInMyGame, true},    {partyInMyGame, user, false},     {partyInMyGame, inMyGame, true},
        {inMyGame, partyInMyGame, false}, {inMyGame, inMenus, true},      {inMenus, elsewhere, true},
        {elsewhere, inMenus, false},    {inMenus, inMenusInParty, true},  {inMenusInParty, inMenus, false},
        {inMenus, inMenus, false},
    };
    // Together the cases give this order: the user, party members, others in the user's game,
    // friends in the menus, those in the menus who are in some other party, and friends in games
    // elsewhere. The last case compares a row with itself and must be false, because std::sort
    // needs a strict order.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].a.SortBefore(cases[i].b), cases[i].before) << i;
}

TEST(DedicatedFriends, AnswersNoAndFriendsOnlyOnlyForAClientsServer) {
    // The two managers differ in the second flag alone, so that flag decides whether friends-only
    // games are allowed.
    const std::unique_ptr<FriendsManager> started = CreateFriendsManager(true, true, nullptr, nullptr);
    const std::unique_ptr<FriendsManager> alone = CreateFriendsManager(true, false, nullptr, nullptr);
    EXPECT_TRUE(started->AllowsFriendsOnlyGames());
    EXPECT_FALSE(alone->AllowsFriendsOnlyGames());
    // There is no store user behind this manager. Each question has to be answered with no and
    // must not reach for one.
    EXPECT_FALSE(started->IsFriend(MakeStoreNetID(kAsh)));
    EXPECT_FALSE(started->IsFriendPlayingOnServer("192.0.2.4", 10999));
    EXPECT_FALSE(started->IsFriendPlayingHosted(MakeStoreNetID(kHostedServer)));
    EXPECT_FALSE(started->IsInClan(MakeStoreNetID(kGroup)));
    std::vector<cFriendEntry> rows;
    started->ListFriends(rows);
    EXPECT_TRUE(rows.empty());
}

// --- Party -------------------------------------------------------------------------------------

// The scripts' side of one user's party: every event with its arguments, as text.
class EventLog {
public:
    // The Lua state serves only as a stack for the arguments; no script runs in it.
    EventLog() : mL(luaL_newstate()) {}
    ~EventLog() { lua_close(mL); }

    // The returned function keeps a pointer to this log, so the log must outlive the party that
    // holds the function. One log can serve several users, as each line starts with the name given
    // here.
    SteamParty::EventCaller For(const std::string& who) {
        return [this, who](const char* name, const std::function<int(lua_State*)>& push) {
            // An event without arguments may come with an empty function, which must not be
            // called. Otherwise the function pushes the arguments and returns how many there are.
            const int count = push ? push(mL) : 0;
            std::string text = who + " " + name + "(";
            for (int i = 1; i <= count; ++i) {
                if (i > 1) text += ",";
                // A chat entry arrives as a table, and its message stands for the whole entry in
                // the text.
                if (lua_istable(mL, i)) {
                    lua_getfield(mL, i, "message");
                    text += lua_tostring(mL, -1);
                    lua_pop(mL, 1);
                } else {
                    // lua_tostring gives text for strings and numbers and null for other types, so
                    // an event with, say, a boolean argument would need a branch of its own, as
                    // tables have.
                    text += lua_tostring(mL, i);
                }
            }
            // The next event counts its arguments from index 1, so the stack has to be empty
            // again.
            lua_settop(mL, 0);
            calls.push_back(text + ")");
        };
    }
    // Matches any part of a line. A fragment without a user's name counts the event for all users
    // together: Networking_JoinedParty gives 2 when Ash and Birch both join.
    size_t Count(const std::string& fragment) const {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& call) { return call.find(fragment) != std::string::npos; });
    }

    std::vector<std::string> calls;

private:
    lua_State* mL;
};

class Parties : public StoreSocialWorld {
protected:
    Parties() {
        // The callers are set before a test can act, so no event of a party is missed.
        ashParty.SetEventCaller(events.For("Ash"));
        birchParty.SetEventCaller(events.For("Birch"));
        cedarParty.SetEventCaller(events.For("Cedar"));
    }
    // Delivers what the store owes the three users until nothing is left.
    void Pump() {
        // Handling one user's callback can leave a new one for a user already served in this
        // round, so one pass is not enough. The number of rounds is fixed; a longer chain of
        // replies between users would need more of them.
        for (int round = 0; round < 6; ++round)
            for (StoreUserSession* user : {&ash, &birch, &cedar}) user->RunCallbacks();
    }
    // Ash and Birch in one party of two.
    uint64_t FormAshAndBirch() {
        // The lobby is created asynchronously. Without the Pump after the invite, GetLobby would
        // still have no lobby for Birch to join; the second Pump tells both sides about the join.
        ashParty.InviteToParty(MakeStoreNetID(kBirch));
        Pump();
        birchParty.JoinParty(Id(ashParty.GetLobby()));
        Pump();
        return ashParty.GetLobby();
    }

    // Declared before the parties, since their event callers point into it and members are
    // destroyed in reverse order.
    EventLog events;
    SteamParty ashParty{&ash};
    SteamParty birchParty{&birch};
    SteamParty cedarParty{&cedar};
};

TEST_F(Parties, TheFirstInviteCreatesALobbyAndTheCreatorJoinsWhenTheFriendEnters) {
    ashParty.InviteToParty(MakeStoreNetID(kBirch));
    EXPECT_TRUE(log.Contains("[Steam] Creating party..."));
    // Birch's callbacks run before Ash's on purpose: the invitation may not go out while the lobby
    // is still being created.
    birch.RunCallbacks();
    EXPECT_TRUE(events.calls.empty());  // nothing before the creator is in its lobby

    ash.RunCallbacks();
    const uint64_t lobby = ashParty.GetLobby();
    ASSERT_TRUE(IsStoreLobbyId(lobby));
    EXPECT_EQ(world.GetSocial().GetLobbyLimit(lobby), 3);
    EXPECT_TRUE(log.Contains("[Steam] Created party '" + Id(lobby) + "'"));
    EXPECT_TRUE(log.Contains("[Steam] Inviting Birch to party '" + Id(lobby) + "'"));
    // Ash is inside the lobby but alone there. A lobby counts as a party once a second member has
    // entered.
    EXPECT_FALSE(ashParty.IsInParty());
    birch.RunCallbacks();
    // The invitation itself changes nothing for Birch. The scripts get the inviter's name and the
    // lobby id, and joining takes a separate JoinParty with that id.
    EXPECT_EQ(events.calls, (std::vector<std::string>{"Birch Networking_PartyInvite(Ash," + Id(lobby) + ")"}));

    birchParty.JoinParty(Id(lobby));
    Pump();
    // One event is Birch's and the other is Ash's, who joins the party only now, although it was
    // Ash who created the lobby.
    EXPECT_EQ(events.Count("Networking_JoinedParty"), 2u);
    EXPECT_TRUE(ashParty.IsInParty());
    EXPECT_TRUE(birchParty.IsInParty());
    EXPECT_EQ(ashParty.GetPartyMemberCount(), 2);
    // Both members publish the lobby id in their rich presence, which is where friends outside the
    // lobby can read it.
    EXPECT_EQ(world.GetRichPresence(kAsh).at("party"), Id(lobby));
    EXPECT_EQ(world.GetRichPresence(kBirch).at("party"), Id(lobby));
    EXPECT_TRUE(log.Contains("[Steam] Birch has joined party '" + Id(lobby) + "'"));

    // The party table: the user first once sorted, every member in the party.
    birch.SetGamePlayed(kStoreAppId, HostOrder("192.0.2.4"), 10999);
    std::vector<cFriendEntry> rows;
    birchParty.GetPartyMembers(rows);
    // GetPartyMembers is not relied on for any order, so the rows are sorted with the table's own
    // comparison before they are read by index.
    std::sort(rows.begin(), rows.end(), [](const cFriendEntry& a, const cFriendEntry& b) { return a.SortBefore(b); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Birch");
    EXPECT_TRUE(rows[0].myself);
    EXPECT_FALSE(rows[0].ingame);  // the user's own game is not "another server"
    EXPECT_EQ(rows[1].name, "Ash");
    EXPECT_TRUE(rows[1].inparty && rows[1].myparty);

    // Friends see who is in which party.
    SteamFriendsManager cedarFriends(&cedarParty);
    cedarFriends.SetStoreUser(&cedar);
    // The friends table lists those who play this product, and Ash has had no game in this test so
    // far. Address and port 0 are enough to be listed.
    ash.SetGamePlayed(kStoreAppId, 0, 0);
    rows.clear();
    cedarFriends.ListFriends(rows);
    ASSERT_EQ(rows.size(), 2u);
    // Cedar is in no lobby, so a friend's party is recognised as a party but not as Cedar's own.
    EXPECT_TRUE(rows[0].inparty);
    EXPECT_FALSE(rows[0].myparty);
    SteamFriendsManager ashFriends(&ashParty);
    ashFriends.SetStoreUser(&ash);
    rows.clear();
    ashFriends.ListFriends(rows);
    // Cedar and Dune are friends of Ash too, but neither plays anything in this fixture, so Birch
    // has the only row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Birch");
    EXPECT_TRUE(rows[0].inparty && rows[0].myparty && rows[0].ingame);
}

TEST_F(Parties, InvitesQueuedDuringCreationGoOutLatestFirst) {
    ashParty.InviteToParty(MakeStoreNetID(kBirch));
    // The lobby asked for by the first invite does not exist yet. This invite has to wait with the
    // first one and must not start a second lobby, hence two pending invites and one creation
    // line.
    ashParty.InviteToParty(MakeStoreNetID(kCedar));
    EXPECT_EQ(ashParty.GetPendingInviteCount(), 2u);
    EXPECT_EQ(log.Count("[Steam] Creating party..."), 1u);
    Pump();
    // Held in one vector because the positions compared below are iterators, and those can be
    // compared only within the same container.
    const std::vector<std::string> lines = log.Texts();
    const auto at = [&](const std::string& fragment) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
    };
    // A line that is missing would give end(), and the comparison could then pass without both
    // invites having been logged.
    ASSERT_NE(at("Inviting Cedar"), lines.end());
    ASSERT_NE(at("Inviting Birch"), lines.end());
    EXPECT_LT(at("Inviting Cedar"), at("Inviting Birch"));
    EXPECT_EQ(events.Count("Networking_PartyInvite(Ash,"), 2u);
}

TEST_F(Parties, AMemberLeavingAPartyOfTwoLeavesTheOtherAlone) {
    const uint64_t lobby = FormAshAndBirch();
    // Drops the events of forming the party, so that the full list can be compared below.
    events.calls.clear();
    birchParty.LeaveParty();
    Pump();
    EXPECT_TRUE(log.Contains("[Steam] Leaving party '" + Id(lobby) + "'"));
    EXPECT_TRUE(log.Contains("[Steam] Birch has left party '" + Id(lobby) + "'"));
    EXPECT_TRUE(log.Contains("[Steam] Party '" + Id(lobby) + "' only has 1 member(s) remaining"));
    // Birch leaves by choice and gets the event first. Ash then finds one member remaining, so
    // that party is given up as well, with the same event.
    EXPECT_EQ(events.calls,
              (std::vector<std::string>{"Birch Networking_LeftParty()", "Ash Networking_LeftParty()"}));
    EXPECT_EQ(ashParty.GetLobby(), 0u);
    EXPECT_EQ(world.GetRichPresence(kAsh).count("party"), 0u);
    // With both members out, the store removes the lobby too.
    EXPECT_EQ(world.GetSocial().GetLobbyCount(), 0u);
}

TEST_F(Parties, AKickedMemberLeavesWithItsEvent) {
    const uint64_t lobby = FormAshAndBirch();
    cedarParty.InviteToParty(MakeStoreNetID(kDune));  // a lobby of Cedar's
    Pump();
    // Cedar sits in a lobby but has nobody else in it, so this invitation is not turned away as it
    // would be for a member of a party.
    birchParty.InviteToParty(MakeStoreNetID(kCedar));
    Pump();
    cedarParty.JoinParty(Id(lobby));  // Cedar's own lobby still has Cedar alone: it is left first
    Pump();
    ASSERT_EQ(cedarParty.GetLobby(), lobby);
    events.calls.clear();
    // The kick goes straight to the store's social layer, with Ash as the one who kicks. Cedar's
    // party learns of it only through its callbacks.
    world.GetSocial().KickFromLobby(kAsh, lobby, kCedar);
    Pump();
    EXPECT_TRUE(log.Contains("[Steam] Removed from party '" + Id(lobby) + "'"));
    EXPECT_TRUE(log.Contains("[Steam] Cedar was kicked by Ash from party '" + Id(lobby) + "'"));
    EXPECT_EQ(events.Count("Cedar Networking_LeftParty()"), 1u);
    // Ash and Birch are still two, so their party goes on and Ash is told of a change, not of
    // leaving. Compare the party of two that breaks up when one member goes.
    EXPECT_EQ(events.Count("Ash Networking_PartyChanged()"), 1u);
}

TEST_F(Parties, AnInviteWhileJoinedIsIgnored) {
    FormAshAndBirch();
    cedarParty.InviteToParty(MakeStoreNetID(kDune));
    Pump();
    const uint64_t other = cedarParty.GetLobby();
    // If Cedar had no lobby, the direct invitation below would be made with id 0 and show nothing.
    ASSERT_NE(other, 0u);
    // Asking a member of a party is refused at the sender...
    cedarParty.InviteToParty(MakeStoreNetID(kAsh));
    EXPECT_TRUE(log.Contains("[Steam] Failed to invite Ash to party: Already in party"));
    // ...and an invitation that comes all the same is ignored.
    events.calls.clear();
    // Sent through the social layer, past the check in InviteToParty that has just refused. The
    // mask passes the low 24 bits of the product id.
    world.GetSocial().InviteUserToLobby(kCedar, other, kAsh, kStoreAppId & 0xFFFFFF);
    Pump();
    EXPECT_TRUE(log.Contains("[Steam] Ignoring Cedar's invitation to join party '" + Id(other) + "'"));
    // An ignored invitation leaves a log line but does not reach the scripts.
    EXPECT_TRUE(events.calls.empty());
}

TEST_F(Parties, ThePartyServerNeedsAnAddressAndAPort) {
    ashParty.SetPartyServer("192.0.2.4", 10999);
    EXPECT_TRUE(log.Contains("[Steam] Failed to set party server 192.0.2.4|10999: Not in party"));
    FormAshAndBirch();
    events.calls.clear();
    // Each case spoils one part: no port, an address of zero, and text that is no address. Pumping
    // after each one makes sure that nothing was sent to Birch either.
    const struct {
        const char* address;
        uint16_t port;
    } cases[] = {{"192.0.2.4", 0}, {"0.0.0.0", 10999}, {"nowhere", 10999}};
    for (const auto& c : cases) {
        ashParty.SetPartyServer(c.address, c.port);
        Pump();
        EXPECT_TRUE(events.calls.empty()) << c.address << " " << c.port;
    }
    // Sent by Birch, who did not create the lobby, so setting the server is not reserved for the
    // creator. The count of 2 below includes the sender, who gets the event like the other member.
    birchParty.SetPartyServer("192.0.2.4", 10999);
    Pump();
    EXPECT_EQ(events.Count("Networking_PartyServer(192.0.2.4,10999)"), 2u);
}

TEST_F(Parties, TheChatKeepsFiftyEntriesAndCutsLongMessages) {
    FormAshAndBirch();
    for (int i = 0; i < 51; ++i) birchParty.PartyChat("line " + std::to_string(i));
    Pump();
    // An assertion that ends the test, because front and back must not be called on an empty
    // history.
    ASSERT_EQ(ashParty.GetChatHistory().size(), 50u);
    EXPECT_EQ(ashParty.GetChatHistory().front().message, "line 1");
    EXPECT_EQ(ashParty.GetChatHistory().back().message, "line 50");
    EXPECT_EQ(ashParty.GetChatHistory().back().name, "Birch");
    EXPECT_EQ(ashParty.GetChatHistory().back().netid.ToString(), Id(kBirch));
    EXPECT_TRUE(log.Contains("[Party] (" + Id(kBirch) + ") Birch: line 50"));

    const std::string longLine(300, 'x');
    ashParty.PartyChat(longLine);
    Pump();
    // Of the 300 characters the first 255 arrive. The events show the same cut text for both
    // members, so the sender does not see a longer message than the others got.
    EXPECT_EQ(birchParty.GetChatHistory().back().message, longLine.substr(0, 255));
    EXPECT_EQ(events.Count("Networking_PartyChat(" + longLine.substr(0, 255) + ")"), 2u);

    ashParty.LeaveParty();
    Pump();
    // The history belongs to the party and goes with it, so the next party starts empty.
    EXPECT_TRUE(ashParty.GetChatHistory().empty());
}

TEST_F(Parties, JoiningAndLeavingRefuseWhatCannotBe) {
    cedarParty.LeaveParty();
    EXPECT_TRUE(log.Contains("[Steam] Failed to leave party: Not in party"));
    cedarParty.PartyChat("hello");
    EXPECT_TRUE(log.Contains("[Steam] Failed to send party message: Not in party"));
    EXPECT_TRUE(events.calls.empty());

    const uint64_t lobby = FormAshAndBirch();
    // Forming the party has filled both logs; they are emptied so that the next check can ask for
    // no line at all.
    log.Clear();
    events.calls.clear();
    // Joining the party one is already in does nothing and logs nothing, unlike the attempt at
    // another id further down, which is refused with a message.
    birchParty.JoinParty(Id(lobby));
    Pump();
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(events.calls.empty());

    // This text is no lobby id of this test, but being in a party already is what gets reported.
    birchParty.JoinParty("12345");
    EXPECT_TRUE(log.Contains("[Steam] Failed to join party '12345': Already in party '" + Id(lobby) + "'"));
    // Inviting oneself and inviting an id from outside the store have messages of their own, so
    // Birch being in a party does not hide them.
    birchParty.InviteToParty(MakeStoreNetID(kBirch));
    EXPECT_TRUE(log.Contains("[Steam] Failed to invite self to party"));
    birchParty.InviteToParty(Text("P:someone"));
    EXPECT_TRUE(log.Contains("[Steam] Failed to invite non-Steam member 'P:someone' to party"));
}

TEST_F(Parties, AnInvitationAcceptedInTheOverlayJoinsThatParty) {
    // Cedar is invited only to give Ash a lobby; InviteToParty is what creates one. Birch has no
    // invitation from this call.
    ashParty.InviteToParty(MakeStoreNetID(kCedar));
    Pump();
    const uint64_t lobby = ashParty.GetLobby();
    // An acceptance in the overlay does not pass through the scripts: Birch's party joins by
    // itself when the callback arrives, without a call to JoinParty by the test.
    world.GetSocial().AcceptInvitationInOverlay(kBirch, lobby, kAsh);
    Pump();
    EXPECT_TRUE(log.Contains("[Steam] Attempting to join Ash's party..."));
    EXPECT_EQ(birchParty.GetLobby(), lobby);
    // Birch entering makes Ash a party member too, just as after an ordinary join.
    EXPECT_TRUE(ashParty.IsInParty());
}

TEST(ServerParty, DoesNothing) {
    // A server gets a party object that answers and does nothing, so its callers need no check for
    // null. It has to work with no store user behind it.
    const std::unique_ptr<Party> party = CreateParty(true, nullptr);
    party->InviteToParty(MakeStoreNetID(kBirch));
    party->JoinParty("1");
    party->PartyChat("x");
    EXPECT_FALSE(party->IsInParty());
    EXPECT_FALSE(party->IsInAnyParty(MakeStoreNetID(kBirch)));
    EXPECT_EQ(party->GetPartyMemberCount(), 0);
    std::vector<cFriendEntry> rows;
    party->GetPartyMembers(rows);
    EXPECT_TRUE(rows.empty());
    lua_State* L = luaL_newstate();
    // Even here a value is pushed, with length 0, so scripts can walk through the history without
    // a special case for servers.
    party->PushChatHistory(L);
    EXPECT_EQ(lua_objlen(L, -1), 0u);
    lua_close(L);
}

}  // namespace
}  // namespace partytest
