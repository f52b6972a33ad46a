/*
 * Turns a listing into bits and back, in a short form for ping responses and a longer one for
 * joining clients that begins with the short one. The stream carries no field names or markers, so
 * each reader must take the fields in exactly the order and under the same conditions as its
 * writer. Texts pass through one pair of helpers that bound their length, and enumerated texts
 * shrink to an index where a table knows them. Reading stops at the first failure and leaves the
 * earlier fields changed.
 */
#include "networklib/listings/serverlisting.h"

#include <algorithm>

#include "systemlib/peerlog.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

namespace {

// The longest prefix of at most maxBytes bytes that does not end inside a UTF-8 character (a
// character is at most 4 bytes; a longer run of continuation bytes is malformed and cut as is).
size_t CutAtCharacter(const std::string& text, size_t maxBytes) {
    // text[cut] is the first byte left out. If it is a continuation byte, the cut lies inside a
    // character and moves back to that character's first byte. For the bytes 61 C3 A9 and a limit
    // of 2, A9 moves the cut to 1, where C3 stops it, leaving one byte.
    if (text.size() <= maxBytes) return text.size();
    size_t cut = maxBytes;
    for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) --cut;
    return cut;
}

// A RakString of at most the length it can announce.
void WriteText(RakNet::BitStream& out, const std::string& text,
               size_t maxBytes = RakNet::RakString::kMaxSerializedLength) {
    RakNet::RakString(std::string_view(text.data(), CutAtCharacter(text, maxBytes))).Serialize(out);
}

bool ReadText(RakNet::BitStream& in, std::string& text) {
    // Reads into a local string first, so a failed read leaves the caller's text as it was.
    RakNet::RakString read;
    if (!read.Deserialize(in)) return false;
    text = read.Str();
    return true;
}

}  // namespace

template <size_t N>
void cServerListing::WriteEnumString(RakNet::BitStream& out, const std::string& text,
                                     const std::array<const char*, N>& table) {
    const auto entry = std::find_if(table.begin(), table.end(), [&](const char* e) { return text == e; });
    // The leading bit tells the reader which form follows: "emberpit" goes as a 1 bit and index 1,
    // an unlisted mode as a 0 bit and its text. Four bits allow 16 entries at most, and moving an
    // entry changes what its index means to the other side.
    out.Write(entry != table.end());
    if (entry != table.end())
        out.WriteBitsFromIntegerRange<uint8_t>(static_cast<uint8_t>(entry - table.begin()), 0, 15);
    else
        WriteText(out, text);
}

template <size_t N>
bool cServerListing::ReadEnumString(RakNet::BitStream& in, std::string& text, const std::array<const char*, N>& table) {
    bool indexed = false;
    if (!in.Read(indexed)) return false;
    if (!indexed) return ReadText(in, text);
    uint8_t index = 0;
    // Four bits can hold more than a table has entries. With the three game modes, indices 3 to 15
    // are refused before they could reach past the array.
    if (!in.ReadBitsFromIntegerRange<uint8_t>(index, 0, 15) || index >= N) return false;
    text = table[index];
    return true;
}

void cServerListing::SerializeForOfflinePing(RakNet::BitStream& out) const {
    out.Write(maxconnections);
    out.Write(connected);
    out.Write(dedicated);
    out.Write(clienthosted);
    out.Write(pvp);
    out.Write(mods);
    out.Write(clientmodsoff);
    out.Write(password);
    out.Write(tick);
    out.Write(false);  // the room id is a number
    out.Write(steamroom);
    steamid.Serialize(out);
    out.Write(fo);
    // The owner id is present only behind a set fo bit. A reader that finds the bit clear leaves
    // its ownernetid unchanged.
    if (fo) ownernetid.Serialize(out);
    WriteText(out, host);
    out.Write(v);
    out.Write(platform);
    WriteText(out, session);
    WriteEnumString(out, mode, kGameModes);
    WriteEnumString(out, season, kSeasons);
    WriteEnumString(out, intent, kPlaystyles);
    out.Write(offline);
    out.Write(clanonly);
    steamclanid.Serialize(out);
    out.Write(lanonly);
    out.Write(secondary_shard);
    out.Write(serverpaused);
    WriteText(out, row);
    out.Write(allownewplayers);
    WriteText(out, region);
    // The reader aligns at the same place. From here the byte count is exact, so the room left for
    // the name can be computed from it.
    out.AlignWriteToByteBoundary();
    // The name takes what is left of the response after its 16-bit length, never half a character.
    const uint32_t used = out.GetNumberOfBytesUsed();
    // With 120 bytes used, the name may take 401 - 2 - 120 = 279 bytes. From 399 used bytes on,
    // the test gives 0 instead of letting the unsigned subtraction wrap, and the name goes out
    // empty.
    const uint32_t room = used < kMaxCompactBytes - 2 ? kMaxCompactBytes - 2 - used : 0;
    WriteText(out, name, room);
}

bool cServerListing::Deserialize(RakNet::BitStream& in) {
    if (!in.Read(maxconnections) || !in.Read(connected) || !in.Read(dedicated) || !in.Read(clienthosted) ||
        !in.Read(pvp) || !in.Read(mods) || !in.Read(clientmodsoff) || !in.Read(password) || !in.Read(tick))
        return false;
    bool textRoom = false;
    if (!in.Read(textRoom)) return false;
    // A text room id is read only to move the stream past it; steamroom keeps its old value and
    // reading goes on.
    if (textRoom) {
        std::string dropped;
        if (!ReadText(in, dropped)) return false;
        PEER_LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                 "We have a string room id but we are on a platform expecting a uint64");
    } else if (!in.Read(steamroom)) {
        return false;
    }
    if (!steamid.Deserialize(in) || !in.Read(fo)) return false;
    if (fo && !ownernetid.Deserialize(in)) return false;
    if (!ReadText(in, host) || !in.Read(v) || !in.Read(platform) || !ReadText(in, session) ||
        !ReadEnumString(in, mode, kGameModes) || !ReadEnumString(in, season, kSeasons) ||
        !ReadEnumString(in, intent, kPlaystyles) || !in.Read(offline) || !in.Read(clanonly) ||
        !steamclanid.Deserialize(in) || !in.Read(lanonly) || !in.Read(secondary_shard) || !in.Read(serverpaused) ||
        !ReadText(in, row) || !in.Read(allownewplayers) || !ReadText(in, region))
        return false;
    in.AlignReadToByteBoundary();
    return ReadText(in, name);
}

void cServerListing::SerializeForHandshake(RakNet::BitStream& out, bool withModsConfig) const {
    SerializeForOfflinePing(out);
    out.Write(nat);
    WriteText(out, desc);
    // The limit is applied before narrowing: 70000 mods are announced and written as 65535, where
    // a bare cast would announce 4464.
    const uint16_t count = static_cast<uint16_t>(std::min<size_t>(mods_info.size(), UINT16_MAX));
    out.Write(count);
    for (uint16_t i = 0; i < count; ++i) {
        const ServerModInfo& mod = mods_info[i];
        WriteText(out, mod.mod_name);
        WriteText(out, mod.modinfo_name);
        WriteText(out, mod.version);
        WriteText(out, mod.version_compatible);
        out.Write(mod.all_clients_require_mod);
    }
    WriteText(out, tags);
    WriteText(out, data);
    WriteText(out, worldgen);
    WriteText(out, players);
    // Nothing in the stream says whether this text is present, so writer and reader must be given
    // the same withModsConfig.
    if (withModsConfig) WriteText(out, mods_config_data);
}

bool cServerListing::DeserializeWithMods(RakNet::BitStream& in, bool lenient, bool withModsConfig, bool* whole) {
    // Cleared first, so every early return reports an incomplete read, even one that answers true
    // because of lenient.
    if (whole) *whole = false;
    if (!Deserialize(in)) return false;
    uint16_t count = 0;
    if (!in.Read(nat) || !ReadText(in, desc) || !in.Read(count)) return lenient;
    // The old mods go only once the new count is known; a failure before this point keeps them. A
    // failure inside the loop drops the half-read mod and keeps those completed before it.
    mods_info.clear();
    for (uint16_t i = 0; i < count; ++i) {
        ServerModInfo mod;
        if (!ReadText(in, mod.mod_name) || !ReadText(in, mod.modinfo_name) || !ReadText(in, mod.version) ||
            !ReadText(in, mod.version_compatible) || !in.Read(mod.all_clients_require_mod))
            return lenient;
        mods_info.push_back(std::move(mod));
    }
    if (!ReadText(in, tags) || !ReadText(in, data) || !ReadText(in, worldgen) || !ReadText(in, players)) return lenient;
    if (withModsConfig && !ReadText(in, mods_config_data)) return lenient;
    if (whole) *whole = true;
    return true;
}
