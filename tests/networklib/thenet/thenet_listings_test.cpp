// TheNet's server browser over a network manager whose browser reads the fake web service's
// region file or hears LAN answers: the listings as tables, their positions, the current game's
// listing and its fields, the searches, the automatic LAN join and reports of a listing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "../manual_clock.h"
#include "../network_fixture.h"
#include "networklib/web/accountclient.h"
#include "networklib/listings/serverlisting.h"
#include "networklib/web/steamaccountcommunication.h"
#include "simlib/accountservice.h"
#include "support/lua_eval.h"
#include "systemlib/appversion.h"
#include "transport/peer_harness.h"
#include "../web_fixture.h"

using webtest::Service;

namespace {

// The listings carry this number as their version, and the expected dump repeats it, so both
// follow the build under test.
const std::string kVersion = std::to_string(AppVersion::GetVersionNumber());

std::string LobbyListing(int n) {
    return R"({"__addr": "10.0.0.)" + std::to_string(n) + R"(", "port": 10999, "__rowId": "row-)" + std::to_string(n) +
           R"(", "guid": ")" + std::to_string(1000 + n) + R"(", "name": "Server )" + std::to_string(n) +
           R"(", "platform": 1, "v": )" + kVersion +
           R"(, "maxconnections": 6, "connected": 1, "dedicated": true, "clienthosted": false,)"
           R"( "steamid": "76561190000000100", "desc": "Calm", "mode": "endless", "tags": "quiet",)"
           R"( "mods_info": ["workshop-1", "Alpha", "1.0", "1.0", true, "workshop-2", "Beta", "2", "2", false]})";
}

// Needed because SearchLobby puts one JSON text inside a string of another: {"a"} becomes {\"a\"}.
// Only quotes are escaped, so the text passed in must hold no backslashes or line breaks.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
}

// A script table as text, its keys sorted, nested tables included.
constexpr const char* kDump = R"(
function dump(v)
    if type(v) ~= 'table' then return tostring(v) end
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    local parts = {}
    for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. '=' .. dump(v[k]) end
    return '{' .. table.concat(parts, ' ') .. '}'
end
disconnects = {}
function OnNetworkDisconnect(reason) disconnects[#disconnects + 1] = reason end
)";

// The simulation asks the manager whether the process is online.
class NetworkShell : public nettest::RecordingShell {
public:
    // Dereferences the current instance, so a manager must be set whenever the simulation asks.
    NetworkService& GetNetworkService() override { return *cNetworkManager::Get(); }
};

class DataCollectionOff : public AccountService {
public:
    bool IsDataCollectionEnabled() const override { return false; }
};

class TheNetListings : public webtest::WebServicesTest {
protected:
    // The order matters: storage points at the temporary folder before the manager is built, the
    // manager is the current instance before the simulation starts, and the Lua state must exist
    // before the proxy is installed in it and the dump helper is run.
    void SetUp() override {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(mRoot.Path());
        net = std::make_unique<cNetworkManager>(nettest::HostOnFreePort());
        cNetworkManager::SetInstance(net.get());
        net->SetGame(&shell);
        sim = std::make_unique<Simulation>(&shell);
        sim->CreateLuaState();
        NetworkLuaProxy::Install(sim.get());
        net->SetSimulation(sim.get());
        ASSERT_EQ(luaL_dostring(sim->GetLuaState(), kDump), 0);
    }
    // Undoes SetUp backwards. The manager lets go of the simulation before that is destroyed, and
    // stops being the current instance before it is destroyed itself, so neither is reached
    // through a stale pointer.
    void TearDown() override {
        net->ShutdownNetwork(false);
        net->SetSimulation(nullptr);
        sim.reset();
        cNetworkManager::SetInstance(nullptr);
        net.reset();
        PersistentStorage::ResetState();
    }
    // Several results come back joined by commas, such as "3,false". A script error comes back as
    // its message, which the tests for missing arguments search.
    std::string Eval(const std::string& expression) { return testsupport::LuaEval(sim->GetLuaState(), expression); }
    // The browser reads the lobby's one region file with these listings.
    void SearchLobby(const std::string& listings) {
        // Two answers are scripted: the capabilities name the single region US, and that region's
        // gzipped file holds the listings. The inner JSON is escaped since each body is itself a
        // JSON string.
        Service().Script(R"({"paths": {"/regioncapabilities-v2.json": [{"status": 200, "body": ")" +
                         Escape(R"({"LobbyRegions": [{"Region": "US"}]})") +
                         R"("}], "/US-Steam.json.gz": [{"status": 200, "gzip": true, "body": ")" +
                         Escape(R"({"GET": [)" + listings + "]}") + R"("}]}})");
        net->SetOnlineMode(false);  // asks for the regions
        // The regions arrive in their own time, so the search is asked for again on each round
        // until the browser says that it is searching. The nil is SearchServers giving no result.
        ASSERT_TRUE(Pump([&] { return Eval("TheNet:SearchServers(), TheNet:IsSearchingServers()") == "nil,true"; }));
        ASSERT_TRUE(Pump([&] { return Eval("TheNet:IsSearchingServers()") == "false"; }));
    }

    testsupport::LogCapture log;
    // Declared before the manager and the simulation, which both hold its address, so it is
    // destroyed after them.
    NetworkShell shell;
    std::unique_ptr<cNetworkManager> net;
    std::unique_ptr<Simulation> sim;

private:
    testsupport::TempDir mRoot;
};

TEST_F(TheNetListings, TheBrowsersListAsTables) {
    // Before any search the answer is an empty table, not nil: next() would raise an error on nil.
    EXPECT_EQ(Eval("next(TheNet:GetServerListings())"), "nil");
    SearchLobby(LobbyListing(1) + "," + LobbyListing(2) + "," + LobbyListing(3));

    EXPECT_EQ(Eval("TheNet:GetServerListingReadDirty()"), "true");
    // The list stands first in the expression, so the flag is asked after the list was fetched and
    // is no longer set.
    EXPECT_EQ(Eval("#TheNet:GetServerListings(), TheNet:GetServerListingReadDirty()"), "3,false");
    EXPECT_EQ(Eval("TheNet:GetServerListings()[3].name"), "Server 3");
    struct Position {
        int index;
        const char* found;
    };
    // Positions count from 1. With three listings, 0 and 4 lie just outside either end and give no
    // result.
    for (const Position& p : {Position{0, "0,nil"}, Position{1, "1,Server 1"}, Position{3, "1,Server 3"},
                              Position{4, "0,nil"}}) {
        const std::string at = "TheNet:GetServerListingFromActualIndex(" + std::to_string(p.index) + ")";
        // Counting with select tells no result at all (0) from a returned nil (1). The "or {}"
        // lets the name be read as nil when there is no listing.
        EXPECT_EQ(Eval("select('#', " + at + "), (" + at + " or {}).name"), p.found) << p.index;
    }

    // Pins the whole table, so an added, renamed or dropped key fails here. Values the row lacks
    // show their defaults, such as ping=-1 or an empty season, and mods_enabled is false although
    // two mods are described.
    EXPECT_EQ(Eval("dump(TheNet:GetServerListingFromActualIndex(1))"),
              "{allow_new_players=true belongs_to_clan=false clan_only=false clan_server=false client_mods_disabled=false "
              "current_players=1 dedicated=true description=Calm friend=false friend_playing=false friends_only=false "
              "game_data= guid=1001 has_details=false has_password=false ip=10.0.0.1 lan_only=false max_players=6 "
              "mode=endless mods_config_data= mods_description={1={all_clients_require_mod=true mod_name=workshop-1 "
              "modinfo_name=Alpha version=1.0 version_compatible=1.0} 2={all_clients_require_mod=false "
              "mod_name=workshop-2 modinfo_name=Beta version=2 version_compatible=2}} mods_enabled=false "
              "mods_failed_deserialization=false "
              "name=Server 1 nat=5 offline=false orvuofficial=false ping=-1 players_data= playstyle= port=10999 pvp=false "
              "row=row-1 season= serverpaused=false session= steamnat=true steamnatstr=76561190000000100 tags=quiet "
              "version=" + kVersion + " world_gen_data=}");

    // Details are read for a row only.
    Service().ClearRequests();
    // All three calls answer nil, so only the requests that reach the service can tell them apart.
    EXPECT_EQ(Eval("TheNet:DownloadServerDetails('')"), "nil");
    EXPECT_EQ(Eval("TheNet:DownloadServerDetails()"), "nil");
    EXPECT_EQ(Eval("TheNet:DownloadServerDetails('row-2')"), "nil");
    // The request arrives asynchronously, so it is awaited before counting. A count of one means
    // that the empty and the missing row sent nothing.
    ASSERT_TRUE(Service().WaitForRequests(1));
    EXPECT_EQ(Service().Requests().size(), 1u);
    EXPECT_EQ(Service().Requests()[0].path, "/lobby/read");
}

// A script state whose memory runs out once its budget is spent (growth only: Lua must be able
// to shrink).
struct MemoryBudget {
    lua_Alloc inner;
    void* innerData;
    // Bytes of growth still allowed. Freed memory is not credited back, so this bounds the total
    // growth, not the memory in use.
    size_t left;

    // Growing a block from 100 to 160 bytes costs 60. A growth beyond what is left returns null
    // and changes neither the block nor the budget; shrinking and freeing go straight to the inner
    // allocator.
    static void* Allocate(void* data, void* block, size_t oldSize, size_t newSize) {
        auto* budget = static_cast<MemoryBudget*>(data);
        if (newSize > oldSize) {
            if (newSize - oldSize > budget->left) return nullptr;
            budget->left -= newSize - oldSize;
        }
        return budget->inner(budget->innerData, block, oldSize, newSize);
    }
};

TEST_F(TheNetListings, RunningOutOfMemoryInTheListingsLeavesTheBrowserUsable) {
    // The listings go directly into the browser, without the web service. Each has its own guid,
    // 5000 to 5299, so that they count as 300 different servers.
    for (int i = 0; i < 300; ++i) {
        cServerListing listing;
        listing.name = "Server " + std::to_string(i);
        listing.guid = RakNet::RakNetGUID(5000 + i);
        listing.v = 1;
        listing.platform = 1;
        listing.maxconnections = 6;
        listing.steamid.FromString("76561190000000100", 17);
        net->GetBrowser().OnListingsUpdated(listing, true);
    }
    lua_State* L = sim->GetLuaState();
    lua_gc(L, LUA_GCCOLLECT, 0);
    // 64 KiB over 300 listings is about 218 bytes each, far less than a table of some forty fields
    // takes, so memory runs out while the list is being built.
    MemoryBudget budget{nullptr, nullptr, 64 * 1024};
    budget.inner = lua_getallocf(L, &budget.innerData);
    lua_setallocf(L, &MemoryBudget::Allocate, &budget);
    const int status = luaL_dostring(L, "local listings = TheNet:GetServerListings() return #listings");
    // Restored before the first assertion: a failing ASSERT leaves the test at once, and the state
    // would go on allocating through a budget that no longer exists.
    lua_setallocf(L, budget.inner, budget.innerData);
    ASSERT_NE(status, 0);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    lua_pop(L, 1);

    // The browser's lock was let go: another thread gets through it.
    auto other = std::async(std::launch::async, [this] { return net->GetBrowser().GetListingCount(); });
    // Asking from a second thread matters, since a recursive lock would let this thread through
    // even if it were still held.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the browser stayed locked";
    EXPECT_EQ(other.get(), 300u);
    EXPECT_EQ(Eval("#TheNet:GetServerListings(), TheNet:GetServerListings()[300].name"), "300,Server 299");
}

TEST_F(TheNetListings, AListingIsReportedOnlyWhenDataMayBeCollected) {
    SearchLobby(LobbyListing(1));
    // The account service's last request, so that a report shows.
    const cSteamAccountCommunication& account = GetAccountClient().GetCommunication();
    // Leaves a known request as the current one. As long as it stays current, no report has been
    // sent.
    GetAccountClient().RecoverPassword("nobody", "nobody@example.org");
    ASSERT_EQ(account.GetCurrentRequest(), cSteamAccountCommunication::kRecoverPassword);
    EXPECT_EQ(Eval("TheNet:ReportListing('1001', 'rude')"), "false") << "offline";
    // Online from here on, so the next refusal can only come from the account service's answer.
    net->SetOnline(true);
    {
        DataCollectionOff off;
        InstallAccountService(&off);
        EXPECT_EQ(Eval("TheNet:ReportListing('1001', 'rude')"), "false");
        // The service lives on this block's stack and must be uninstalled before it goes. With
        // none installed, the report below is accepted.
        InstallAccountService(nullptr);
    }
    // Only guid 1001 is listed, so 1002 is unknown to the browser, and the other text is no guid
    // at all.
    EXPECT_EQ(Eval("TheNet:ReportListing('1002', 'rude'), TheNet:ReportListing('not a guid', 'rude')"), "false,false");
    EXPECT_EQ(account.GetCurrentRequest(), cSteamAccountCommunication::kRecoverPassword);
    EXPECT_EQ(Eval("TheNet:ReportListing('1001', 'rude')"), "true");
    EXPECT_EQ(account.GetCurrentRequest(), cSteamAccountCommunication::kReportUser);
    EXPECT_NE(Eval("TheNet:ReportListing('1001')").find("string expected"), std::string::npos);
}

TEST_F(TheNetListings, TheCurrentGamesListingAndItsFields) {
    // Offline, even while hosting, there is none.
    ASSERT_TRUE(net->StartServer());
    EXPECT_EQ(Eval("select('#', TheNet:GetServerListing())"), "0");
    net->SetOnline(true);
    EXPECT_EQ(Eval("type(TheNet:GetServerListing()), TheNet:GetServerListing().name == TheNet:GetServerName()"),
              "table,true");
    net->ShutdownNetwork(false);
    EXPECT_EQ(Eval("select('#', TheNet:GetServerListing())"), "0") << "outside a game";

    cServerListing listing;
    listing.name = "Fen";
    listing.desc = "Misty";
    listing.password = true;
    listing.mods = true;
    listing.dedicated = true;
    listing.clienthosted = false;
    listing.mode = "endless";
    listing.intent = "relaxed";
    listing.maxconnections = 12;
    listing.steamclanid.FromString("103582791400000001", 18);
    listing.clanonly = true;
    listing.fo = false;
    listing.pvp = true;
    listing.lanonly = true;
    listing.mods_info = {{"workshop-1", "Alpha", "1.0", "1.0", true}, {"workshop-2", "Beta", "2", "2", false}};
    // Plays a client in a game without any connection, so the values read below come from the
    // listing handed over here.
    net->SetRoles(false, true);
    net->AssumeNetworkGame(RakNet::RakNetGUID(0x77), true);
    net->AssumeServerListing(listing);
    EXPECT_EQ(Eval("TheNet:GetServerName(), TheNet:GetServerDescription(), TheNet:GetServerHasPassword(), "
                   "TheNet:GetServerModsEnabled(), TheNet:GetServerIsDedicated(), TheNet:GetServerIsClientHosted(), "
                   "TheNet:GetServerGameMode(), TheNet:GetServerPlaystyle(), TheNet:GetServerMaxPlayers(), "
                   "TheNet:GetServerClanID(), TheNet:GetServerClanOnly(), TheNet:GetServerFriendsOnly(), "
                   "TheNet:GetServerPVP(), TheNet:GetPVPEnabled(), TheNet:GetServerLANOnly()"),
              "Fen,Misty,true,true,true,false,endless,relaxed,12,103582791400000001,true,false,true,true,true");
    // The description joins the mods' second fields with ", ", while the names are their first
    // fields.
    EXPECT_EQ(Eval("TheNet:GetServerModsDescription(), dump(TheNet:GetServerModNames())"),
              "Alpha, Beta,{1=workshop-1 2=workshop-2}");
    // Empty although the listing's intent is "relaxed"; that value is answered by
    // GetServerPlaystyle instead.
    EXPECT_EQ(Eval("TheNet:GetServerIntention()"), "");
    EXPECT_TRUE(log.Contains("GetServerIntention - Server intention is deprecated!"));
    EXPECT_EQ(Eval("TheNet:GetServerListing().name, dump(TheNet:GetServerListing().mods_description[2])"),
              "Fen,{all_clients_require_mod=false mod_name=workshop-2 modinfo_name=Beta version=2 version_compatible=2}");

    listing.mods_info.clear();
    net->AssumeServerListing(listing);
    EXPECT_EQ(Eval("TheNet:GetServerModsDescription(), next(TheNet:GetServerModNames())"), ",nil");
}

TEST_F(TheNetListings, TheLANSearchPingsTheRangeAndSetsItsStage) {
    // A socket on one port of the range stands for a server of the LAN.
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(socket, 0);
    uint16_t bound = 0;
    // Takes the first free port of the range, up to 11017; bound stays 0 when all are taken.
    for (uint16_t port = cNetworkManager::kLanSearchFirstPort; port < 11018 && !bound; ++port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) bound = port;
    }
    if (!bound) {
        close(socket);
        GTEST_SKIP() << "every port of the LAN range is taken on 127.0.0.1";
    }
    net->SetLanBroadcastAddress("127.0.0.1");
    net->ToggleLANDebugging();
    EXPECT_EQ(Eval("TheNet:SearchLANServers(true)"), "nil");
    EXPECT_EQ(net->GetConnectionState(), cNetworkManager::kLANSearchOffline);
    EXPECT_TRUE(log.Contains("[LANDBG] SearchLANServers offline_only:1"));
    EXPECT_TRUE(log.Contains("[LANDBG] RequestLANServerList offline_only:1"));
    // Waits up to ten seconds for a datagram. Nothing calls Update meanwhile, so the ping has to
    // go out without it.
    pollfd wait{socket, POLLIN, 0};
    EXPECT_EQ(poll(&wait, 1, 10000), 1) << "no ping reached port " << bound;
    close(socket);

    EXPECT_EQ(Eval("TheNet:SearchLANServers(false)"), "nil");
    EXPECT_EQ(net->GetConnectionState(), cNetworkManager::kLANSearch);
    EXPECT_EQ(Eval("TheNet:SearchServers()"), "nil");
    EXPECT_EQ(Eval("TheNet:StopSearchingServers()"), "nil");
    EXPECT_EQ(net->GetConnectionState(), cNetworkManager::kIdle);
    EXPECT_TRUE(log.Contains("[LANDBG] SearchServers"));
    EXPECT_TRUE(log.Contains("[LANDBG] StopSearchingServers"));
    EXPECT_NE(Eval("TheNet:SearchLANServers()").find("boolean expected"), std::string::npos);
}

TEST_F(TheNetListings, AutoJoinTakesTheFirstOfflineHostOrFailsAfter20Seconds) {
    constexpr const char* kAddress = "127.0.0.54";
    NetworkCommandLine line;
    line.port = cNetworkManager::kLanSearchFirstPort;
    line.bindAddress = kAddress;
    auto host = std::make_unique<cNetworkManager>(line);
    // There are two managers now, and the scripts' calls must reach the searching one, not the
    // host.
    cNetworkManager::SetInstance(net.get());
    if (!host->StartServer() || host->GetServerPort() != cNetworkManager::kLanSearchFirstPort) {
        host->ShutdownNetwork(false);
        GTEST_SKIP() << kAddress << " cannot host on the LAN range";
    }
    net->SetLanBroadcastAddress(kAddress);
    EXPECT_EQ(Eval("TheNet:AutoJoinLanServer()"), "nil");
    EXPECT_TRUE(net->IsAutoJoinLanPending());
    // Both managers are driven by hand in turn, as the search and the connection need both sides
    // to move.
    EXPECT_TRUE(peertest::Eventually([&] {
        net->Update(0.01);
        host->Update(0.01);
        return log.Contains("Connection accepted to 127.0.0.54|10998");
    }));
    net->ShutdownNetwork(false);
    host->ShutdownNetwork(false);
    host.reset();

    // Nobody answers: 20 s later the scripts hear why.
    webtest::ManualClock clock;
    net->SetLanBroadcastAddress("127.0.0.55");
    EXPECT_EQ(Eval("TheNet:AutoJoinLanServer()"), "nil");
    // 19.5 s is still too early; one more second makes 20.5 and passes the limit. The updates
    // themselves add up to only 0.02 s, so the wait is measured by the clock, not by the time
    // passed to Update.
    clock.Advance(19.5);
    net->Update(0.01);
    EXPECT_EQ(Eval("#disconnects"), "0");
    clock.Advance(1.0);
    net->Update(0.01);
    EXPECT_EQ(Eval("#disconnects, disconnects[1]"), "1,FAILED_TO_AUTOJOIN_LAN");
    EXPECT_FALSE(net->IsAutoJoinLanPending());
}

}  // namespace
