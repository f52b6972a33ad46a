// NetID text forms, as player listings and messages carry them. Input: the text, its length the
// input's size (zero bytes included).
// Promises: a value is always a terminated text of at most 31 characters, and a refused text
// leaves the value as it was.
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "transport/netid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    NetID id;
    id.SetSteamID(76561197960287930ull);
    NetID before;
    before.Assign(id);
    if (!id.FromString(text, size)) FUZZ_CHECK(id == before && id.GetSteamID() == before.GetSteamID());
    FUZZ_CHECK(std::memchr(id.GetText(), 0, NetID::kTextSize) != nullptr);

    const std::string shown = id.ToString();
    NetID other;
    other.FromString(shown.c_str(), shown.size());
    FUZZ_CHECK(std::memchr(other.GetText(), 0, NetID::kTextSize) != nullptr);
    (void)(other == id);
    return 0;
}
