#pragma once
// The item service as the inventory talks to it: JSON objects posted to "/" + path on one of the
// endpoints of CreateHttpInterface, each answer handed to its own completion, and the helpers that
// read the answers. Destroying the service cancels what is in flight; those completions never run.
#include <jansson.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

class HttpInterface;

// What one request brought back.
struct WebAnswer {
    std::string body;
    bool succeeded = false;  // the transfer completed
    int32_t status = 0;
    // The transfer completed with status 200.
    bool Arrived() const { return succeeded && status == 200; }
};

// A parsed JSON text (duplicate keys rejected); released with the object.
class JsonDocument {
public:
    explicit JsonDocument(std::string_view text)
        : mRoot(json_loadb(text.data(), text.size(), JSON_REJECT_DUPLICATES, nullptr)) {}
    ~JsonDocument() { json_decref(mRoot); }
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    bool Parsed() const { return mRoot != nullptr; }
    json_t* Root() const { return mRoot; }
    json_t* Get(const char* key) const { return json_object_get(mRoot, key); }

private:
    json_t* mRoot;
};

// An item-service answer counts when it arrived, parses and its "Error" is JSON false.
inline bool AnswerCounts(const WebAnswer& answer, const JsonDocument& json) {
    return answer.Arrived() && json.Parsed() && json_is_false(json.Get("Error"));
}

// The member's text; empty when it is absent or not a string.
std::string JsonText(const json_t* object, const char* key);
// A JSON number as a 32-bit integer: truncated, and held to the range of int32_t.
int32_t JsonNumberToInt32(const json_t* number);
// A JSON number as a 32-bit float, held to the float's range.
float JsonNumberToFloat(const json_t* number);
// A JSON string of the text, never null: text that is not UTF-8 becomes the empty string.
json_t* JsonString(const std::string& text);
// Serialised as the item service expects: jansson's default form.
std::string DumpJson(const json_t* value);

class ItemService {
public:
    using Completion = std::function<void(const WebAnswer&)>;

    // An endpoint of that service kind (1 parallel, 2 retrying, one request at a time).
    explicit ItemService(int32_t kind);
    ~ItemService();
    ItemService(const ItemService&) = delete;
    ItemService& operator=(const ItemService&) = delete;

    // Posts the body (taken over) to "/" + path. On an endpoint of one request at a time a new
    // post cancels the one in flight.
    void Post(const std::string& path, json_t* body, Completion done);
    size_t GetPendingCount() const { return mPending.size(); }

private:
    struct Pending {
        ItemService* owner;
        Completion done;
    };
    static void OnDone(const std::string& body, bool succeeded, int32_t status, void* pending);

    std::unique_ptr<HttpInterface> mEndpoint;
    std::list<Pending> mPending;
    bool mOneAtATime;
};
