/*
 * Adapts account handling to a dedicated server: store logins are refused at once, a confirmed
 * cluster token leads to the scripts' server start, and an unreadable token or failed login leads
 * to the banner. The On... hooks are called from the base class's answer handling, and their
 * results steer what it does next.
 */
#include "networklib/web/serveraccountcommunication.h"

#include "networklib/web/onlinenetwork.h"
#include "simlib/webservices.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/logger.h"

namespace {

constexpr const char* kBannerRule = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";

}  // namespace

cServerAccountCommunication::cServerAccountCommunication(AccountClient& owner) : cSteamAccountCommunicationImp(owner) {}

// A non-empty result is the error text and means that nothing was sent.
std::string cServerAccountCommunication::LoginViaSteam(const std::string&, const std::string&, uint32_t) {
    return kNoStoreSupport;
}

std::string cServerAccountCommunication::ServerLoginTokenViaSteam(const std::string&, const std::string&) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
        "Can not generate a server token from a dedicated server. Please run TheNet:GenerateClusterToken() from a "
        "logged-in client.");
    return kNoStoreSupport;
}

// Online mode goes on before the script call, so StartDedicatedServer already runs with it set.
void cServerAccountCommunication::OnTokenConfirmed() {
    OnlineNetwork& network = GetOnlineNetwork();
    network.SetOnlineMode(true);
    network.CallScriptGlobal("StartDedicatedServer");
}

void cServerAccountCommunication::OnTokenUnreadable() { ReportMissingClusterToken(); }

// Returning true lets HandleFailure go on to its other steps and queue the event. A failed token
// check leaves online mode as it was, so a hosting server is not taken offline by one failed
// periodic check.
bool cServerAccountCommunication::OnLoginFailed(int32_t kind, const std::string&) {
    // A server's token is its operator's: it is neither dropped nor traded for a new login.
    if (kind != kTokenPurpose) GetOnlineNetwork().SetOnlineMode(false);
    ReportMissingClusterToken();
    return true;
}

void ReportMissingClusterToken() {
    OnlineNetwork& network = GetOnlineNetwork();
    // A hosting server has started: a later failed check (the periodic one) is no failed start.
    if (network.IsInNetworkGame()) return;
    const std::string page = GetWebServiceSettings().loginURL + "/account/game/servers?game=Gloamreach";
    const std::string lines[] = {kBannerRule,
                                 "!!!! Your Server Will Not Start !!!!",
                                 kBannerRule,
                                 "No auth token could be found.",
                                 "Please visit " + page,
                                 "to generate server configuration files",
                                 "",
                                 "Alternatively generate a cluster_token you can",
                                 "open the console from a logged-in game",
                                 "client with the tilda key (~ / \xC3\xB9) and type:",
                                 "TheNet:GenerateClusterToken()",
                                 "This will create 'cluster_token.txt' in",
                                 "your client settings directory. Copy this",
                                 "into your cluster settings directory."};
    // Logged through "%s" so that a percent sign in the page address is not read as a format.
    for (const std::string& line : lines) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", line.c_str());
    // Comes last, so the banner is already logged when the client that started the server hears of
    // the failure.
    network.SignalSupervisor(kSignalErrStartup);
}
