/*
 * Keeps the metrics endpoint and client key behind one lock, and its getters return copies, so no
 * caller holds a reference to text another thread may replace. The current config and logger are
 * process-wide atomic pointers that are never deleted here: whoever installs one must keep it
 * alive while it is in use.
 */
#include "simlib/metricsconfig.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "systemlib/appversion.h"
#include "systemlib/inifile.h"

namespace {
std::atomic<MetricsConfig*> gConfig{nullptr};
std::atomic<Logger*> gMetricsLogger{nullptr};
}  // namespace

MetricsConfig::MetricsConfig() : MetricsConfig(AppVersion::GetBranch()) {}

MetricsConfig::MetricsConfig(const char* branch) {
    // The match is exact and case-sensitive, and a null branch counts as not production, so it
    // gets the staging endpoint.
    const bool production = branch && (std::strcmp(branch, "release") == 0 || std::strcmp(branch, "staging") == 0);
    mEndpoint = production ? kDefaultEndpoint : kStagingEndpoint;
}

std::string MetricsConfig::GetEndpoint() const {
    std::lock_guard<Mutex> lock(mLock);
    return mEndpoint;
}

void MetricsConfig::SetEndpoint(const std::string& url) {
    std::lock_guard<Mutex> lock(mLock);
    mEndpoint = url;
}

std::string MetricsConfig::GetClientKey() const {
    std::lock_guard<Mutex> lock(mLock);
    return mClientKey;
}

void MetricsConfig::SetClientKey(const std::string& key) {
    std::lock_guard<Mutex> lock(mLock);
    mClientKey = key;
}

void MetricsConfig::ApplySettings(const IniFile& settings) {
    if (const char* url = settings.GetValue("METRICS", "url", nullptr)) SetEndpoint(url);
    if (const char* key = settings.GetValue("METRICS", "client_key", nullptr)) SetClientKey(key);
}

MetricsConfig& GetMetricsConfig() {
    static MetricsConfig defaultConfig;
    // Acquire pairs with the release store in SetMetricsConfig, making the installed object's
    // earlier writes visible here.
    MetricsConfig* config = gConfig.load(std::memory_order_acquire);
    return config ? *config : defaultConfig;
}

void SetMetricsConfig(MetricsConfig* config) { gConfig.store(config, std::memory_order_release); }

Logger* GetMetricsLogger() { return gMetricsLogger.load(std::memory_order_acquire); }
void SetMetricsLogger(Logger* logger) { gMetricsLogger.store(logger, std::memory_order_release); }
