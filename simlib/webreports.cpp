/*
 * Builds request bodies as jansson trees and dumps them to text. Documents to be embedded are
 * parsed first, so a bad one is logged and ends the call before a body exists. Ownership follows
 * jansson's reference counts: a JsonPtr holds one reference, json_object_set_new takes over the
 * reference it is given, and json_object_set adds one of its own.
 */
#include "simlib/webreports.h"

#include <jansson.h>

#include <memory>

#include "systemlib/jsontext.h"
#include "systemlib/logger.h"

namespace {

// Drops one reference rather than destroying the value, so a document embedded in a tree lives as
// long as either holder.
struct JsonDeleter {
    void operator()(json_t* value) const { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

// Every number keeps the digits it needs to read back as the same double.
constexpr size_t kDumpFlags = JSON_COMPACT | JSON_ENCODE_ANY | JSON_REAL_PRECISION(17);

std::string Dump(const json_t* value) {
    // json_dumps returns null on failure, which becomes an empty string here. Its text is
    // allocated with malloc and belongs to the caller, hence the free.
    char* text = json_dumps(value, kDumpFlags);
    std::string out = text ? text : "";
    free(text);
    return out;
}

JsonPtr ParseDocument(const std::string& text, const char* what) {
    json_error_t error;
    // JSON_DECODE_ANY also accepts a bare value such as 5 or "x" at the top level, where jansson
    // otherwise demands an object or array. Empty text is a parse error.
    JsonPtr value(json_loadb(text.data(), text.size(), JSON_DECODE_ANY, &error));
    if (!value)
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Metrics] %s is not JSON (%s at %d), not sent", what, error.text,
            error.position);
    return value;
}

}  // namespace

std::optional<std::string> BuildMetricsBody(const std::string& clientKey, const std::string& metricDataJson) {
    JsonPtr data = ParseDocument(metricDataJson, "metric data");
    if (!data) return std::nullopt;
    JsonPtr body(json_object());
    json_object_set_new(body.get(), "clientKey", NewJsonString(clientKey));
    // The plain set is needed because data keeps its own reference and releases it on return; the
    // _new form would leave two owners for one reference.
    json_object_set(body.get(), "metricData", data.get());
    return Dump(body.get());
}

std::optional<std::string> BuildHardwareStatsBody(const std::string& clientKey, const std::string& userId,
                                                  const std::string& surveyJson) {
    JsonPtr survey = ParseDocument(surveyJson, "hardware survey");
    if (!survey) return std::nullopt;
    JsonPtr data(json_object());
    json_object_set_new(data.get(), "user", NewJsonString(userId + "@marrowby"));
    json_object_set_new(data.get(), "event", json_string("startup.sysinfo"));
    json_object_set(data.get(), "sysinfo", survey.get());
    JsonPtr body(json_object());
    json_object_set_new(body.get(), "clientKey", NewJsonString(clientKey));
    json_object_set(body.get(), "metricData", data.get());
    return Dump(body.get());
}

std::string BuildActionReportBody(const ActionReport& report) {
    // Returns an array whose single reference the caller must hand on, as json_object_set_new does
    // below. An empty list gives [], so its key is still written.
    auto strings = [](const std::vector<std::string>& texts) {
        json_t* array = json_array();
        for (const std::string& text : texts) json_array_append_new(array, NewJsonString(text));
        return array;
    };
    json_t* counts = json_array();
    for (long long count : report.itemCounts) json_array_append_new(counts, json_integer(count));
    // The keys go in by insertion order, and kDumpFlags does not ask for sorting, so moving these
    // calls would reorder the output.
    JsonPtr body(json_object());
    json_object_set_new(body.get(), "UserID", NewJsonString(report.userId));
    json_object_set_new(body.get(), "Token", NewJsonString(report.token));
    json_object_set_new(body.get(), "Items", strings(report.items));
    json_object_set_new(body.get(), "ItemCounts", counts);
    json_object_set_new(body.get(), "NearbyUsers", strings(report.nearbyUsers));
    return Dump(body.get());
}
