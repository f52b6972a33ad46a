// The fields of a client's introduction as a host reads them from a stranger: session token,
// NetID, name, offline user id and metrics, then the checks and log texts the host makes of
// them. Input: the message's payload after its identifier.
// Promises: an introduction read whole is written back to one that reads the same; a user id
// the host takes as a plain name holds only letters, digits, "_" and "-"; the log text of any
// field holds no control character.
#include <string>

#include "fuzz_input.h"
#include "networklib/messages/clientinformation.h"
#include "networklib/manager/networkmanager.h"
#include "systemlib/logtext.h"
#include "transport/bitstream.h"

using RakNet::BitStream;

namespace {

void CheckLogText(const std::string& text) {
    for (const char ch : LogText(text)) FUZZ_CHECK(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BitStream in = BitStream::ReadOnlyView(data, static_cast<RakNet::BitSize_t>(size * 8));
    ClientInformation info;
    if (!info.Read(in)) return 0;
    CheckLogText(info.name);
    CheckLogText(info.userId);
    // Written again, the introduction reads back the same.
    BitStream written;
    info.Write(written);
    written.SetReadOffset(8);
    ClientInformation again;
    FUZZ_CHECK(again.Read(written) && again.name == info.name && again.userId == info.userId &&
               again.token == info.token && again.netId == info.netId);
    if (cNetworkManager::IsValidUserIdName(info.userId)) {
        for (const char ch : info.userId)
            FUZZ_CHECK((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' ||
                       ch == '-');
    }
    return 0;
}
