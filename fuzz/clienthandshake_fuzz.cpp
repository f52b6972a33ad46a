// The fields of a client's introduction as a host reads them from a stranger: session token,
// NetID, name, offline user id and metrics, then the checks and log texts the host makes of
// them. Input: the message's payload after its identifier.
// Promises: a user id the host takes as a plain name holds only letters, digits, "_" and "-";
// the log text of any field holds no control character.
#include <string>

#include "fuzz_input.h"
#include "networklib/metricsuser.h"
#include "networklib/networkmanager.h"
#include "systemlib/logtext.h"
#include "transport/bitstream.h"
#include "transport/netid.h"
#include "transport/rakstring.h"

using RakNet::BitStream;

namespace {

void CheckLogText(const std::string& text) {
    for (const char ch : LogText(text)) FUZZ_CHECK(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BitStream in = BitStream::ReadOnlyView(data, static_cast<RakNet::BitSize_t>(size * 8));
    RakNet::RakString token, name, userId;
    NetID netId;
    MetricsUser metrics;
    const bool read = token.Deserialize(in) && netId.Deserialize(in) && name.Deserialize(in) &&
                      userId.Deserialize(in) && metrics.Deserialize(in);
    CheckLogText(name.Str());
    CheckLogText(userId.Str());
    if (!read) return 0;
    if (cNetworkManager::IsValidUserIdName(userId.Str())) {
        for (const char ch : userId.Str())
            FUZZ_CHECK((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' ||
                       ch == '-');
    }
    return 0;
}
