/*
 * Turns a joining client's introduction into message bytes and back; Write and Read must handle
 * the fields in the same order, as nothing in the message marks which field comes next.
 */
#include "networklib/messages/clientinformation.h"

#include "networklib/messages/gamemessageids.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

void ClientInformation::Write(RakNet::BitStream& out) const {
    out.Write(static_cast<uint8_t>(ID_GLR_HANDSHAKE_CLIENT_INFO));
    RakNet::RakString(std::string_view(token)).Serialize(out);
    netId.Serialize(out);
    RakNet::RakString(std::string_view(name)).Serialize(out);
    RakNet::RakString(std::string_view(userId)).Serialize(out);
    metrics.Serialize(out);
}

bool ClientInformation::Read(RakNet::BitStream& in) {
    RakNet::RakString readToken, readName, readUserId;
    if (!readToken.Deserialize(in) || !netId.Deserialize(in) || !readName.Deserialize(in) ||
        !readUserId.Deserialize(in) || !metrics.Deserialize(in))
        return false;
    // The texts are taken over only once every read has succeeded; netId and metrics are read in
    // place, so they may have changed even when the result is false.
    token = readToken.Str();
    name = readName.Str();
    userId = readUserId.Str();
    return true;
}
