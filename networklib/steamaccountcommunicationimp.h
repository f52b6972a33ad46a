#pragma once
// The login service client the account creates. Its store-ticket operations need the store's
// authentication tickets, which this build has no interface for yet: a login through the store
// re-checks an existing session token, and otherwise answers as a store without a signed-in
// user ("Invalid SteamUser") and sends nothing.
#include "networklib/steamaccountcommunication.h"

class cSteamAccountCommunicationImp : public cSteamAccountCommunication {
public:
    explicit cSteamAccountCommunicationImp(AccountClient& owner);

    std::string LoginViaSteam(const std::string& game, const std::string& descriptor, uint32_t tokenExpiry) override;
    std::string ServerLoginTokenViaSteam(const std::string& game, const std::string& descriptor) override;
    std::string RequestAuthTicket() override { return std::string(); }
    std::string GetAuthTicketQuery() override { return std::string(); }
    bool IsBusy() const override { return cSteamAccountCommunication::IsBusy() || mPendingStoreAction != 0; }
    std::string GetRequestPath(int32_t kind) const override;

private:
    // The request kind waiting for a ticket: 0 none, 3, 11 or 14.
    int32_t mPendingStoreAction = 0;
};
