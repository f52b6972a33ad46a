#pragma once
// The metrics service: where metrics posts go, the client key every post carries, and the
// message sink of the platform's own analytics (which this platform does not have).
//
// The endpoints follow the build's branch: "release" and "staging" builds post to the production
// service, every other branch to the staging analytics service. Endpoint and key are settings on
// top of that: the application applies the client settings ([METRICS] url and client_key) at
// start-up, before anything is posted.
#include <string>

#include "systemlib/mutex.h"

class IniFile;

class MetricsConfig {
public:
    static constexpr const char* kDefaultEndpoint = "https://metrics.gloamreach.net/write";
    static constexpr const char* kStagingEndpoint = "https://analytics-staging.gloamreach.net/write";
    static constexpr const char* kCrashReportURL = "http://crash.gloamreach.net/submitCrash";

    // The endpoints of the build's own branch (AppVersion::GetBranch).
    MetricsConfig();
    explicit MetricsConfig(const char* branch);

    // 32 letters and digits.
    static constexpr const char* kDefaultClientKey = "Gr7mQ2vX9kLp4ZtB8nWc3JhY6dFs1RaE";

    std::string GetEndpoint() const;
    void SetEndpoint(const std::string& url);
    // Identifies the game to the metrics service. Not a user secret, but kept out of logs all the same.
    std::string GetClientKey() const;
    void SetClientKey(const std::string& key);
    // Where the scripts' error reports go.
    const std::string& GetCrashReportURL() const { return mCrashReportURL; }

    // Takes [METRICS] url and client_key from the settings document when it has them.
    void ApplySettings(const IniFile& settings);

    // The platform's analytics sink; on this platform it drops the text.
    virtual void SendMessage(std::string text) {}

    virtual ~MetricsConfig() = default;

private:
    mutable Mutex mLock;
    std::string mEndpoint = kDefaultEndpoint;
    std::string mClientKey = kDefaultClientKey;
    std::string mCrashReportURL = kCrashReportURL;
};

class Logger;

// The metrics log ("metrics_log"), made by the application in development builds; null otherwise.
Logger* GetMetricsLogger();
void SetMetricsLogger(Logger* logger);

// The process's metrics service; SetMetricsConfig(nullptr) goes back to the default one.
MetricsConfig& GetMetricsConfig();
void SetMetricsConfig(MetricsConfig* config);
