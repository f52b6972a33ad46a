/*
 * Copies, compares, ranks and normalises listing records. Assign and equality share one rule: the
 * secondaries stand apart, neither carried over nor compared. The rank serves operator<, and both
 * normalisers run the same lookup over different tables.
 */
#include "networklib/listings/serverlisting.h"

#include <tuple>

#include "util/stringutil.h"

namespace {
// Every field but the secondaries, for equality.
auto Fields(const cServerListing& l) {
    // Holds references, so it must not outlive the listing. A member missing here can differ
    // without the listings comparing unequal.
    return std::tie(l.name, l.ip, l.row, l.region, l.session, l.host, l.desc, l.tags, l.mode, l.data, l.worldgen,
                    l.players, l.season, l.intent, l.mods_info, l.port, l.maxconnections, l.connected, l.ping, l.v,
                    l.platform, l.steamroom, l.steamid, l.steamclanid, l.tick, l.dedicated, l.clienthosted, l.pvp,
                    l.password, l.mods, l.fo, l.ownernetid, l.guid, l.nat, l.offline, l.clanonly, l.lanonly,
                    l.allownewplayers, l.secondary_shard, l.serverpaused, l.orvuofficial, l.mods_config_data,
                    l.clientmodsoff, l.has_details, l.is_friend, l.friend_playing, l.mods_failed_deserialization,
                    l.found_on_lan, l.internet_ip, l.internet_port);
}
}  // namespace

void cServerListing::Assign(const cServerListing& other) {
    if (this == &other) return;
    // The whole-record assignment would overwrite the map, so it is set aside and put back.
    std::map<std::string, SecondaryShardAddress> kept = std::move(secondaries);
    *this = other;
    secondaries = std::move(kept);
}

bool cServerListing::operator==(const cServerListing& other) const { return Fields(*this) == Fields(other); }

int32_t cServerListing::SortKey() const {
    // With 6 slots and 4 players the key is 2. A full server, or one closed to new players, gets
    // 7, behind every open server of that size.
    if (allownewplayers && connected != maxconnections)
        return static_cast<int32_t>(maxconnections) - static_cast<int32_t>(connected);
    return static_cast<int32_t>(maxconnections) + 1;
}

template <size_t N>
void cServerListing::NormaliseEnumString(std::string& text, const std::array<const char*, N>& table) {
    // Only the lower-cased copy is compared, so "Survival" becomes "survival" while an unlisted
    // "MyMode" keeps its capitals.
    const std::string lower = ToLower(text);
    for (const char* entry : table) {
        if (lower == entry) {
            text = entry;
            return;
        }
    }
}

void cServerListing::NormaliseGameMode(std::string& text) { NormaliseEnumString(text, kGameModes); }
void cServerListing::NormalisePlaystyle(std::string& text) { NormaliseEnumString(text, kPlaystyles); }
