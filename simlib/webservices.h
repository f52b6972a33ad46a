#pragma once
// Addresses (scheme included) of the web services the engine talks to, and how their
// certificates are checked. They are settings: the application replaces these defaults from its
// configuration; tests point them at local fakes.
#include <cstddef>
#include <string>
#include <vector>

class IniFile;

struct WebServiceSettings {
    static constexpr size_t kDefaultMaxAnswerBytes = 16u * 1024 * 1024;

    // The item and inventory service; mission reports go to its "/clientitems/GLR/ReportMission/".
    std::string itemServiceURL = "https://items.gloamreach.net";
    // The login service; its paths begin "/login/".
    std::string loginURL = "https://login.gloamreach.net";
    // The lobby service (its paths begin "/lobby/"); a listed region R is reached at the host
    // whose first label gets "-" + R in lower case.
    std::string lobbyURL = "https://lobby.gloamreach.net";
    // The lobby's content delivery, ending in "/": the region-capabilities document and the
    // regions' listing files.
    std::string lobbyContentURL = "https://lobby-cdn.gloamreach.net/";
    // The event service; "{environment}" stands for the event environment ("prod" when empty).
    std::string eventServiceURL = "https://{environment}.events.gloamreach.net";
    std::string eventEnvironment;
    // The store's community pages (profiles and groups), opened in the browser.
    std::string communityURL = "https://community.gloamreach.net";
    // The team chat's incoming webhooks; a dedicated server's report of a changed network
    // identity goes to its "/services/" path.
    std::string chatWebhookURL = "https://hooks.gloamreach.net";
    // The host (no scheme) of the account web pages the scripts open, signed in with the store
    // ticket.
    std::string accountWebHost = "accounts.gloamreach.net";
    // The bug-report upload (a multipart POST); empty: no upload is made and a report fails.
    std::string bugReportURL;
    // The message-of-the-day service; its listing is at "/motd.json/".
    std::string motdURL = "https://motd.gloamreach.net";
    // Certificate authorities trusted for HTTPS; empty uses the system's store.
    std::string caFile;
    // "host:port:address" entries that pin host names for every request.
    std::vector<std::string> resolve;
    // The most an answer's body may hold once decoded: a small gzip answer can unpack to any
    // size. A larger answer fails its request.
    size_t maxAnswerBytes = kDefaultMaxAnswerBytes;
};

WebServiceSettings& GetWebServiceSettings();

// Takes from the settings document's [WEB_SERVICES] what it holds of login_url, lobby_url,
// lobby_content_url, item_service_url, event_service_url, event_environment, community_url,
// chat_webhook_url, account_web_host, bug_report_url, motd_url, ca_file and resolve
// (its entries separated by commas).
void ApplyWebServiceSettings(const IniFile& document, WebServiceSettings& settings);

// The variable that may name a settings file whose [WEB_SERVICES] (and [METRICS]) point the web
// services elsewhere, such as a test's local services.
inline constexpr const char* kWebServicesSettingsVariable = "GLR_WEB_SERVICES_SETTINGS";
// Loads the file the variable names into the document: false when it names none, and false
// with a warning when the file cannot be read.
bool LoadWebServiceSettingsFile(IniFile& document);
