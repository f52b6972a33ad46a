/*
 * Posts a metrics document to the configured endpoint once the account service allows data
 * collection and the network service is online, or the kind is exempt from that second test. The
 * post is made with kNoCallback, and the sender gets no result back.
 */
#include <cstring>

#include "simlib/accountservice.h"
#include "simlib/luaquerycallback.h"
#include "simlib/metricsconfig.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"
#include "simlib/webreports.h"

namespace {
constexpr const char* kOnlyLocalUsersData = "is_only_local_users_data";
constexpr int kMetricsTimeoutSeconds = 5;
}  // namespace

bool Simulation::IsDataCollectionDisabled(const char* kind) const {
    if (!GetAccountService().IsDataCollectionEnabled()) return true;
    // This kind skips only the online test; the account's refusal above still applies. A null kind
    // must not reach strcmp.
    if (kind && std::strcmp(kind, kOnlyLocalUsersData) == 0) return false;
    return !GetNetworkService().IsOnline();
}

void Simulation::SendMetricsData(const std::string& data, const char* kind) {
    if (IsDataCollectionDisabled(kind)) return;
    MetricsConfig& metrics = GetMetricsConfig();
    std::optional<std::string> body = BuildMetricsBody(metrics.GetClientKey(), data);
    if (!body) return;
    GetLuaQueryCallbackTable().PostWebQuery(this, LuaQueryCallbackTable::kNoCallback, metrics.GetEndpoint(), "POST",
                                            *body, kMetricsTimeoutSeconds, std::string());
}
