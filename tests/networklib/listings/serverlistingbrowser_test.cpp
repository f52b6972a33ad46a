/*
 * Follows server listings through the browser: from region files, single lobby rows and LAN
 * answers, through the filter, to the copies handed out and the pings sent. Regions fills the
 * lobby client's region list first, since the region downloads and the regional lobby host depend
 * on it. The fake network records pings and updated rows, and the scripted service plays the
 * lobby. Answers arrive asynchronously, so tests wait with Pump, while timed behaviour is driven
 * by a manual clock.
 */
#include "networklib/listings/serverlistingbrowser.h"

#include <gtest/gtest.h>

#include "../fake_online_network.h"
#include "../manual_clock.h"
#include "networklib/web/lobbyclient.h"
#include "simlib/accountservice.h"
#include "support/test_support.h"
#include "systemlib/appversion.h"
#include "systemlib/storeplatform.h"
#include "../web_fixture.h"

using webtest::Service;

namespace {

// Listings need the running version, or the filter leaves them out.
const std::string kVersion = std::to_string(AppVersion::GetVersionNumber());

// One listing of the lobby form; extra members are appended as given.
std::string LobbyListing(int n, const std::string& extra = std::string()) {
    return R"({"__addr": "10.0.0.)" + std::to_string(n) + R"(", "port": 10999, "__rowId": "row-)" + std::to_string(n) +
           R"(", "guid": ")" + std::to_string(1000 + n) + R"(", "name": "Server )" + std::to_string(n) +
           R"(", "platform": 1, "v": )" + kVersion +
           R"(, "maxconnections": 6, "connected": 1, "dedicated": true, "clienthosted": false,)"
           R"( "steamid": "76561198000000100")" +
           extra + "}";
}

// The listing with its members replaced by (or added from) the members of the object text given.
std::string With(const std::string& listing, const std::string& members) {
    json_t* object = json_loads(listing.c_str(), 0, nullptr);
    json_t* changes = json_loads(members.c_str(), 0, nullptr);
    // The update takes its own references to the values, so both objects still have to be released
    // below.
    json_object_update(object, changes);
    char* text = json_dumps(object, 0);
    std::string out = text;
    free(text);
    json_decref(changes);
    json_decref(object);
    return out;
}

// Lets a JSON text be placed inside a string of the script: {"a":1} becomes {\"a\":1}. Quotes are
// all it escapes, so the text passed in must hold no backslashes or line breaks.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
}

class OwnStoreUser : public StoreUser {
public:
    // This id has to match the ownernetid of the "friends only, own server" case, which is shown
    // only because the two are equal.
    uint64_t GetUserId() override { return 76561198000000042ull; }
};

class SessionAccount : public AccountService {
public:
    std::string GetClientToken() const override { return "session-secret"; }
};

class ServerListingBrowserTest : public webtest::WebServicesTest {
protected:
    void SetUp() override {
        SetStoreUser(&storeUser);
        InstallAccountService(&account);
    }
    // Both globals point at members of the fixture, so they are cleared before gtest destroys it.
    void TearDown() override {
        InstallAccountService(nullptr);
        SetStoreUser(nullptr);
    }
    // Takes the region objects without their surrounding brackets and returns once the client has
    // handled the answer. A failed ASSERT here leaves this helper only; the test itself goes on.
    void Regions(const std::string& list) {
        Service().Script(R"({"paths": {"/regioncapabilities-v2.json": [{"status": 200, "body": ")" +
                         Escape(R"({"LobbyRegions": [)" + list + "]}") + R"("}]}})");
        lobby.RequestRegionCapabilities();
        ASSERT_TRUE(Pump([&] { return !lobby.IsRequestPending(); }));
    }
    cServerListing Parsed(const std::string& json) {
        json_t* object = json_loads(json.c_str(), 0, nullptr);
        cServerListing listing;
        listing.ReadLobbyJson(object);
        // The JSON is released before the listing is returned, so the listing can't lean on it.
        json_decref(object);
        return listing;
    }
    // Reading has a side effect: GetListings also clears the browser's dirty flag, which later
    // checks rely on.
    std::vector<cServerListing> Listings() {
        std::vector<cServerListing> out;
        browser.GetListings(out);
        return out;
    }

    OwnStoreUser storeUser;
    SessionAccount account;
    webtest::FakeOnlineNetwork network;
    LobbyClient lobby;
    cServerListingBrowser browser{lobby};
};

TEST_F(ServerListingBrowserTest, TwoGzippedRegionFilesMakeOneList) {
    Regions(R"({"Region": "US"}, {"Region": "EU"})");
    // The delay of 200 ms makes the EU file finish after the US one. The order of the listings and
    // the totals in the log lines depend on that.
    Service().Script(R"({"paths": {
        "/US-Steam.json.gz": [{"status": 200, "gzip": true, "body": ")" +
                     Escape(R"({"GET": [)" + LobbyListing(1) + "," + LobbyListing(2) + "]}") + R"("}],
        "/EU-Steam.json.gz": [{"status": 200, "gzip": true, "delay_ms": 200, "body": ")" +
                     Escape(R"({"GET": [)" + LobbyListing(3) + "," + With(LobbyListing(4), R"({"v": -1})") + "]}") +
                     R"("}]}})");
    testsupport::LogCapture log;
    browser.StartSearch();
    EXPECT_TRUE(browser.IsSearching());
    EXPECT_FALSE(browser.IsLANSearch());
    EXPECT_EQ(network.offlinePeerStarts, 1);
    // The search counts as running until the slower file is in, so all the listings can be checked
    // at once.
    ASSERT_TRUE(Pump([&] { return !browser.IsSearching(); }));

    auto listings = Listings();
    ASSERT_EQ(listings.size(), 3u) << "the listing of another version is left out";
    EXPECT_EQ(listings[0].region, "US");
    EXPECT_EQ(listings[2].region, "EU");
    EXPECT_EQ(listings[2].name, "Server 3");
    EXPECT_EQ(network.offlinePings.size(), 3u) << "servers without a known ping are pinged";
    // "completed" is a running total of listings kept: 2 after the US file, then 2 + 1 = 3, since
    // one of the two EU listings has version -1.
    EXPECT_TRUE(log.Contains("Downloaded server listings - chunk 2 (US): 2 filtered completed: 2"));
    EXPECT_TRUE(log.Contains("Downloaded server listings - chunk 1 (EU): 2 filtered completed: 3"));
    for (const auto& request : Service().Requests()) {
        // The region list was fetched by the helper before the search began, so it is not held to
        // the checks for listing files.
        if (request.path == "/regioncapabilities-v2.json") continue;
        EXPECT_NE(request.host.find("content.test"), std::string::npos);
        EXPECT_EQ(request.method, "GET");
    }
}

TEST_F(ServerListingBrowserTest, TheFilterHidesWhatThePlayerCannotJoin) {
    struct Case {
        const char* what;
        std::string extra;
        bool shown;
    };
    // Each case changes a listing that would be shown, so the added members decide the result. The
    // two one-slot cases differ in clienthosted alone: a single slot hides a client-hosted server
    // but not a dedicated one.
    const Case cases[] = {
        {"plain", "", true},
        {"no platform, online, no store identity", R"(, "platform": 0, "steamid": "P:psn")", false},
        {"no platform but offline", R"(, "platform": 0, "steamid": "P:psn", "offline": true)", false},
        {"another platform", R"(, "platform": 2)", false},
        {"unknown version", R"(, "v": -1)", false},
        {"client-hosted with one slot", R"(, "clienthosted": true, "maxconnections": 1)", false},
        {"dedicated with one slot", R"(, "maxconnections": 1)", true},
        {"clan only", R"(, "clanonly": true, "steamclanid": "103582791429521408")", false},
        {"friends only, stranger", R"(, "fo": true, "clienthosted": true)", false},
        {"friends only, own server", R"(, "fo": true, "clienthosted": true, "ownernetid": "76561198000000042")", true},
        {"friends only, dedicated", R"(, "fo": true)", false},
    };
    for (const Case& c : cases) {
        // Emptying the list first makes the count, 0 or 1, belong to this case alone.
        browser.ResetListings();
        browser.AddLobbyListing(Parsed(LobbyListing(1, c.extra)));
        EXPECT_EQ(Listings().size(), c.shown ? 1u : 0u) << c.what;
    }
    // "offline" is not a lobby member: an offline listing comes from the LAN.
    cServerListing lan = Parsed(LobbyListing(1, R"(, "platform": 0, "steamid": "P:psn")"));
    // Setting the flag on the parsed listing is the one difference from the hidden case without a
    // platform, and it is enough to show the server.
    lan.offline = true;
    browser.ResetListings();
    browser.AddLobbyListing(lan);
    EXPECT_EQ(Listings().size(), 1u);
    EXPECT_TRUE(browser.IsDirty() == false);
}

TEST_F(ServerListingBrowserTest, PingsGoTenAtATimeEveryFifthOfASecond) {
    webtest::ManualClock clock;
    // The fixture's browser was built before this test's clock existed, so the test makes its own
    // browser after the clock.
    cServerListingBrowser paced(lobby);
    // 25 pings need three passes of 10, 10 and 5, so the last pass also shows that a part-filled
    // batch goes out.
    for (int n = 0; n < 25; ++n) paced.QueuePing(Parsed(LobbyListing(n)));
    paced.Update();
    EXPECT_TRUE(network.pings.empty()) << "no pass before 0.2 s";
    clock.Advance(0.25);
    paced.Update();
    EXPECT_EQ(network.pings.size(), 10u);
    // No time has passed since the last pass, so calling Update more often must not send more.
    paced.Update();
    EXPECT_EQ(network.pings.size(), 10u);
    clock.Advance(0.25);
    paced.Update();
    EXPECT_EQ(network.pings.size(), 20u);
    clock.Advance(0.25);
    paced.Update();
    EXPECT_EQ(network.pings.size(), 25u);
    EXPECT_EQ(paced.GetPingQueueSize(), 0u);

    // The ping is queued before the session starts. It is neither sent nor kept for later: the
    // count stays at 25 and the queue ends empty.
    paced.QueuePing(Parsed(LobbyListing(1)));
    network.sessionActive = true;
    clock.Advance(0.25);
    paced.Update();
    EXPECT_EQ(network.pings.size(), 25u);
    EXPECT_EQ(paced.GetPingQueueSize(), 0u) << "a network session drops the queue";
}

TEST_F(ServerListingBrowserTest, ALanServerWaitsForItsLobbyRowBeforeItIsShown) {
    Regions(R"({"Region": "US"}, {"Region": "EU"})");
    webtest::ManualClock clock;
    network.searchState = OnlineNetwork::kLanSearch;
    browser.SetLANSearch(true);
    // The LAN answer and the lobby row below share row id and guid but not the address, which is
    // what lets the test see where each address ends up.
    cServerListing lan = Parsed(LobbyListing(7));
    lan.ip = "192.168.1.5";
    lan.found_on_lan = true;
    lan.region = "EU";
    Service().Script(R"({"paths": {"/lobby/read": [{"status": 200, "body": ")" +
                     Escape(R"({"GET": [)" + With(LobbyListing(7), R"({"__addr": "81.2.3.4", "port": 11000})") + "]}") +
                     R"("}]}})");
    // The listing is stored at once, so the count is 1, but it stays hidden until its lobby row
    // has been read.
    browser.OnListingsUpdated(lan, false);
    EXPECT_TRUE(Listings().empty());
    EXPECT_EQ(browser.GetListingCount(), 1u);
    clock.Advance(4.9);
    EXPECT_TRUE(browser.IsSearching());

    // Pumping waits in real time while the manual clock stands still at 4.9 s, so the search can't
    // run out during the wait.
    ASSERT_TRUE(Pump([&] { return !Listings().empty(); }));
    auto listings = Listings();
    // The LAN address stays the one to connect to, and the lobby's address and port are kept
    // beside it as the internet ones.
    EXPECT_EQ(listings[0].ip, "192.168.1.5");
    EXPECT_EQ(listings[0].internet_ip, "81.2.3.4");
    EXPECT_EQ(listings[0].internet_port, 11000);
    EXPECT_EQ(network.updatedRows, (std::vector<std::string>{"row-7"}));
    // 4.9 + 0.3 = 5.2 s, so the LAN search ends somewhere between those two checks.
    clock.Advance(0.3);
    EXPECT_FALSE(browser.IsSearching());

    auto requests = Service().Requests();
    ASSERT_FALSE(requests.empty());
    const auto& read = requests.back();
    EXPECT_EQ(read.path, "/lobby/read");
    // The region of the LAN listing picks the lobby host and is repeated in the query, which is
    // why the region list had to be loaded first.
    EXPECT_NE(read.host.find("lobby-eu.test"), std::string::npos);
    EXPECT_TRUE(webtest::JsonEqual(
        read.body,
        R"({"__gameId": "Gloamreach", "__token": "session-secret", "query": {"__rowId": "row-7", "region": "EU"}})"));

    // A second answer from the same server updates it in place and keeps its LAN address.
    cServerListing again = lan;
    again.ip = "192.168.1.6";
    again.desc = "changed";
    browser.OnListingsUpdated(again, false);
    listings = Listings();
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].desc, "changed");
    EXPECT_EQ(listings[0].ip, "192.168.1.5");
    // The address of the second answer lands in internet_ip and replaces the one from the lobby.
    EXPECT_EQ(listings[0].internet_ip, "192.168.1.6");
}

TEST_F(ServerListingBrowserTest, ListingCopiesAndIndexes) {
    browser.AddLobbyListing(Parsed(LobbyListing(1)));
    browser.AddLobbyListing(Parsed(LobbyListing(2)));
    EXPECT_TRUE(browser.IsDirty());
    auto first = Listings();
    EXPECT_FALSE(browser.IsDirty());
    // The second copy is made with the dirty flag already clear and must still be complete.
    auto second = Listings();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(first == second);
    cServerListing out;
    // Indexes start at 0, so 1 is the second listing and 2 is just past the end, which is refused.
    EXPECT_TRUE(browser.GetListingFromActualIndex(1, out));
    EXPECT_EQ(out.name, "Server 2");
    EXPECT_FALSE(browser.GetListingFromActualIndex(2, out));
    // Guid 1001 is 1000 + 1, the first listing added.
    EXPECT_TRUE(browser.FindListing(RakNet::RakNetGUID(1001), out));
    EXPECT_EQ(out.name, "Server 1");

    // The text differs from call to call, so its length and its alphabet of digits and letters are
    // what can be checked.
    const std::string text = cServerListingBrowser::RandomString();
    EXPECT_EQ(text.size(), 14u);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              std::string::npos);
}

}  // namespace
