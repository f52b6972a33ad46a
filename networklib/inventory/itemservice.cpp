/*
 * Turns a JSON body into one HTTP request and routes the answer to the completion given with it.
 * Post stores the completion in mPending and passes the record's address to the endpoint as
 * context; OnDone gets that address back, drops the record and runs the completion. The helpers
 * convert between jansson values and C++ types, giving a default where a value is missing or of
 * another type.
 */
#include "networklib/inventory/itemservice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "networklib/web/httpinterfacefactory.h"

std::string JsonText(const json_t* object, const char* key) {
    const json_t* value = json_object_get(object, key);
    return json_is_string(value) ? std::string(json_string_value(value), json_string_length(value)) : std::string();
}

int32_t JsonNumberToInt32(const json_t* number) {
    if (json_is_integer(number)) {
        const json_int_t value = json_integer_value(number);
        if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
        if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(value);
    }
    // Reals drop their fraction toward zero (-2.9 gives -2); null or a non-number reads as 0.
    const double value = std::trunc(json_number_value(number));
    if (std::isnan(value)) return 0;
    // Limits are tested before the cast, which is undefined out of range: 3e9 gives 2147483647.
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

float JsonNumberToFloat(const json_t* number) {
    const double value = json_number_value(number);
    const double limit = std::numeric_limits<float>::max();
    // Clamped while still a double, so 1e300 becomes the largest float.
    return static_cast<float>(std::clamp(value, -limit, limit));
}

json_t* JsonString(const std::string& text) {
    json_t* value = json_stringn(text.data(), text.size());
    return value ? value : json_string("");
}

std::string DumpJson(const json_t* value) {
    char* text = json_dumps(value, JSON_ENCODE_ANY);
    std::string dumped = text ? text : "";
    std::free(text);
    return dumped;
}

ItemService::ItemService(int32_t kind) : mEndpoint(CreateHttpInterface(kind)), mOneAtATime(kind == 2) {}

ItemService::~ItemService() {
    // The endpoint goes first: it cancels the requests whose records follow.
    mEndpoint.reset();
}

void ItemService::Post(const std::string& path, json_t* body, Completion done) {
    const std::string text = DumpJson(body);
    json_decref(body);
    // The new request replaces the one in flight, whose completion will not come.
    if (mOneAtATime) mPending.clear();
    // A list keeps each record's address valid while others come and go.
    mPending.push_back(Pending{this, std::move(done)});
    mEndpoint->Prepare("/" + path, &ItemService::OnDone, &mPending.back());
    mEndpoint->SetBody(text);
    mEndpoint->Send();
}

void ItemService::OnDone(const std::string& body, bool succeeded, int32_t status, void* pending) {
    auto* record = static_cast<Pending*>(pending);
    ItemService* self = record->owner;
    // Moved out and its record erased before the call, so the completion can itself call Post,
    // whose clear() would otherwise destroy it while running.
    Completion done = std::move(record->done);
    self->mPending.remove_if([record](const Pending& held) { return &held == record; });
    if (done) done(WebAnswer{body, succeeded, status});
}
