/*
 * Writes identities as decimal text and reads peer identities back, changing the target only once
 * the whole text is accepted.
 */
#include "transport/raknettypes.h"

#include <charconv>

namespace RakNet {

std::string RakNetGUID::ToString() const {
    if (!IsAssigned()) return kUnassignedGuidText;
    return std::to_string(g);
}

bool RakNetGUID::FromString(std::string_view text) {
    if (text == kUnassignedGuidText) {
        *this = UNASSIGNED_RAKNET_GUID;
        return true;
    }
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // For "12x" from_chars succeeds with 12 but stops at the x, short of end.
    if (text.empty() || error != std::errc() || stop != end) return false;
    *this = RakNetGUID(value);
    return true;
}

std::string NetworkIDToString(NetworkID id) { return std::to_string(id); }

}  // namespace RakNet
