#pragma once
// The dedicated server's client of the login service. A server has no store user, so every
// operation that needs a store ticket is refused with kNoStoreSupport and sends nothing; the
// server signs in with its cluster token through the token check instead. Its answers differ
// from the client's where the check decides whether the server starts: a matching answer switches
// online mode on and has the scripts start the server (StartDedicatedServer), and a failed or
// empty one shows the missing-token banner (ReportMissingClusterToken).
#include <string>

#include "networklib/web/steamaccountcommunicationimp.h"

class cServerAccountCommunication : public cSteamAccountCommunicationImp {
public:
    static constexpr const char* kNoStoreSupport = "Steam functionality not supported by version";

    explicit cServerAccountCommunication(AccountClient& owner);

    std::string LoginViaSteam(const std::string& game, const std::string& descriptor, uint32_t tokenExpiry) override;
    std::string ServerLoginTokenViaSteam(const std::string& game, const std::string& descriptor) override;
    std::string RequestAuthTicket() override { return kNoStoreSupport; }
    bool IsBusy() const override { return cSteamAccountCommunication::IsBusy(); }

protected:
    void OnTokenConfirmed() override;
    void OnTokenUnreadable() override;
    bool OnLoginFailed(int32_t kind, const std::string& code) override;
};

// While nothing is hosted: the banner that tells the operator the server will not start without a
// cluster token, then the start-up failure signal to a client that started the server.
void ReportMissingClusterToken();
