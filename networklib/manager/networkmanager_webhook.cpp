// The dedicated server's report of a changed network identity to the team chat's webhook.
#include "networklib/web/accountclient.h"
#include "networklib/web/chatwebhookreport.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/simulation.h"

void cNetworkManager::PostChatWebhookReport(const std::string& message, const char* icon) {
    if (!GetAccountClient().IsDataCollectionEnabled() || !mOnlineMode) return;
    ChatWebhookReportFacts facts;
    facts.userId = GetAccountClient().GetUserID();
    facts.isServer = mIsServer;
    const bool scriptsRunMods = mSimulation && mSimulation->GetLuaState() && mSimulation->AreModsEnabled(false);
    // The hosted listing's answer was cached when hosting started.
    facts.modsEnabled = scriptsRunMods || (mIsServer && mModsEnabled);
    if (facts.modsEnabled && mSimulation && mSimulation->GetLuaState())
        facts.modNames = mSimulation->GetEnabledModNamesDetailed();
    SendChatWebhookReport(BuildChatWebhookReportBody(BuildChatWebhookReportText(facts, message), icon));
}
