/*
 * Keeps one process-wide settings object and overlays settings with values from an INI document.
 * LoadWebServiceSettingsFile fills a document from the file named by an environment variable;
 * ApplyWebServiceSettings then copies the keys it finds and leaves the other settings as they
 * were. When several documents are applied in turn, the last one holding a key wins.
 */
#include "simlib/webservices.h"

#include <cstdlib>

#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "util/stringutil.h"

WebServiceSettings& GetWebServiceSettings() {
    static WebServiceSettings settings;
    return settings;
}

void ApplyWebServiceSettings(const IniFile& document, WebServiceSettings& settings) {
    static constexpr const char* kSection = "WEB_SERVICES";
    // The table points into the settings passed in, so it is built anew on each call and cannot be
    // static like kSection.
    const struct {
        const char* key;
        std::string* value;
    } texts[] = {
        {"login_url", &settings.loginURL},
        {"lobby_url", &settings.lobbyURL},
        {"lobby_content_url", &settings.lobbyContentURL},
        {"item_service_url", &settings.itemServiceURL},
        {"event_service_url", &settings.eventServiceURL},
        {"event_environment", &settings.eventEnvironment},
        {"community_url", &settings.communityURL},
        {"chat_webhook_url", &settings.chatWebhookURL},
        {"account_web_host", &settings.accountWebHost},
        {"bug_report_url", &settings.bugReportURL},
        {"motd_url", &settings.motdURL},
        {"ca_file", &settings.caFile},
    };
    // The null default tells an absent key from a present one, so absence keeps the current value.
    for (const auto& text : texts)
        if (const char* value = document.GetValue(kSection, text.key, nullptr)) *text.value = value;
    if (const char* resolve = document.GetValue(kSection, "resolve", nullptr)) {
        std::vector<std::string> entries;
        SplitString(resolve, ",", entries, false);
        // A present key replaces the whole list instead of adding to it; one holding only blanks
        // and commas leaves it empty.
        settings.resolve.clear();
        for (const std::string& entry : entries) {
            // Trims blanks and drops blank entries: for " b ", first and last are both 1, so one
            // character is kept, and "a, b , " yields "a" and "b".
            const size_t first = entry.find_first_not_of(" \t");
            if (first != std::string::npos)
                settings.resolve.push_back(entry.substr(first, entry.find_last_not_of(" \t") + 1 - first));
        }
    }
}

bool LoadWebServiceSettingsFile(IniFile& document) {
    const char* path = std::getenv(kWebServicesSettingsVariable);
    // An unset variable and an empty one count alike as naming no file, without a warning.
    if (!path || !*path) return false;
    if (document.Load(path)) return true;
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Warning] Cannot read the web service settings %s", path);
    return false;
}
