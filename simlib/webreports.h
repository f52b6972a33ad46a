#pragma once
// The JSON bodies of the metrics posts and the mission report, built with the JSON library
// (compact, keys in the order the services expect). Texts from scripts and the machine that
// are documents of their own are parsed and embedded as JSON values; one that does not parse
// makes the body fail (nullopt) rather than send a broken document.
#include <optional>
#include <string>
#include <vector>

// {"clientKey":key,"metricData":<data>}
std::optional<std::string> BuildMetricsBody(const std::string& clientKey, const std::string& metricDataJson);

// {"clientKey":key,"metricData":{"user":userId + "@marrowby","event":"startup.sysinfo","sysinfo":<survey>}}
std::optional<std::string> BuildHardwareStatsBody(const std::string& clientKey, const std::string& userId,
                                                  const std::string& surveyJson);

struct ActionReport {
    std::string userId;
    std::string token;
    std::vector<std::string> items;
    std::vector<long long> itemCounts;
    std::vector<std::string> nearbyUsers;
};

// {"UserID":...,"Token":...,"Items":[...],"ItemCounts":[...],"NearbyUsers":[...]}
std::string BuildActionReportBody(const ActionReport& report);
