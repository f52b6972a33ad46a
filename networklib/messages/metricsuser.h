#pragma once
// The metrics identity of a connected player: its play-instance number and install id. The
// scripts give it (GetClientMetricsData), a client sends it in its handshake and the host keeps
// one in each client object for the scripts to read back.
#include <cstdint>

struct lua_State;
namespace RakNet {
class BitStream;
}

class MetricsUser {
public:
    virtual ~MetricsUser() = default;

    // {play_instance = n, install_id = n}
    void PushLuaTable(lua_State* L) const;
    // The table on top of the stack (left there); false, nothing changed, for any other value. A
    // field that is absent or not a number takes its default (-1, 0); numbers are truncated toward
    // zero and kept to their low 32 bits.
    bool ReadFromLua(lua_State* L);
    // Both fields as 32 bits, big-endian.
    void Serialize(RakNet::BitStream& out) const;
    // False as soon as a read fails; the fields read before it keep their new values.
    bool Deserialize(RakNet::BitStream& in);

    int32_t mPlayInstance = -1;
    uint32_t mInstallId = 0;
};
