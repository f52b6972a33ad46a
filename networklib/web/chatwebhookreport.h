#pragma once
// The dedicated server's report to the team chat's incoming webhook: who and what is running and a
// free text, posted as {"icon_emoji", "channel", "text"}. The answer is not read and nothing
// retries a report that was lost.
#include <string>

struct ChatWebhookReportFacts {
    std::string userId;
    bool isServer = false;
    // The mods part: whether any mods run, and their names, each followed by a line feed.
    bool modsEnabled = false;
    std::string modNames;
};

// 123 "=", then the user, role, version, platform and mods, a blank line and the message.
std::string BuildChatWebhookReportText(const ChatWebhookReportFacts& facts, const std::string& message);
// The JSON body with exactly the three members, dumped without indentation.
std::string BuildChatWebhookReportBody(const std::string& text, const char* icon);
// The webhook address: the chat webhook service's "/services/" path with the team's token.
std::string GetChatWebhookAddress();
// Hands the body to the HTTP client for the webhook address.
void SendChatWebhookReport(const std::string& body);

// The report of a changed identity goes out at most once per process: true for the first caller.
bool ClaimChatWebhookReport();
// Tests run many processes' worth of worlds in one.
void ResetChatWebhookReportClaim();
