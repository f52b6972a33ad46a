// The lobby JSON forms of a server listing.
#include <string>

#include "networklib/listings/serverlisting.h"
#include "systemlib/appversion.h"
#include "systemlib/jsontext.h"
#include "util/stringutil.h"

namespace {

// Flattens the mods into one array of five consecutive values each, so two mods give ten elements.
// ReadLobbyJson takes the list apart by the same positions; a value added or moved here must
// change there too, along with its divisor. The _new calls hand each value's reference to the
// array.
json_t* ModsJson(const std::vector<ServerModInfo>& mods) {
    json_t* array = json_array();
    for (const ServerModInfo& mod : mods) {
        json_array_append_new(array, NewJsonString(mod.mod_name));
        json_array_append_new(array, NewJsonString(mod.modinfo_name));
        json_array_append_new(array, NewJsonString(mod.version));
        json_array_append_new(array, NewJsonString(mod.version_compatible));
        json_array_append_new(array, json_boolean(mod.all_clients_require_mod));
    }
    return array;
}

// An object keyed by the map's key, one entry per shard. ReadLobbyJson drops an entry unless all
// four members are there with these types: three strings and an integer port.
json_t* SecondariesJson(const std::map<std::string, SecondaryShardAddress>& secondaries) {
    json_t* object = json_object();
    for (const auto& [key, shard] : secondaries) {
        json_t* entry = json_object();
        json_object_set_new(entry, "__addr", NewJsonString(shard.address));
        json_object_set_new(entry, "id", NewJsonString(shard.id));
        json_object_set_new(entry, "steamid", NewJsonString(shard.steamid));
        json_object_set_new(entry, "port", json_integer(shard.port));
        // The object takes over the entry's reference, so it is not released here. The key gets
        // the UTF-8 repair itself because jansson refuses keys that are not valid UTF-8.
        json_object_set_new(object, ToValidUtf8(key).c_str(), entry);
    }
    return object;
}

// A missing or non-string value gives an empty string, so callers can pass what a lookup returned,
// null included.
std::string TextOf(json_t* value) { return json_is_string(value) ? json_string_value(value) : std::string(); }

// Leaves the field as it was when the key is missing or holds another type. The explicit length
// keeps any NUL inside the text.
void ReadText(json_t* object, const char* key, std::string& field) {
    json_t* value = json_object_get(object, key);
    if (json_is_string(value)) field.assign(json_string_value(value), json_string_length(value));
}

// A missing key keeps the field, but a present value that is not a JSON integer sets it to 0: both
// "15" as text and 15.0 give 0.
template <typename T>
void ReadInteger(json_t* object, const char* key, T& field) {
    json_t* value = json_object_get(object, key);
    if (value) field = static_cast<T>(json_is_integer(value) ? json_integer_value(value) : 0);
}

// A missing key keeps the field; anything present other than JSON true clears it, the number 1
// included.
void ReadFlag(json_t* object, const char* key, bool& field) {
    json_t* value = json_object_get(object, key);
    if (value) field = json_is_true(value);
}

void ReadIdentity(json_t* value, NetID& field) {
    if (json_is_string(value)) field.FromString(json_string_value(value), json_string_length(value));
}

}  // namespace

// Without a previous listing every field is written, save for the owner and clan conditions below.
// With one, only the fields that differ are: if just connected went from 3 to 4, the object gains
// "connected": 4 alone. Lists and maps are compared and sent whole, never by element. The caller
// keeps the object; the values added belong to it.
void cServerListing::WriteJson(json_t* object, const cServerListing* previous) const {
    const cServerListing* p = previous;
    auto set = [object](const char* key, json_t* value) { json_object_set_new(object, key, value); };
    auto text = [&](const char* key, std::string cServerListing::*field) {
        if (!p || this->*field != p->*field) set(key, NewJsonString(this->*field));
    };
    auto integer = [&](const char* key, auto cServerListing::*field) {
        if (!p || this->*field != p->*field) set(key, json_integer(static_cast<json_int_t>(this->*field)));
    };
    auto flag = [&](const char* key, bool cServerListing::*field) {
        if (!p || this->*field != p->*field) set(key, json_boolean(this->*field));
    };

    text("name", &cServerListing::name);
    text("desc", &cServerListing::desc);
    if (!p || mods_info != p->mods_info) set("mods_info", ModsJson(mods_info));
    if (!p || guid != p->guid) set("guid", json_string(guid.ToString().c_str()));
    text("host", &cServerListing::host);
    text("session", &cServerListing::session);
    text("tags", &cServerListing::tags);
    text("mode", &cServerListing::mode);
    text("data", &cServerListing::data);
    text("intent", &cServerListing::intent);
    text("worldgen", &cServerListing::worldgen);
    text("players", &cServerListing::players);
    text("season", &cServerListing::season);
    integer("port", &cServerListing::port);
    integer("connected", &cServerListing::connected);
    // Sent as decimal text, since a JSON integer is signed here and would not hold the upper half
    // of an unsigned 64-bit number. The reader accepts only the text form.
    if (!p || steamroom != p->steamroom) set("steamroom", json_string(std::to_string(steamroom).c_str()));
    // The kind of the id chooses the key, and the reader looks for "steamid" first, then "psnid".
    if (!p || steamid != p->steamid)
        set(steamid.GetKind() == NetID::PSN ? "psnid" : "steamid", NewJsonString(steamid.ToString()));
    integer("nat", &cServerListing::nat);
    integer("tick", &cServerListing::tick);
    integer("v", &cServerListing::v);
    integer("platform", &cServerListing::platform);
    integer("maxconnections", &cServerListing::maxconnections);
    flag("dedicated", &cServerListing::dedicated);
    flag("clienthosted", &cServerListing::clienthosted);
    flag("pvp", &cServerListing::pvp);
    flag("mods", &cServerListing::mods);
    flag("clientmodsoff", &cServerListing::clientmodsoff);
    flag("password", &cServerListing::password);
    flag("fo", &cServerListing::fo);
    // A full write leaves out an empty owner, while an update writes any change, so an owner that
    // became empty is still sent.
    if (p ? ownernetid != p->ownernetid : !ownernetid.IsEmpty())
        set("ownernetid", NewJsonString(ownernetid.ToString()));
    flag("clanonly", &cServerListing::clanonly);
    // Only an id of the STEAM kind is written, in full writes and updates alike.
    if (steamclanid.GetKind() == NetID::STEAM && (!p || steamclanid != p->steamclanid))
        set("steamclanid", NewJsonString(steamclanid.ToString()));
    flag("lanonly", &cServerListing::lanonly);
    flag("allownewplayers", &cServerListing::allownewplayers);
    flag("serverpaused", &cServerListing::serverpaused);
    if (!p || secondaries != p->secondaries) set("secondaries", SecondariesJson(secondaries));
}

// Reads over the listing's present values: scalar fields missing from the object stay as they are,
// while the secondaries and mods are rebuilt from nothing. Wrongly typed members do not fail the
// read; the result is always true. The address, the row id and "orvuofficial" are read here but
// never written by WriteJson.
bool cServerListing::ReadLobbyJson(json_t* object) {
    ReadText(object, "__addr", ip);
    ReadText(object, "__rowId", row);
    ReadText(object, "session", session);
    ReadText(object, "host", host);
    ReadText(object, "desc", desc);
    ReadText(object, "tags", tags);
    ReadText(object, "mode", mode);
    ReadText(object, "data", data);
    ReadText(object, "intent", intent);
    ReadText(object, "worldgen", worldgen);
    ReadText(object, "players", players);
    ReadText(object, "season", season);
    ReadText(object, "name", name);

    ReadInteger(object, "maxconnections", maxconnections);
    ReadInteger(object, "connected", connected);
    ReadInteger(object, "port", port);
    ReadInteger(object, "tick", tick);
    // Has to be read before the mod list, which is accepted or refused by this value.
    ReadInteger(object, "v", v);
    ReadInteger(object, "platform", platform);
    ReadInteger(object, "nat", nat);

    json_t* room = json_object_get(object, "steamroom");
    if (json_is_string(room)) steamroom = StringToUInt64(json_string_value(room));
    ReadIdentity(json_object_get(object, "steamclanid"), steamclanid);
    json_t* server = json_object_get(object, "steamid");
    // "psnid" counts only when "steamid" is absent altogether; a "steamid" of the wrong type
    // leaves the id unchanged.
    ReadIdentity(server ? server : json_object_get(object, "psnid"), steamid);
    ReadIdentity(json_object_get(object, "ownernetid"), ownernetid);
    json_t* peer = json_object_get(object, "guid");
    if (json_is_string(peer)) guid.FromString(json_string_value(peer));

    ReadFlag(object, "dedicated", dedicated);
    ReadFlag(object, "clienthosted", clienthosted);
    ReadFlag(object, "pvp", pvp);
    ReadFlag(object, "orvuofficial", orvuofficial);
    ReadFlag(object, "mods", mods);
    ReadFlag(object, "clientmodsoff", clientmodsoff);
    ReadFlag(object, "password", password);
    ReadFlag(object, "fo", fo);
    ReadFlag(object, "clanonly", clanonly);
    ReadFlag(object, "lanonly", lanonly);
    ReadFlag(object, "allownewplayers", allownewplayers);
    ReadFlag(object, "serverpaused", serverpaused);

    secondaries.clear();
    const char* key;
    json_t* value;
    // Without a "secondaries" object the loop does not run and the map stays empty.
    json_object_foreach(json_object_get(object, "secondaries"), key, value) {
        json_t* address = json_object_get(value, "__addr");
        json_t* id = json_object_get(value, "id");
        json_t* shardId = json_object_get(value, "steamid");
        json_t* shardPort = json_object_get(value, "port");
        // An entry is taken whole or not at all: a port given as text drops that shard, and the
        // others are still read.
        if (!json_is_string(address) || !json_is_string(id) || !json_is_string(shardId) || !json_is_integer(shardPort))
            continue;
        secondaries[key] = {TextOf(address), TextOf(id), TextOf(shardId),
                            static_cast<int32_t>(json_integer_value(shardPort))};
    }

    mods_info.clear();
    json_t* modList = json_object_get(object, "mods_info");
    const int program = AppVersion::GetVersionNumber();
    // The list is parsed only when the listing's version equals the program's, or when the
    // program's version is -1, which accepts any. Otherwise, or with no list at all, mods_info
    // stays empty and the failure flag is set: with program version 500, a listing of version 499
    // is flagged.
    if (modList && (v == program || program == -1)) {
        // Whole groups only: 12 elements give 2 mods and the last two are ignored. A value that is
        // not an array has size 0 and gives none.
        const size_t groups = json_array_size(modList) / 5;
        for (size_t group = 0; group < groups; ++group) {
            ServerModInfo mod;
            mod.mod_name = TextOf(json_array_get(modList, group * 5));
            mod.modinfo_name = TextOf(json_array_get(modList, group * 5 + 1));
            mod.version = TextOf(json_array_get(modList, group * 5 + 2));
            mod.version_compatible = TextOf(json_array_get(modList, group * 5 + 3));
            mod.all_clients_require_mod = json_is_true(json_array_get(modList, group * 5 + 4));
            mods_info.push_back(std::move(mod));
        }
    } else {
        mods_failed_deserialization = true;
    }
    return true;
}
