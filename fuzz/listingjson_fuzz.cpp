// Listing and lobby JSON as the web services answer it: a server listing's lobby row and the
// lobby's region list. Input: one byte choosing the reader (bit 0: the region list), then the
// JSON text.
// Promises: no memory error; a listing read from a row and written back reads back the same row.
#include <jansson.h>

#include <string>

#include "fuzz_input.h"
#include "networklib/web/lobbyclient.h"
#include "networklib/listings/serverlisting.h"

namespace {

std::string Dump(json_t* object) {
    char* text = json_dumps(object, JSON_SORT_KEYS | JSON_COMPACT);
    std::string out = text ? text : "";
    free(text);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const bool regions = input.Take<uint8_t>() & 1;
    const std::string body(reinterpret_cast<const char*>(input.Rest()), input.Left());
    if (regions) {
        static LobbyClient* lobby = new LobbyClient;
        LobbyClient::OnRegionCapabilities(body, true, 200, lobby);
        return 0;
    }
    json_t* row = json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, nullptr);
    if (!row) return 0;
    cServerListing listing;
    if (json_is_object(row)) {
        FUZZ_CHECK(listing.ReadLobbyJson(row));
        json_t* written = json_object();
        listing.WriteJson(written, nullptr);
        cServerListing again;
        FUZZ_CHECK(again.ReadLobbyJson(written));
        json_t* rewritten = json_object();
        again.WriteJson(rewritten, nullptr);
        FUZZ_CHECK(Dump(written) == Dump(rewritten));
        json_decref(written);
        json_decref(rewritten);
    }
    json_decref(row);
    return 0;
}
