// Logging in with the local store's authentication ticket on the fake login service, and the
// store client's join requests reaching the network manager.
#include <gtest/gtest.h>

#include <regex>

#include "../fake_online_network.h"
#include "networklib/web/accountclient.h"
#include "networklib/web/steamaccountcommunicationimp.h"
#include "platform/store/storeuser.h"
#include "../store_fixture.h"
#include "support/test_support.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/storeplatform.h"
#include "../web_fixture.h"

using webtest::Service;

namespace {

constexpr const char* kLoginPath = "/login/LoginViaSteam";

// Joins the fake login service with a simulated store. A login first asks the store for a ticket;
// ada.RunCallbacks delivers it, and only then does the request go to the service.
class StoreTicketLogin : public webtest::WebServicesTest, public storetest::StoreWorldFixture {
protected:
    // The storage root must be set before the user folders are created, and the store user before
    // the account, so that the account finds a signed-in user from the start. The default script
    // refuses whatever is sent, because these tests look at the requests and not at a successful
    // login.
    StoreTicketLogin() {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(dir.Path());
        PersistentStorage::CreateUserFolders();
        SetStoreUser(&ada);
        account = std::make_unique<AccountClient>();
        Service().Script(R"({"default": {"status": 200, "body": "{\"Error\": true, \"ErrorCode\": \"E_NOPE\"}"}})");
    }
    // The account goes first because its destruction gives the held ticket back to the store user.
    // The user is then unset before the session object itself is destroyed.
    ~StoreTicketLogin() override {
        account.reset();
        SetStoreUser(nullptr);
        PersistentStorage::ResetState();
    }
    // The cast is unchecked and relies on the account having built the store's kind of
    // communication. The reference points into the account, so call this again after the account
    // has been replaced.
    cSteamAccountCommunicationImp& Login() {
        return static_cast<cSteamAccountCommunicationImp&>(account->GetCommunication());
    }
    // Returns copies, which stay usable after the service's list is cleared.
    std::vector<testsupport::FakeWebService::Request> LoginRequests() {
        std::vector<testsupport::FakeWebService::Request> found;
        for (const auto& request : Service().Requests())
            if (request.path == kLoginPath) found.push_back(request);
        return found;
    }

    testsupport::TempDir dir;
    // Uses the world of the base fixture, which is constructed before any member here. Being
    // declared before the account, the session also outlives it.
    StoreUserSession ada{world, storetest::kAda};
    webtest::FakeOnlineNetwork network;
    std::unique_ptr<AccountClient> account;
    testsupport::LogCapture log;
};

TEST_F(StoreTicketLogin, ATicketArrivesWithTheStoreCallbacksAndCarriesTheLogin) {
    // An empty text means the request was accepted; a refusal returns its reason.
    EXPECT_EQ(account->LoginViaPlatform("Client Login", 0), "");
    EXPECT_EQ(Login().GetPendingStoreAction(), 3);
    EXPECT_TRUE(Login().IsBusy());
    EXPECT_TRUE(log.Contains("[Steam] Auth Session Ticket requested..."));

    // Nothing leaves before the store answers; a second login meanwhile is refused.
    EXPECT_EQ(account->LoginViaPlatform("Client Login", 0), "Conflicting Steam State");
    EXPECT_TRUE(log.Contains("SteamLogin - Conflicting with existing pending steam action 3"));
    EXPECT_EQ(account->RequestClusterToken("Console"), "Conflicting Steam State");
    EXPECT_FALSE(account->HasStoreTicket());

    // The store's answer is handled inside this call, so the new state can be checked right after
    // it without pumping.
    ada.RunCallbacks();
    EXPECT_TRUE(log.Contains("[Steam] Got Auth Session Ticket"));
    EXPECT_EQ(Login().GetPendingStoreAction(), 0);
    const std::string ticket = account->GetStoreTicket();
    // Two upper-case digits a byte, leading zeros kept: the ticket's first byte is its version, 1.
    EXPECT_EQ(ticket.size(), 2 * StoreWorld::kTicketSize);
    EXPECT_TRUE(std::regex_match(ticket, std::regex("01[0-9A-F]+"))) << ticket;

    // Waiting is enough for the request to leave; pumping is needed only where a test wants the
    // answer handled.
    ASSERT_TRUE(Service().WaitForRequests(1));
    const auto requests = LoginRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The expiry passed was 0, so the body has no TokenExpiry key.
    EXPECT_TRUE(testsupport::JsonEqual(requests[0].body, R"({"SteamTicket": ")" + ticket +
                                                             R"(", "Game": "Gloamreach", "FriendlyHostDescriptor": )"
                                                             R"("Client Login", "NoEmail": true})"))
        << requests[0].body;
    // The ticket proves the user to the account page.
    EXPECT_EQ(Login().GetAuthTicketQuery(), "&SteamTicket=" + ticket + "&SteamID=" + std::to_string(storetest::kAda));
}

TEST_F(StoreTicketLogin, TheTicketTextAndTheOtherActions) {
    // Chosen for the edges of the format: 0x00 gives "00", 0x0a keeps its leading zero and becomes
    // upper case, and 0xff is the largest byte.
    const uint8_t bytes[] = {0x00, 0x0a, 0xff, 0x3c};
    EXPECT_EQ(cSteamAccountCommunicationImp::TicketText(bytes, sizeof bytes), "000AFF3C");

    // A token expiry travels when it is not 0; a cluster token goes to its own path.
    EXPECT_EQ(account->LoginViaPlatform("Client Login", 3600), "");
    ada.RunCallbacks();
    // The login's answer is awaited first, so the cluster token request starts from an idle
    // client.
    ASSERT_TRUE(Pump([&] { return !Login().IsBusy(); }));
    EXPECT_EQ(account->RequestClusterToken("Console"), "");
    EXPECT_EQ(Login().GetPendingStoreAction(), 14);
    ada.RunCallbacks();
    ASSERT_TRUE(Service().WaitForRequests(2));
    const auto requests = Service().Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The same keys as a login without expiry, plus TokenExpiry.
    EXPECT_EQ(webtest::JsonKeys(requests[0].body),
              (std::vector<std::string>{"FriendlyHostDescriptor", "Game", "NoEmail", "SteamTicket", "TokenExpiry"}));
    EXPECT_NE(requests[0].body.find("\"TokenExpiry\": 3600"), std::string::npos) << requests[0].body;
    EXPECT_EQ(requests[1].path, "/login/ServerLoginTokenViaSteam");
    EXPECT_NE(requests[1].body.find("\"FriendlyHostDescriptor\": \"Console\""), std::string::npos);
    ASSERT_TRUE(Pump([&] { return !Login().IsBusy(); }));

    // A ticket alone updates the account's ticket and sends nothing.
    Service().ClearRequests();
    const std::string before = account->GetStoreTicket();
    EXPECT_EQ(Login().RequestAuthTicket(), "");
    EXPECT_EQ(Login().GetPendingStoreAction(), 11);
    ada.RunCallbacks();
    EXPECT_EQ(Login().GetPendingStoreAction(), 0);
    // Each request brings a different ticket, so a changed text proves that the account took the
    // new one.
    EXPECT_NE(account->GetStoreTicket(), before);
    // Allows time for a request sent by mistake to reach the service.
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(Service().Requests().empty());
}

TEST_F(StoreTicketLogin, StaleAndFailedAnswersAndALoginWaitingForItsTicket) {
    // A ticket request while a login waits keeps the login: the new ticket serves it.
    EXPECT_EQ(account->LoginViaPlatform("Client Login", 0), "");
    const uint32_t first = Login().GetTicketHandle();
    EXPECT_EQ(Login().RequestAuthTicket(), "");
    // The action stays 3, the login, and does not become 11, the plain ticket request. That is
    // what makes the new ticket carry the login.
    EXPECT_EQ(Login().GetPendingStoreAction(), 3);
    EXPECT_NE(Login().GetTicketHandle(), first);
    EXPECT_FALSE(ada.IsAuthTicketActive(first)) << "the superseded ticket is given up";
    ada.RunCallbacks();
    ASSERT_TRUE(Service().WaitForRequests(1));
    // Two tickets were asked for, but only one login goes out.
    EXPECT_EQ(LoginRequests().size(), 1u);
    ASSERT_TRUE(Pump([&] { return !Login().IsBusy(); }));
    const std::string good = account->GetStoreTicket();
    ASSERT_FALSE(good.empty());

    // An answer for a handle that is not the one asked for changes nothing.
    log.Clear();
    Login().RequestAuthTicket();
    // Cancelled directly at the store and not through the client, so the client still believes
    // that its request is open.
    ada.CancelAuthTicket(Login().GetTicketHandle());
    ada.RunCallbacks();
    EXPECT_EQ(Login().GetPendingStoreAction(), 11) << "still waiting for its own answer";
    EXPECT_FALSE(log.Contains("Got Auth Session Ticket"));
    EXPECT_EQ(account->GetStoreTicket(), good);

    // A store without a secret makes no ticket: the failure is logged, the old ticket kept.
    world.LoadText("[STORE]\n[USER." + std::to_string(storetest::kAda) + "]\nname = Ada\n");
    // Asked while action 11 is still pending. The failure then sets the action back to 0, so the
    // client is free for new requests.
    Login().RequestAuthTicket();
    ada.RunCallbacks();
    EXPECT_TRUE(log.Contains("RegisterSteamAccount - OnValidateAuthTicketResponse Failure!"));
    EXPECT_EQ(Login().GetPendingStoreAction(), 0);
    EXPECT_EQ(account->GetStoreTicket(), good);

    // Destruction gives the held ticket back to the store.
    const uint32_t held = Login().GetTicketHandle();
    // No callbacks run after this, so the account is destroyed with a ticket request still open.
    Login().RequestAuthTicket();
    const uint32_t last = Login().GetTicketHandle();
    EXPECT_NE(held, last);
    account.reset();
    EXPECT_TRUE(log.Contains("[Steam] Auth ticket cancelled"));
}

TEST_F(StoreTicketLogin, AHeldTokenIsCheckedAndNoStoreUserTouchesNothing) {
    // With a token already held, a platform login turns into a check of that token and the store
    // is left out of it.
    account->SetLoggedIn("QU_ada", "held-token");
    EXPECT_EQ(account->LoginViaPlatform("Client Login", 0), "");
    EXPECT_EQ(Login().GetPendingStoreAction(), 0) << "no ticket asked";
    ASSERT_TRUE(Service().WaitForRequests(1));
    EXPECT_EQ(Service().Requests()[0].path, "/login/TokenPurpose");
    // The answer is awaited before logging out, so it cannot arrive in the middle of the next
    // part.
    ASSERT_TRUE(Pump([&] { return !Login().IsBusy(); }));
    account->LogOut();

    // Without a signed-in store user.
    account.reset();
    SetStoreUser(nullptr);
    account = std::make_unique<AccountClient>();
    Service().ClearRequests();
    EXPECT_EQ(account->LoginViaPlatform("Client Login", 0), "Invalid SteamUser");
    EXPECT_EQ(account->RequestClusterToken("Console"), "Invalid SteamUser");
    EXPECT_EQ(Login().GetAuthTicketQuery(), "");
    // Unlike the logins, a bare ticket request reports no error without a user; the action and the
    // handle staying 0 show that nothing was asked.
    EXPECT_EQ(Login().RequestAuthTicket(), "");
    EXPECT_EQ(Login().GetPendingStoreAction(), 0);
    EXPECT_EQ(Login().GetTicketHandle(), 0u);
    // The missing user is reported for an empty host description too.
    EXPECT_EQ(account->LoginViaPlatform("", 0), "Invalid SteamUser");
    ada.RunCallbacks();
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(Service().Requests().empty());

    // Signed in after the login client was made: the client takes the user at its first use.
    SetStoreUser(&ada);
    // The account is the one made without a user, so this succeeds only because the user is looked
    // up again.
    EXPECT_EQ(account->LoginViaPlatform("Client Login", 0), "");
    EXPECT_FALSE(account->HasStoreTicket());
    ada.RunCallbacks();
    EXPECT_TRUE(account->HasStoreTicket());
    ASSERT_TRUE(Service().WaitForRequests(1));
    EXPECT_EQ(Service().Requests()[0].path, kLoginPath);
    ASSERT_TRUE(Pump([&] { return !Login().IsBusy(); }));
}

TEST_F(StoreTicketLogin, JoinRequestsReachTheNetworkManager) {
    // Posting only queues the requests; they are delivered by RunCallbacks. An empty optional
    // stands for a request the store could not supply.
    ada.PostJoinServerRequest(StoreUserSession::JoinServerRequest{"10.0.0.5:10999", "pass"});
    ada.PostRichPresenceJoinRequest(StoreUserSession::RichPresenceJoinRequest{storetest::kBo, "+connect 10.0.0.6"});
    ada.PostJoinServerRequest(std::nullopt);
    ada.PostRichPresenceJoinRequest(std::nullopt);
    ada.RunCallbacks();
    // One entry in each list: the two failed requests are logged but pass nothing on to the
    // network manager.
    EXPECT_EQ(network.directJoins, (std::vector<std::pair<std::string, std::string>>{{"10.0.0.5:10999", "pass"}}));
    EXPECT_EQ(network.presenceJoins, (std::vector<std::string>{"+connect 10.0.0.6"}));
    EXPECT_TRUE(log.Contains("OnDirectJoinRequested - Failed"));
    EXPECT_TRUE(log.Contains("OnRichPresenceJoinRequested - Failed"));

    // Gone with the account's login client.
    account.reset();
    // The session still exists, but its listener went with the account, so the count of direct
    // joins stays at 1.
    ada.PostJoinServerRequest(StoreUserSession::JoinServerRequest{"10.0.0.7", ""});
    ada.RunCallbacks();
    EXPECT_EQ(network.directJoins.size(), 1u);
}

}  // namespace
