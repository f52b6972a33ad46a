// An online game between a host and a client as processes of their own (tools/netgame -online)
// on 127.0.0.1, with the login and item services played by the fake web service: the client
// joins with the items it downloaded, the host checks them with the item service, and a gift
// the client's heartbeat earns is verified by the host, opened by the client and owned on the
// host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "netgame_fixture.h"
#include "util/hashedstring.h"
#include "web_fixture.h"

namespace onlinenetgametest {
namespace {

using namespace netgametest;

// A JSON text as one scripted answer.
std::string Reply(const std::string& json) {
    std::string escaped;
    for (char c : json) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"({"status": 200, "body": ")" + escaped + R"("})";
}

// The [WEB_SERVICES] a netgame process reads: every service on the fake.
std::string WebServicesFile(const testsupport::TempDir& dir) {
    testsupport::FakeWebService& service = webtest::Service();
    std::string resolve;
    for (const std::string& entry : service.ResolveList()) resolve += (resolve.empty() ? "" : ",") + entry;
    return dir.Write("webservices.ini", "[WEB_SERVICES]\nlogin_url = " + service.Base("login.test") +
                                            "\nlobby_url = " + service.Base("lobby.test") +
                                            "\nlobby_content_url = " + service.Base("content.test") + "/" +
                                            "\nitem_service_url = " + service.Base("items.test") +
                                            "\nevent_service_url = " + service.Base("events.test") +
                                            "\nca_file = " + service.CaFile() + "\nresolve = " + resolve + "\n");
}

std::vector<testsupport::FakeWebService::Request> RequestsTo(const std::string& path) {
    std::vector<testsupport::FakeWebService::Request> found;
    for (auto& request : webtest::Service().Requests())
        if (request.path == path) found.push_back(request);
    return found;
}

// The three item ids as the handshake lists them: opened entries sorted by their type's hash.
std::string ClaimOrder() {
    std::vector<std::pair<uint32_t, int>> claims = {
        {HashedString("hat").GetHash(), 31}, {HashedString("scarf").GetHash(), 32}, {HashedString("boots").GetHash(), 33}};
    std::sort(claims.begin(), claims.end());
    std::string ids;
    for (const auto& [type, id] : claims) ids += (ids.empty() ? "[" : ", ") + std::to_string(id);
    return ids + "]";
}

TEST(OnlineNetgame, AClientJoinsWithItsItemsAndAHeartbeatGiftEndsOwnedOnTheHost) {
    testsupport::FakeWebService& service = webtest::Service();
    service.ClearRequests();
    const std::string items = R"([{"ItemID": 31, "ItemType": "hat", "Context": 1}, )"
                              R"({"ItemID": 32, "ItemType": "scarf", "Context": 1}, )"
                              R"({"ItemID": 33, "ItemType": "boots", "Context": 1}])";
    service.Script(
        R"({"default": {"status": 200, "body": "{}"}, "paths": {)"
        // The client's token for the host, and the host's check of it.
        R"("/login/GameSessionToken": [)" + Reply(R"({"Error": false, "Token": "gst-1", "Server": "QU_host"})") + "]," +
        R"("/login/TokenPurpose": [)" +
        Reply(R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest", "Token": "x"})") + "]," +
        // The client's download.
        R"("/clientitems/GLR/ValidateSignature": [)" + Reply(R"({"Error": false, "IsValid": true})") + "]," +
        R"("/iap/GLR/GetPricingInfo": [)" + Reply(R"({"Error": false, "Unchanged": false, "PricingHash": 1})") + "]," +
        R"("/gameevents/GLR/GetStatus": [)" +
        Reply(R"({"KU": "k", "Experience": 0, "Level": 1, "UnlockedAchievements": []})") + "]," +
        R"("/clientitems/GLR/DailyGift": [)" + Reply(R"({"Error": false, "GiftReceived": false})") + "]," +
        R"("/gameevents/Gloamreach/KeyValuesGetMulti": [)" + Reply(R"({"Events": {}})") + "]," +
        // Each side downloads its items at sign-in: the host (started first) has none.
        R"("/clientitems/GLR/GetAllItems": [)" + Reply(R"({"Error": false, "UserID": "QU_host", "Items": []})") + "," +
        Reply(R"({"Error": false, "UserID": "QU_guest", "Items": )" + items + "}") + "]," +
        // The host's check of the claimed items.
        R"("/clientitems/GLR/ValidateItems": [)" +
        Reply(R"({"Error": false, "UserID": "QU_guest", "Items": )" + items + "}") + "]," +
        // One heartbeat earns a drop; the host's check of its receipt makes it a gift.
        R"("/clientitems/GLR/Tick": [)" + Reply(R"({"GiftReceived": true, "Key": 77})") + "," +
        Reply(R"({"GiftReceived": false})") + "]," +
        R"("/clientitems/GLR/VerifyGiftingReceipt": [)" +
        Reply(R"({"Success": true, "Items": [{"Valid": true, "UserID": "QU_guest", "ItemID": 501, "ItemType": "cape"}]})") +
        "]," + R"("/clientitems/GLR/SetItemOpened": [)" + Reply(R"({"Error": false, "ItemID": 501, "Modified": 5})") +
        "]}}");

    testsupport::TempDir settings;
    const std::string web = WebServicesFile(settings);
    Netgame host = Host({"-world", "-online", "QU_host", "-webservices", web});
    const unsigned short port = host.Port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(host.HasLine("inventory 0"));
    Netgame client = Client(port, 222, "", {"-world", "-online", "QU_guest", "-webservices", web});

    // The client joins with the three items it downloaded and wears one of them; the host admits
    // it once the item service has confirmed what it claimed.
    EXPECT_TRUE(client.WaitFor("inventory 3"));
    ASSERT_TRUE(host.WaitFor("authenticated QU_guest"));
    EXPECT_TRUE(host.WaitFor("owns QU_guest hat,scarf,boots"));
    EXPECT_TRUE(host.WaitFor("vanity QU_guest hat"));
    // The claims come in the handshake's order (opened items by type).
    const auto checks = RequestsTo("/clientitems/GLR/ValidateItems");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(webtest::JsonEqual(checks[0].body, R"({"UserID": "QU_guest", "ItemIDs": )" + ClaimOrder() +
                                                       R"(, "Platform": "STEAM"})"))
        << checks[0].body;

    // Once the client has its player the drops run; a whole heartbeat interval sends the tick.
    ASSERT_TRUE(host.WaitFor("bound QU_guest"));
    ASSERT_TRUE(client.WaitFor("dropsactive 1"));
    client.Command("heartbeat");
    EXPECT_TRUE(client.WaitFor("heartbeat 1"));
    EXPECT_TRUE(client.WaitFor("gift 501 cape"));
    EXPECT_TRUE(host.WaitFor("owned QU_guest cape"));
    // The others hear of the opened gift (the opener is left out).
    const std::string announced = host.WaitForLine("skinannouncement ", kProcessWait);
    EXPECT_TRUE(announced.ends_with(" cape")) << announced;
    EXPECT_FALSE(client.HasPrefix("skinannouncement"));
    const auto receipts = RequestsTo("/clientitems/GLR/VerifyGiftingReceipt");
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_TRUE(webtest::JsonEqual(receipts[0].body, R"({"Receipts": [{"UserID": "QU_guest", "Key": 77}]})"))
        << receipts[0].body;
    EXPECT_EQ(RequestsTo("/clientitems/GLR/Tick").size(), 1u);
    EXPECT_FALSE(host.HasPrefix("scripterror")) << host.WaitForLine("scripterror", std::chrono::milliseconds(0));
    EXPECT_FALSE(client.HasPrefix("scripterror")) << client.WaitForLine("scripterror", std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace onlinenetgametest
