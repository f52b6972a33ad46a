/*
 * Builds a dedicated server's report as text, wraps it in JSON and posts it to the team chat's
 * webhook. The functions do not chain themselves: a caller passes the text to the body builder and
 * the body to the sender. The once-per-process claim is separate, and sending does not check it.
 */
#include "networklib/web/chatwebhookreport.h"

#include <jansson.h>

#include <atomic>
#include <cstdlib>

#include "simlib/httpclient.h"
#include "simlib/webservices.h"
#include "systemlib/appversion.h"

namespace {

constexpr const char* kChannel = "#glr_messages";
constexpr const char* kServicePath = "/services/Q7MZKV8RC/J6YUPLQ2W/aN4gbRt9cUe1sVx0jKmPq2Zf";
// The word after "@" in the user field: the reporting program.
constexpr const char* kUserLabel = "dedicated_server";
constexpr size_t kRuleLength = 123;
// The HTTP client's request options: a 10 second time-out, body sent form-encoded.
constexpr int32_t kTimeoutSeconds = 10;
constexpr uint32_t kRequestFlags = HttpClient::kFormBody;

std::atomic<bool> gReportClaimed{false};

void IgnoreAnswer(const std::string&, bool, int32_t, void*) {}

}  // namespace

std::string BuildChatWebhookReportText(const ChatWebhookReportFacts& facts, const std::string& message) {
    std::string text(kRuleLength, '=');
    text += "\nuser=" + facts.userId + "@" + kUserLabel;
    text += facts.isServer ? " is_server=true" : " is_server=false";
    text += " is_dedicated=true";
    text += std::string(" version=") + AppVersion::GetVersion();
    text += std::string(" platform=") + AppVersion::GetPlatform();
    if (facts.modsEnabled) text += "\nMods enabled:\n" + facts.modNames;
    // Ends the version line and adds one blank line. With mods, the names already end in a line
    // feed, so two blank lines appear.
    text += "\n\n";
    text += message;
    return text;
}

std::string BuildChatWebhookReportBody(const std::string& text, const char* icon) {
    json_t* root = json_object();
    // The "_new" calls take over the value's reference, so releasing root at the end frees the
    // members too.
    json_object_set_new(root, "icon_emoji", json_string(icon));
    json_object_set_new(root, "channel", json_string(kChannel));
    // Takes the length, so the text is not cut at a zero byte. Jansson refuses invalid UTF-8, and
    // the member is then left out.
    json_object_set_new(root, "text", json_stringn(text.data(), text.size()));
    char* dumped = json_dumps(root, 0);
    std::string body = dumped ? dumped : "";
    std::free(dumped);
    json_decref(root);
    return body;
}

std::string GetChatWebhookAddress() { return GetWebServiceSettings().chatWebhookURL + kServicePath; }

void SendChatWebhookReport(const std::string& body) {
    GetHttpClient().Request(&IgnoreAnswer, nullptr, GetChatWebhookAddress(), body, kTimeoutSeconds, kRequestFlags,
                            std::string(), std::string());
}

// exchange returns the previous value in one atomic step: the first call sees false and wins, and
// of two simultaneous callers only one can.
bool ClaimChatWebhookReport() { return !gReportClaimed.exchange(true); }

void ResetChatWebhookReportClaim() { gReportClaimed.store(false); }
