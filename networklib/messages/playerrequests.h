#pragma once
// The payloads of a client's requests for its player, written from the script's arguments
// (character, skins 1 to 5, for a spawn also a name map and an options table). Names travel as
// their 32-bit hashes; a skin goes with a flag bit of 1 only when the hash lookup knows its text.
// The stream is cut back after the last field that carried a value, so trailing 0 flags and an
// empty name map are not sent.
//
// Both raise the script's argument errors for arguments of the wrong type: call them before
// anything with a destructor is built.
#include <cstdint>

struct lua_State;
namespace RakNet {
class BitStream;
}

// Spawn: character; skill-selection flag [int32 from options[1]]; five skin flags [hash]; pair
// count and (key hash, value hash) pairs. False, nothing written, when the character's hash is 0
// or unknown.
bool WriteSpawnRequest(lua_State* L, RakNet::BitStream& out);
// Lobby character: the character's hash (known or not), then the five skin flags [hash].
void WriteLobbyCharacterRequest(lua_State* L, RakNet::BitStream& out);

// The registered text of a name's hash; null when the process's hash lookup knows none. Names
// in requests and calls count only when both sides know them.
const char* KnownNameText(uint32_t hash);
