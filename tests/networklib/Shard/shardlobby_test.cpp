// The cluster and the lobby: a client's lookup of the world it migrates to, a secondary's lookup of
// its own address, and an online master whose lobby registration hands its row to the
// secondaries. The lobby is the fake web service.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../fake_online_network.h"
#include "../manual_clock.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardpayloads.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/web/lobbyclient.h"
#include "networklib/listings/masterserverbroadcast.h"
#include "networklib/listings/serverlistingbrowser.h"
#include "../shard_fixture.h"
#include "simlib/accountservice.h"
#include "support/test_support.h"
#include "systemlib/appversion.h"
#include "transport/packet.h"
#include "../web_fixture.h"

using shardtest::World;
using testsupport::LogCapture;
using webtest::Service;

namespace {

// The text as a JSON string, quotes included.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Quotes and backslashes get a backslash in front, so a lobby body that is JSON itself can
        // sit inside the script as a string: {"GET": []} becomes "{\"GET\": []}". Other characters
        // are copied as they are, so the text must hold no line breaks or other control
        // characters.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

class ShardLobby : public webtest::WebServicesTest {
protected:
    // Frames of the worlds and of the web client until the condition holds.
    bool PumpAll(const std::vector<World*>& worlds, const std::function<bool()>& done) {
        // The web client's update sits inside the condition: its requests move on whenever the
        // condition is tested, and done then sees their latest outcome. With an empty world list,
        // only the web client is driven.
        return shardtest::PumpUntil(
            worlds,
            [&] {
                GetHttpClient().Update();
                return done();
            },
            std::chrono::seconds(10));
    }
    // The client's game connection delivers the origin's migration message.
    void Deliver(World& client, uint32_t destination) {
        // The fields have no names on the wire, so their order is the format: the two ids, the
        // row, the region, the 32-bit destination and the password.
        RakNet::BitStream wrapped;
        wrapped.Write(static_cast<uint8_t>(ID_GLR_SHARD_PACKET));
        wrapped.Write(static_cast<uint8_t>(ID_SHD_O2P_MIGRATION_INFO));
        WriteShardString(wrapped, "ROW");
        WriteShardString(wrapped, "US");
        wrapped.Write(destination);
        WriteShardString(wrapped, "PASS");
        RakNet::Packet packet;
        // The packet borrows the stream's buffer instead of owning a copy, so the stream has to
        // outlive the call below.
        packet.data = const_cast<unsigned char*>(wrapped.GetData());
        packet.length = wrapped.GetNumberOfBytesUsed();
        packet.bitSize = wrapped.GetNumberOfBitsUsed();
        // This handler takes the lobby form of the message as well as the LAN form; the second id
        // byte tells them apart.
        client.manager->HandleLanMigrationInfo(packet);
    }
};

// Each case scripts one lobby answer and follows it to one of two ends: a destination to connect
// to, or a failed connection. Both ends must leave the expected log text and a single lobby
// request.
TEST_F(ShardLobby, DestinationLookupTable) {
    struct Case {
        const char* name;
        uint32_t destination;
        const char* body;
        const char* address;  // null: the connection fails
        uint16_t port;
        const char* netId;
        // Text the log must contain; a fragment such as "netID ()" is enough.
        const char* line;
    };
    const Case cases[] = {
        {"the master's row", 1,
         R"({"GET": [{"__addr": "1.2.3.4", "port": 11000, "steamid": "76561190000000001"}]})", "1.2.3.4", 11000,
         "76561190000000001", "[Shard] OnDestinationInfoResponse migration info: 1.2.3.4|11000"},
        {"a secondary's row, name without case", 7,
         R"({"get": [{"__addr": "1.2.3.4", "port": 11000, "secondaries": {"7": {"__addr": "5.6.7.8", "port": 11001}}}]})",
         "5.6.7.8", 11001, "", "netID ()"},
        {"empty GET", 1, R"({"GET": []})", nullptr, 0, "", "[Shard] 1 is not available in the lobby server list"},
        {"missing key", 7, R"({"GET": [{"__addr": "1.2.3.4", "port": 1, "secondaries": {"3": {}}}]})", nullptr, 0, "",
         "[Shard] 7 is not available in the lobby server list"},
        {"missing port", 1, R"({"GET": [{"__addr": "1.2.3.4"}]})", nullptr, 0, "",
         "[Shard] Missing field in lobby server data..."},
        {"error only", 1, R"({"error": "E_NO_ROW"})", nullptr, 0, "",
         "[Shard] Failed to get info for destination: \"E_NO_ROW\""},
        {"a non-store steamid", 1, R"({"GET": [{"__addr": "1.2.3.4", "port": 11000, "steamid": "P:abc"}]})",
         "1.2.3.4", 11000, "P:abc", "[Shard] Invalid steam id 'P:abc'"},
        {"duplicate keys", 1, R"({"GET": [], "GET": []})", nullptr, 0, "",
         "[Shard] Error parsing JSON while migrating to another shard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client per case starts the counts of migrations, destinations and failures from
        // zero.
        World client;
        client.host.isServer = false;
        client.manager->StartShardMode(true);
        // The service outlives the case, so without this the request count below would include the
        // requests of earlier cases.
        Service().ClearRequests();
        // The body is embedded as a string, so a body the client must reject, like the one with
        // duplicate keys, still leaves the script itself well formed.
        Service().Script(std::string(R"({"paths": {"/lobby/read": [{"status": 200, "body": )") +
                         Quoted(c.body) + "}]}}");
        LogCapture log;
        Deliver(client, c.destination);
        // Checked before any pumping: the migration counts as started on the message alone, before
        // the lobby has answered.
        EXPECT_EQ(client.host.startedMigrating, 1);
        // Waiting for either end lets a case that goes the wrong way fail at the checks below,
        // with its log line, instead of using up the ten seconds.
        ASSERT_TRUE(PumpAll({}, [&] { return !client.host.destinations.empty() || !client.host.failedConnections.empty(); }));
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        if (c.address) {
            ASSERT_EQ(client.host.destinations.size(), 1u);
            EXPECT_EQ(client.host.destinations[0].address, c.address);
            EXPECT_EQ(client.host.destinations[0].port, c.port);
            // The password comes from the origin's message; the lobby's answer supplies the
            // address, the port and the netId.
            EXPECT_EQ(client.host.destinations[0].password, "PASS");
            EXPECT_EQ(client.host.destinations[0].netId, c.netId);
        } else {
            EXPECT_TRUE(client.host.destinations.empty());
            EXPECT_EQ(client.host.failedConnections, std::vector<std::string>{"ID_GLR_DESTINATION_SERVER_NOT_AVAILABLE"});
        }
        // One request per lookup: a failed answer has not led to a second try by the time the
        // failure is reported.
        ASSERT_EQ(Service().Requests().size(), 1u);
        const auto request = Service().Requests()[0];
        EXPECT_EQ(request.path, "/lobby/read");
        // The query names the row and region from the message but not the destination id, which
        // serves only to pick the entry out of the answer.
        EXPECT_TRUE(webtest::JsonEqual(
            request.body, R"({"__gameId": "Gloamreach", "__token": "token", "query": {"__rowId": "ROW", "region": "US"}})"));
    }
}

// The LAN message carries the address and port itself, so the destination is there as soon as the
// handler returns. Nothing is pumped here, and the lobby sees no request.
TEST_F(ShardLobby, LanMigrationConnectsWithoutTheLobbyAndOnlyAClientReadsIt) {
    World client;
    client.host.isServer = false;
    client.manager->StartShardMode(true);
    RakNet::BitStream wrapped;
    wrapped.Write(static_cast<uint8_t>(ID_GLR_SHARD_PACKET));
    wrapped.Write(static_cast<uint8_t>(ID_SHD_O2P_LAN_MIGRATION_INFO));
    WriteShardString(wrapped, "192.168.7.9");
    // The explicit type fixes the width at 16 bits. A plain 11001 would be written as a 32-bit int
    // and shift the password behind it.
    wrapped.Write(uint16_t{11001});
    WriteShardString(wrapped, "PASS");
    RakNet::Packet packet;
    packet.data = const_cast<unsigned char*>(wrapped.GetData());
    packet.length = wrapped.GetNumberOfBytesUsed();
    client.manager->HandleLanMigrationInfo(packet);
    EXPECT_EQ(client.host.startedMigrating, 1);
    ASSERT_EQ(client.host.destinations.size(), 1u);
    EXPECT_EQ(client.host.destinations[0].address, "192.168.7.9");
    EXPECT_EQ(client.host.destinations[0].port, 11001);
    EXPECT_TRUE(Service().Requests().empty());

    // A short message is logged and starts nothing.
    LogCapture log;
    // Four bytes cover the two ids and the 16-bit length of the address, so the message ends
    // before the first of the 11 characters that length announces.
    packet.length = 4;
    client.manager->HandleLanMigrationInfo(packet);
    EXPECT_TRUE(log.Contains("[Shard] Unable to read ID_SHD_O2P_LAN_MIGRATION_INFO packet"));
    EXPECT_EQ(client.host.startedMigrating, 1);
}

class HostAccount : public AccountService {
public:
    std::string GetClientToken() const override { return "host-token"; }
};

// An online master whose registration goes through the lobby, and one online secondary.
class OnlineCluster : public ShardLobby {
protected:
    void SetUp() override {
        InstallAccountService(&account);
        network.hosting = true;
        network.own.name = "Camp";
        network.own.v = AppVersion::GetVersionNumber();
        // The master's manager hears of the lobby's answer through this listener, so it is set
        // before the broadcast starts at the end of this method.
        browser.GetBroadcast().SetRegistrationListener(master.manager.get());
        master.ConfigureMaster();
        master.host.online = true;
        master.host.willRegister = true;
        // The master starts before the secondary is configured, because the secondary's settings
        // need the port the master's link really got. The secondary itself is left for each test
        // to start.
        master.Start();
        caves.host.online = true;
        caves.ConfigureSecondary(7, "Caves", master.LinkPort());
        browser.StartBroadcast();
    }
    void TearDown() override {
        // The broadcast and the account service hold plain pointers to members of this fixture.
        // Members are destroyed in reverse order, the master before the browser, so the pointers
        // are withdrawn first.
        browser.GetBroadcast().SetRegistrationListener(nullptr);
        InstallAccountService(nullptr);
    }
    bool Pump(const std::function<bool()>& done) {
        return PumpAll({&master, &caves}, [&] {
            // The lobby registration belongs to the browser's broadcast, so the browser needs its
            // own update beside the worlds and the web client.
            browser.Update();
            return done();
        });
    }

    HostAccount account;
    webtest::FakeOnlineNetwork network;
    webtest::ManualClock clock;
    LobbyClient lobby;
    // The browser refers to the lobby client, which therefore has to be declared above it: built
    // earlier, destroyed later.
    cServerListingBrowser browser{lobby};
    World master;
    World caves;
};

TEST_F(OnlineCluster, TheLobbyRowReachesTheSecondaryWhichRegistersWithItsOwnAddress) {
    // The two getIP answers are served in order, one for each start of the secondary: first a
    // number where a string is needed, then a usable address.
    Service().Script(R"({"paths": {
        "/lobby/write": [{"status": 200, "body": "{\"POST\": {\"__rowId\": \"row-1\"}, \"region\": \"EU\"}"}],
        "/lobby/getIP": [{"status": 200, "body": "{\"__addr\": 5}"}, {"status": 200, "body": "{\"__addr\": \"9.9.9.9\"}"}]}})");
    LogCapture log;
    caves.Start();
    ASSERT_TRUE(Pump([&] { return master.manager->GetRow() == "row-1"; }));
    EXPECT_EQ(master.manager->GetRegion(), "EU");
    // The first answer's address is no string: the secondary reports the failed lobby write.
    ASSERT_TRUE(Pump([&] { return log.Contains("[Shard] Error parsing JSON in field __addr."); }));
    // The secondary has the row and region although its own lobby request failed: they came over
    // the link from the master.
    EXPECT_EQ(caves.manager->GetRow(), "row-1");
    EXPECT_EQ(caves.manager->GetRegion(), "EU");
    // The failure is signalled once, and the secondary stays in the registering state instead of
    // coming up without an address.
    ASSERT_TRUE(Pump([&] { return caves.host.CountSignals("_ErrStartup") == 1; }));
    EXPECT_EQ(caves.manager->GetLinkState(), cShardManager::kLinkRegistering);

    // Asked again, the lobby's address becomes the one the secondary registers with.
    caves.manager->StopShardMode(false);
    caves.manager = std::make_unique<cShardManager>(caves.host);
    caves.Start();
    ASSERT_TRUE(Pump([&] {
        // Find gives null until the secondary has registered, and the record becomes available
        // some time after that, so both are tested on each pass.
        const ShardRecord* record = master.manager->GetShardTable().Find(7);
        return record && record->state == ShardRecord::kAvailable;
    }));
    EXPECT_EQ(master.manager->GetShardTable().Find(7)->externalIp, "9.9.9.9");
    EXPECT_EQ(caves.manager->GetExternalIp(), "9.9.9.9");
    const auto& requests = Service().Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/lobby/getIP"; }));
}

TEST_F(OnlineCluster, ABannedNameEndsTheMastersWaitForItsRow) {
    // The refusal arrives with status 200; only the error code in the body marks it as one.
    Service().Script(R"({"paths": {
        "/lobby/write": [{"status": 200, "body": "{\"Error\": {\"Code\": \"E_BANNED_GAME_NAME\"}}"}]}})");
    LogCapture log;
    ASSERT_TRUE(Pump([&] { return browser.GetBroadcast().IsFatal(); }));
    // The master gives up waiting for a row and says so once, however many frames follow while the
    // broadcast stays fatal.
    EXPECT_EQ(log.Count("[Shard] Lobby registration failed: taking secondary shards without a lobby row"), 1u);
    caves.Start();
    // A record for 7 shows that the master takes secondaries without a row. Its state isn't
    // checked, since no getIP answer is scripted here.
    ASSERT_TRUE(Pump([&] { return master.manager->GetShardTable().Find(7) != nullptr; }));
    EXPECT_TRUE(master.manager->GetRow().empty());
}

}  // namespace
