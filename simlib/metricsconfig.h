#pragma once
// The metrics service: where metrics posts go, the client key every post carries, and the
// message sink of the platform's own analytics (which this platform does not have).
//
// Endpoint and key are settings with built-in defaults: the application applies the client
// settings ([METRICS] url and client_key) at start-up, before anything is posted.
#include <string>

#include "systemlib/mutex.h"

class IniFile;

class MetricsConfig {
public:
    static constexpr const char* kDefaultEndpoint = "https://metrics.gloamreach.net/write";
    // 32 letters and digits.
    static constexpr const char* kDefaultClientKey = "Gr7mQ2vX9kLp4ZtB8nWc3JhY6dFs1RaE";

    std::string GetEndpoint() const;
    void SetEndpoint(const std::string& url);
    // Identifies the game to the metrics service. Not a user secret, but kept out of logs all the same.
    std::string GetClientKey() const;
    void SetClientKey(const std::string& key);

    // Takes [METRICS] url and client_key from the settings document when it has them.
    void ApplySettings(const IniFile& settings);

    // The platform's analytics sink; on this platform it drops the text.
    virtual void SendMessage(std::string text) {}

    virtual ~MetricsConfig() = default;

private:
    mutable Mutex mLock;
    std::string mEndpoint = kDefaultEndpoint;
    std::string mClientKey = kDefaultClientKey;
};

class Logger;

// The metrics log ("metrics_log"), made by the application in development builds; null otherwise.
Logger* GetMetricsLogger();
void SetMetricsLogger(Logger* logger);

// The process's metrics service; SetMetricsConfig(nullptr) goes back to the default one.
MetricsConfig& GetMetricsConfig();
void SetMetricsConfig(MetricsConfig* config);
