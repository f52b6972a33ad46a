// The AccountManager component through a fixture script: adding it, the account events it hands
// to the scripts once per attached component, its answers from the account client, and the
// account web page it opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/components/accountmanager.h"
#include "game/script_fixture.h"
#include "networklib/web/accountclient.h"
#include "networklib/web/accountevent.h"
#include "simlib/scriptglobals.h"
#include "simlib/webservices.h"

namespace {

std::vector<std::string> gOpened;

bool RecordOpen(const char* url) {
    gOpened.push_back(url);
    return true;
}

class AccountManagerTest : public scripttest::ScriptFixture {
protected:
    AccountManagerTest() {
        gOpened.clear();
        SetUrlOpener(RecordOpen);
        mSaved = GetWebServiceSettings();
        GetWebServiceSettings().accountWebHost = "accounts.test";
        EXPECT_EQ(RunFixture("accountmanager.lua"), "");
    }
    ~AccountManagerTest() override {
        GetAccountClient().LogOut();
        GetAccountClient().ClearBan();
        GetWebServiceSettings() = mSaved;
        SetUrlOpener(nullptr);
    }

    WebServiceSettings mSaved;
};

TEST_F(AccountManagerTest, OneComponentPerEntityAndOneEventCallPerComponent) {
    // The account client's dispatcher: the game's system events.
    ASSERT_EQ(GetAccountClient().GetEventDispatcher(), game.GetSecondEventDispatcher());
    cEventDispatcher& events = *game.GetSecondEventDispatcher();
    events.Dispatch(AccountEvent(2, true, "Success"));
    EXPECT_EQ(Run("eq(#heard, 0, 'no component, no call')"), "");
    ASSERT_EQ(Run("attach()"), "");
    Flush();
    ASSERT_EQ(Run("after_flush()"), "");
    size_t components = 0;
    for (const Entity* entity : manager().GetEntities())
        components += entity->GetComponent(AccountManager::kComponentID) != nullptr;
    EXPECT_EQ(components, 2u);

    EXPECT_TRUE(events.Dispatch(AccountEvent(3, true, "Success")));
    EXPECT_TRUE(events.Dispatch(AccountEvent(6, false, "E_EXPIRED_TOKEN")));
    EXPECT_EQ(Run("eq(table.concat(heard, ' '), 'true:3:Success true:3:Success false:6:E_EXPIRED_TOKEN "
                  "false:6:E_EXPIRED_TOKEN', 'heard')"),
              "");
}

TEST_F(AccountManagerTest, AnswersComeFromTheAccountClient) {
    ASSERT_EQ(Run("attach()"), "");
    EXPECT_EQ(Run("answers_signed_out()"), "");

    GetAccountClient().SetLoggedIn("QU_front", "token-front");
    GetAccountClient().SetBanned("E_DELETED");
    EXPECT_EQ(Run("answers_banned()"), "");
    ASSERT_EQ(gOpened.size(), 3u);
    // Without a store user the ticket query is empty.
    EXPECT_EQ(gOpened[0], "https://accounts.test/login/auto/?Game=Gloamreach&goto=https://accounts.test/account/rewards");
    EXPECT_EQ(gOpened[1], "https://accounts.test/login/auto/?Game=Gloamreach");
    EXPECT_EQ(gOpened[2], gOpened[1]);
}

}  // namespace
