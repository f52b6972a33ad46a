// A secondary world's watch of its own network identity: the lobby is asked again under each new
// identity, and the first change of the process is reported to the team chat's webhook. The
// worlds' identities come from stand-in game servers; the lobby and the webhook are the fake web
// service.
#include <gtest/gtest.h>
#include <jansson.h>

#include <algorithm>
#include <string>
#include <vector>

#include "networklib/Shard/shardmanager.h"
#include "networklib/web/chatwebhookreport.h"
#include "../shard_fixture.h"
#include "../store_fixture.h"
#include "systemlib/appversion.h"
#include "../web_fixture.h"

using shardtest::World;
using webtest::Service;

namespace {

constexpr uint64_t kFirstId = 90071992547410001ull;
constexpr uint64_t kSecondId = 90071992547410002ull;
constexpr uint64_t kThirdId = 90071992547410003ull;
constexpr const char* kWebhookPath = "/services/Q7MZKV8RC/J6YUPLQ2W/aN4gbRt9cUe1sVx0jKmPq2Zf";

class IdentityWatch : public webtest::WebServicesTest {
protected:
    void SetUp() override {
        ResetChatWebhookReportClaim();
        GetWebServiceSettings().chatWebhookURL = Service().Base("hooks.test");
        Service().Script(R"({"paths": {"/lobby/getIP": [{"status": 200, "body": "{\"__addr\": \"9.9.9.9\"}"}]},
                             "default": {"status": 200, "body": "ok"}})");
        masterServer = store.StartGameServer();
        cavesServer = store.StartGameServer();
        ASSERT_TRUE(masterServer->IsStarted() && cavesServer->IsStarted());
        master.host.gameServer = masterServer.get();
        caves.host.gameServer = cavesServer.get();
    }
    void TearDown() override { ResetChatWebhookReportClaim(); }

    void StartCluster(bool online) {
        master.host.online = caves.host.online = online;
        master.ConfigureMaster();
        master.Start();
        caves.ConfigureSecondary(7, "Caves", master.LinkPort());
        caves.Start();
    }
    bool Pump(const std::function<bool()>& done) {
        return shardtest::PumpUntil({&master, &caves}, [&] {
            GetHttpClient().Update();
            return done();
        });
    }
    static size_t Count(const std::string& path) {
        const auto requests = Service().Requests();
        return std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; });
    }
    bool Registered() {
        const ShardRecord* record = master.manager->GetShardTable().Find(7);
        return caves.manager->GetLinkState() == cShardManager::kLinkUp && record && record->state == 1;
    }

    storetest::StoreWorldFixture store;
    std::unique_ptr<StoreGameServer> masterServer;
    std::unique_ptr<StoreGameServer> cavesServer;
    World master;
    World caves;
};

TEST_F(IdentityWatch, TheFirstChangeIsReportedOnceAndEveryChangeAsksTheLobby) {
    // Without an identity the secondary asks nothing and waits, and says once why.
    testsupport::LogCapture log;
    const std::string waiting = "[Shard] Waiting for a store identity before obtaining secondary shard IP from ";
    cavesServer->SetSteamID(0);
    StartCluster(true);
    ASSERT_TRUE(Pump([&] { return caves.manager->GetLinkState() == cShardManager::kLinkRegistering; }));
    shardtest::PumpFor({&master, &caves}, std::chrono::milliseconds(100));
    EXPECT_EQ(Count("/lobby/getIP"), 0u);
    EXPECT_EQ(log.Count(waiting), 1u);

    // Its first identity is no change worth a report: the lobby is asked, and the master learns it.
    cavesServer->SetSteamID(kFirstId);
    ASSERT_TRUE(Pump([&] { return Registered(); }));
    EXPECT_EQ(Count("/lobby/getIP"), 1u);
    EXPECT_EQ(master.manager->GetShardTable().Find(7)->netId, std::to_string(kFirstId));
    EXPECT_EQ(Count(kWebhookPath), 0u);
    EXPECT_EQ(log.Count(waiting), 1u);

    // A new identity, as after the store reconnected: one report, and the lobby asked again.
    cavesServer->SetSteamID(kSecondId);
    ASSERT_TRUE(Pump([&] { return Count("/lobby/getIP") == 2 && Count(kWebhookPath) == 1; }));
    EXPECT_EQ(caves.manager->GetNetId(), std::to_string(kSecondId));
    testsupport::FakeWebService::Request report;
    for (const auto& request : Service().Requests())
        if (request.path == kWebhookPath) report = request;
    EXPECT_EQ(report.method, "POST");
    EXPECT_EQ(report.host.substr(0, report.host.find(':')), "hooks.test");
    json_t* root = json_loads(report.body.c_str(), 0, nullptr);
    ASSERT_TRUE(json_is_object(root)) << report.body;
    EXPECT_EQ(json_object_size(root), 3u);
    EXPECT_STREQ(json_string_value(json_object_get(root, "icon_emoji")), ":internet-problems:");
    EXPECT_STREQ(json_string_value(json_object_get(root, "channel")), "#glr_messages");
    const char* text = json_string_value(json_object_get(root, "text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text),
              std::string(123, '=') + "\nuser=OU_7@dedicated_server is_server=true is_dedicated=true version=" +
                  AppVersion::GetVersion() + " platform=" + AppVersion::GetPlatform() +
                  "\n\nNetID has changed!\tFrom: " + std::to_string(kFirstId) + "\tTo: " + std::to_string(kSecondId));
    json_decref(root);

    // A second change in the same process asks the lobby again and reports nothing.
    cavesServer->SetSteamID(kThirdId);
    ASSERT_TRUE(Pump([&] { return Count("/lobby/getIP") == 3; }));
    // The master's identity is never watched.
    masterServer->SetSteamID(kSecondId + 100);
    shardtest::PumpFor({&master, &caves}, std::chrono::milliseconds(200));
    GetHttpClient().Update();
    EXPECT_EQ(Count(kWebhookPath), 1u);
    EXPECT_EQ(Count("/lobby/getIP"), 3u);
}

// Without data collection the report stays home, but the watch still asks the lobby; offline
// there is no lobby and no report.
TEST_F(IdentityWatch, NoReportWithoutDataCollectionOrOffline) {
    for (bool online : {true, false}) {
        SCOPED_TRACE(online ? "data collection off" : "offline");
        ResetChatWebhookReportClaim();
        Service().ClearRequests();
        master.manager = std::make_unique<cShardManager>(master.host);
        caves.manager = std::make_unique<cShardManager>(caves.host);
        cavesServer->SetSteamID(kFirstId);
        caves.host.dataCollection = !online;
        StartCluster(online);
        ASSERT_TRUE(Pump([&] { return Registered(); }));
        cavesServer->SetSteamID(kSecondId);
        if (online) { ASSERT_TRUE(Pump([&] { return Count("/lobby/getIP") == 2; })); }
        shardtest::PumpFor({&master, &caves}, std::chrono::milliseconds(200));
        GetHttpClient().Update();
        EXPECT_EQ(Count(kWebhookPath), 0u);
        EXPECT_EQ(Count("/lobby/getIP"), online ? 2u : 0u);
        EXPECT_EQ(caves.manager->GetLinkState(), cShardManager::kLinkUp);
    }
}

// A secondary waiting to reconnect to its master does not compare its identity.
TEST_F(IdentityWatch, AWorldWaitingToReconnectDoesNotWatch) {
    cavesServer->SetSteamID(kFirstId);
    StartCluster(true);
    ASSERT_TRUE(Pump([&] { return Registered(); }));
    master.manager->StopShardMode(true);
    ASSERT_TRUE(Pump([&] { return caves.manager->GetLinkState() == cShardManager::kLinkWaitReconnect; }));
    cavesServer->SetSteamID(kSecondId);
    shardtest::PumpFor({&master, &caves}, std::chrono::milliseconds(200));
    GetHttpClient().Update();
    EXPECT_EQ(Count("/lobby/getIP"), 1u);
    EXPECT_EQ(Count(kWebhookPath), 0u);
}

TEST(ChatWebhookReport, TheModsPartListsEachEnabledMod) {
    struct Case {
        bool modsEnabled;
        const char* names;
        const char* tail;  // after the platform name
    } cases[] = {
        {false, "", "\n\nhello"},
        {true, "mod-a\nmod-b\n", "\nMods enabled:\nmod-a\nmod-b\n\n\nhello"},
    };
    for (const Case& c : cases) {
        const std::string text = BuildChatWebhookReportText({"QU_x", false, c.modsEnabled, c.names}, "hello");
        const std::string platform = std::string(" platform=") + AppVersion::GetPlatform();
        ASSERT_NE(text.find(platform), std::string::npos);
        EXPECT_EQ(text.substr(text.find(platform) + platform.size()), c.tail);
        EXPECT_NE(text.find("\nuser=QU_x@dedicated_server is_server=false "), std::string::npos);
    }
}

}  // namespace
