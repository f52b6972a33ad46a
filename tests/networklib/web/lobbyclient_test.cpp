/*
 * Checks how LobbyClient turns the region document into region names, listing file names and base
 * addresses, and when it asks for that document. The Answer helper scripts a document on the fake
 * service, requests it and pumps until nothing is pending. One client lives through a whole test,
 * so successive documents show what is replaced and what is kept.
 */
#include "networklib/web/lobbyclient.h"

#include <gtest/gtest.h>

#include "../fake_online_network.h"
#include "support/test_support.h"
#include "../web_fixture.h"

using webtest::Service;

namespace {

class LobbyClientTest : public webtest::WebServicesTest {
protected:
    // Serves the document, asks for it and waits for the answer.
    void Answer(const std::string& document) {
        std::string escaped;
        // The document travels inside a JSON string, so its quotes need a backslash. Nothing else
        // is escaped: a document passed here must hold no backslashes or line breaks.
        for (char c : document) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
        Service().Script(R"({"paths": {"/regioncapabilities-v2.json": [{"status": 200, "body": ")" + escaped +
                         R"("}]}})");
        lobby.RequestRegionCapabilities();
        ASSERT_TRUE(Pump([&] { return !lobby.IsRequestPending(); }));
    }

    // Declared before the client, so it exists first and is destroyed last.
    webtest::FakeOnlineNetwork network;
    LobbyClient lobby;
};

TEST_F(LobbyClientTest, TheCapabilitiesNameTheRegionsAndTheirListingFiles) {
    // Key case does not matter. The 7 is no object and is skipped, while {} keeps a place with an
    // empty name, which makes three regions from four entries.
    Answer(R"({"LobbyRegions": [{"Region": "US"}, {"REGION": "EU"}, 7, {}], "Other": 1})");
    EXPECT_EQ(lobby.GetState(), LobbyClient::kAnswered);
    EXPECT_EQ(lobby.GetRegions(), (std::vector<std::string>{"US", "EU", ""}));
    std::vector<std::pair<std::string, std::string>> files;
    lobby.GetListingFiles(files);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].second, "US-Steam.json.gz");
    EXPECT_EQ(files[1].second, "EU-Steam.json.gz");
    EXPECT_EQ(files[2].second, "-Steam.json.gz");

    const std::string base = Service().Base("lobby.test");
    EXPECT_EQ(lobby.GetBaseURL(""), base);
    EXPECT_EQ(lobby.GetBaseURL("US"), base);
    EXPECT_EQ(lobby.GetBaseURL("us"), base);
    EXPECT_EQ(lobby.GetBaseURL("EU"), Service().Base("lobby-eu.test"));
    EXPECT_EQ(lobby.GetBaseURL("eu"), Service().Base("lobby-eu.test"));
    EXPECT_EQ(lobby.GetBaseURL("evil.example/x"), base) << "a region the lobby did not list names no host";
    EXPECT_EQ(lobby.GetBaseURL("AP"), base);

    Answer("not json");
    EXPECT_EQ(lobby.GetRegions().size(), 3u) << "an unreadable document keeps the regions";
    Answer(R"({"lobbyregions": [{"region": "AP"}]})");
    // A readable document replaces the list instead of adding to it, and one without the region
    // key empties it.
    EXPECT_EQ(lobby.GetRegions(), (std::vector<std::string>{"AP"}));
    Answer(R"({"Nothing": []})");
    EXPECT_TRUE(lobby.GetRegions().empty());
}

TEST_F(LobbyClientTest, TheFirstFrameOnlineRequestsTheDocumentOnce) {
    lobby.Update();
    EXPECT_EQ(lobby.GetState(), LobbyClient::kNeverRequested);
    network.online = true;
    lobby.Update();
    EXPECT_EQ(lobby.GetState(), LobbyClient::kRequested);
    // A further frame while the request is out must not send another; the count below would then
    // be 2.
    lobby.Update();
    ASSERT_TRUE(Pump([&] { return lobby.GetState() == LobbyClient::kAnswered; }));
    size_t documents = 0;
    for (const auto& request : Service().Requests()) documents += request.path == "/regioncapabilities-v2.json";
    EXPECT_EQ(documents, 1u);
}

}  // namespace
