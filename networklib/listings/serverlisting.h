#pragma once
// One game server as the server browser lists it and as a hosted server describes itself: names
// and texts, counts, flags, identities, mods and, for a cluster's master, the addresses of its
// other worlds. This file holds the record with its two bit-stream forms, its lobby JSON forms
// (the members a hosted server registers, written whole or as the difference to an earlier
// listing, and the lobby's own form read from listing files and row reads), equality, the order
// of the ping queue and the normalisers of the enumerated texts.
//
// The compact bit form is what a host keeps as its offline ping response and a client reads from
// every pong; the handshake form (the compact form, then the description, the mods and the bulky
// texts) is what a host sends to every joining client.
//
// Compact form, in order: maxconnections, connected (16 bits each); dedicated, clienthosted, pvp,
// mods, clientmodsoff, password (1 bit each); tick (32); a 0 bit and steamroom (64); steamid
// (NetID form); fo (1 bit) and, only when set, ownernetid; host, v (32), platform (32), session;
// mode, season and intent as enumerated texts; offline, clanonly (bits); steamclanid; lanonly,
// secondary_shard, serverpaused (bits); row; allownewplayers (bit); region; padding to a byte;
// name, cut so that the stream never passes kMaxCompactBytes bytes.
// An enumerated text equal to an entry of its table is a 1 bit and the entry's index in 4 bits,
// any other text a 0 bit and the text. Strings are RakStrings (transport/rakstring.h).
#include <jansson.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "transport/netid.h"
#include "transport/raknettypes.h"

namespace RakNet {
class BitStream;
}

struct ServerModInfo {
    std::string mod_name;
    std::string modinfo_name;
    std::string version;
    std::string version_compatible;
    bool all_clients_require_mod = false;

    bool operator==(const ServerModInfo&) const = default;
};

// Another world of the master's cluster (JSON "__addr", "id", "steamid", "port").
struct SecondaryShardAddress {
    std::string address;
    std::string id;  // the shard id in decimal, equal to the map key in the own listing
    std::string steamid;
    int32_t port = 0;

    bool operator==(const SecondaryShardAddress&) const = default;
};

class cServerListing {
public:
    // The enumerated texts; a text's position is its index in the compact form.
    static constexpr std::array<const char*, 3> kGameModes{"survival", "emberpit", "mirefeast"};
    static constexpr std::array<const char*, 5> kSeasons{"", "autumn", "winter", "spring", "summer"};
    static constexpr std::array<const char*, 6> kPlaystyles{"survival",   "relaxed",   "endless",
                                                            "wilderness", "lightsout", ""};
    // The compact form fits the transport's offline ping response.
    static constexpr uint32_t kMaxCompactBytes = 401;

    std::string name;
    std::string ip;
    std::string row;
    std::string region;  // the lobby region that listed the server; "US" in the own listing
    std::string session;
    std::string host;  // user id of the hosting account
    std::string desc;
    std::string tags;
    std::string mode;
    std::string data;
    std::string worldgen;
    std::string players;
    std::string season;
    std::string intent;
    std::vector<ServerModInfo> mods_info;
    std::map<std::string, SecondaryShardAddress> secondaries;
    uint16_t port = 0;
    uint16_t maxconnections = 0;
    uint16_t connected = 0;
    int32_t ping = -1;
    int32_t v = -1;
    uint32_t platform = 0;
    uint64_t steamroom = 0;
    NetID steamid;
    NetID steamclanid;
    int32_t tick = 15;
    bool dedicated = false;
    bool clienthosted = true;
    bool pvp = false;
    bool password = false;
    bool mods = false;
    bool fo = false;
    NetID ownernetid;
    RakNet::RakNetGUID guid;
    uint16_t nat = 5;
    bool offline = false;
    bool clanonly = false;
    bool lanonly = false;
    bool allownewplayers = true;
    bool secondary_shard = false;
    bool serverpaused = false;
    bool orvuofficial = false;
    std::string mods_config_data;
    bool clientmodsoff = false;
    bool has_details = false;
    bool is_friend = false;  // the host (or owner) is the player or a friend
    bool friend_playing = false;
    bool mods_failed_deserialization = false;
    bool found_on_lan = false;
    std::string internet_ip;  // the internet address of a LAN listing, from its lobby row
    uint16_t internet_port = 0;

    // Copies every field but the secondaries, which keep what they held.
    void Assign(const cServerListing& other);

    // Appends the compact form to the stream (after whatever the stream already holds, which
    // counts towards the name's cut).
    void SerializeForOfflinePing(RakNet::BitStream& out) const;
    // Reads the compact form; false at the first field that cannot be read (the fields read
    // until then keep their new values).
    bool Deserialize(RakNet::BitStream& in);
    // The compact form, then the handshake's part; the mods configuration only when asked for.
    void SerializeForHandshake(RakNet::BitStream& out, bool withModsConfig) const;
    // The handshake form. A failure inside the compact form is false; a failure after it
    // answers lenient, the listing keeping what was read. whole (when given): every part was read,
    // so what follows in the stream starts where the form ends.
    bool DeserializeWithMods(RakNet::BitStream& in, bool lenient, bool withModsConfig, bool* whole = nullptr);

    // Adds the lobby members to the object: all of them without a previous listing, else only
    // those whose values differ from it.
    void WriteJson(json_t* object, const cServerListing* previous) const;
    // Fills the listing from a lobby listing object; members of the wrong type are skipped,
    // read as 0 or as false. Always true.
    bool ReadLobbyJson(json_t* object);

    // Every field but the secondaries.
    bool operator==(const cServerListing& other) const;
    // The listing with the fewest free slots (for new players) first.
    bool operator<(const cServerListing& other) const { return SortKey() < other.SortKey(); }

    // Lower-cases the text and takes the table's entry when one equals it; any other text is
    // left exactly as it was.
    static void NormaliseGameMode(std::string& text);
    static void NormalisePlaystyle(std::string& text);

private:
    // The enumerated-text form of the file comment.
    template <size_t N>
    static void WriteEnumString(RakNet::BitStream& out, const std::string& text,
                                const std::array<const char*, N>& table);
    template <size_t N>
    static bool ReadEnumString(RakNet::BitStream& in, std::string& text, const std::array<const char*, N>& table);
    int32_t SortKey() const;
    template <size_t N>
    static void NormaliseEnumString(std::string& text, const std::array<const char*, N>& table);
};
