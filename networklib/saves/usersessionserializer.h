#pragma once
// The user-session record: a player's own saved state, the text the scripts made for the player
// followed by the player's explored-map data.
//
// Written form (version 3): the byte 3; a flag bit and the text length in 15 bits (flag 0) or 31
// bits (flag 1), as a ranged integer; the text, byte-aligned, without terminator; the byte 1; the
// map data to the end. Read also: version 2 (the byte 2, the text as a RakString, the byte 1, the
// map data) and legacy records, which are the text alone.
//
// The map data is the player's MapExplorer's block (simlib/recordedmaps.h), carried as it is.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace RakNet {
class BitStream;
}

// A record read back. mapData points into the buffer that was read and lives only as long.
struct UserSessionData {
    std::string text;
    const uint8_t* mapData = nullptr;
    uint32_t mapDataLength = 0;
};

class UserSessionSerializer {
public:
    static constexpr uint8_t kVersion = 3;
    static constexpr uint8_t kOlderVersion = 2;
    static constexpr uint8_t kTextEnd = 1;
    static constexpr uint32_t kShortLengthMax = 0x7FFF;
    static constexpr uint64_t kLongLengthMax = 0x7FFFFFFF;

    // False, with nothing written, for a text the record cannot hold: above 0x7FFFFFFF bytes
    // (reported as an assertion) or beyond what the stream can grow to.
    static bool Serialize(RakNet::BitStream& out, std::string_view text, std::span<const uint8_t> mapData = {});
    // A record that starts with the byte 3 or 2 must read whole in that form; any other non-empty
    // record is legacy text. False for an empty or a damaged record (out is then cleared).
    static bool Deserialize(RakNet::BitStream& in, UserSessionData& out);

private:
    static bool ReadCurrent(RakNet::BitStream& in, UserSessionData& out);
    static bool ReadVersion2(RakNet::BitStream& in, UserSessionData& out);
    static bool ReadMapData(RakNet::BitStream& in, UserSessionData& out);
};
