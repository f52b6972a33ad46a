// The simulation's named script calls: small operations through which the engine hands typed
// values to one script function each. Every call is guarded; a failing one falls back to the
// stated default.
#include <cstring>
#include <initializer_list>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "util/hashedstring.h"

namespace {
// Null becomes nil but still fills one stack slot, so the arguments pushed after it keep their
// positions and the caller's argument count stays fixed.
void PushOptionalString(lua_State* L, const char* text) {
    if (text)
        lua_pushstring(L, text);
    else
        lua_pushnil(L);
}
// Calls the global function with the texts as arguments; its string or number answer, else empty.
std::string CallTextFunction(Simulation& simulation, const char* name, std::initializer_list<const std::string*> args) {
    lua_State* L = simulation.GetLuaState();
    if (!L) return std::string();
    // The function has to go on the stack before its arguments. When the global is nil it is
    // popped again, so the early return leaves the stack as it was found.
    LuaGetGlobalRaw(L, name);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return std::string();
    }
    // Passing the length explicitly keeps any zero bytes inside a text; the callee gets exactly
    // the size() bytes of each argument, in list order.
    for (const std::string* arg : args) lua_pushlstring(L, arg->data(), arg->size());
    // Only the success path pops a result; a failed call is treated as having left none, so adding
    // a pop here would unbalance the stack.
    if (!simulation.CallLua(static_cast<int>(args.size()), 1)) return std::string();
    std::string answer;
    // Numbers count as text here: an answer of 12 comes back as "12". Any other type, such as a
    // table or a boolean, leaves the answer empty.
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        size_t length = 0;
        // The pointer refers to memory owned by Lua and is only good while the value stays on the
        // stack, so the text is copied into the answer before the pop. For a number, lua_tolstring
        // turns the stack slot itself into a string, which does no harm because the slot is then
        // dropped.
        const char* text = lua_tolstring(L, -1, &length);
        answer.assign(text, length);
    }
    lua_pop(L, 1);
    return answer;
}

}  // namespace

std::string Simulation::GetGameModeString(const std::string& mode) {
    return CallTextFunction(*this, "GetGameModeString", {&mode});
}

std::string Simulation::GetModVersion(const std::string& modFolder, const std::string& key) {
    return CallTextFunction(*this, "GetModVersion", {&modFolder, &key});
}

// Leaves exactly one new value on the stack, an array of red, green, blue and alpha at indices 1
// to 4. Callers therefore count the colour as a single argument.
void Simulation::PushColourTable(lua_State* L, PackedColour colour) {
    const uint8_t channels[4] = {colour.r, colour.g, colour.b, colour.a};
    lua_createtable(L, 4, 0);
    for (int i = 0; i < 4; ++i) {
        // Bytes are scaled to the range 0 to 1: 255 gives 1.0, 51 gives 0.2 and 0 gives 0.
        lua_pushnumber(L, static_cast<float>(channels[i]) / 255.0f);
        // The channel is on top and the table just below it, hence -2. The call pops the channel,
        // so the table is on top again for the next round.
        lua_rawseti(L, -2, i + 1);
    }
}

// The script function gets the GUID first, then the event name, then nil in the third slot. The
// result is false both when the function can't be pushed and when the call fails.
bool Simulation::PushEntityEvent(const char* eventName, uint32_t guid) {
    if (!PushLuaRef(REF_PUSH_ENTITY_EVENT)) return false;
    lua_pushnumber(mLuaState, guid);
    lua_pushstring(mLuaState, eventName);
    lua_pushnil(mLuaState);
    return CallLua(3, 0);
}

void Simulation::RemoveEntity(uint32_t guid) {
    if (!PushLuaRef(REF_REMOVE_ENTITY)) return;
    lua_pushnumber(mLuaState, guid);
    CallLua(1, 0);
}

void Simulation::OnRemoveEntity(uint32_t guid) {
    // The scripts let go of the entity's handles now: the collector has work again.
    mScriptsDroppedEntities = true;
    // The flag above is set before this lookup, so it holds even if the scripts define no such
    // function.
    if (!PushGlobal("OnRemoveEntity")) return;
    lua_pushnumber(mLuaState, guid);
    CallLua(1, 0);
}

// The handler receives a flat list of twelve numbers, not tables: two GUIDs, three vectors of
// three components each (2 + 9 = 11), and the lifetime last. The count given to CallLua must
// change with any argument added here.
bool Simulation::OnPhysicsCollision(uint32_t guidA, uint32_t guidB, const Vector3& positionOnA,
                                    const Vector3& positionOnB, const Vector3& normalOnB, float lifetime) {
    if (!PushLuaRef(REF_ON_PHYSICS_COLLISION)) return false;
    lua_State* L = mLuaState;
    lua_pushnumber(L, guidA);
    lua_pushnumber(L, guidB);
    for (const Vector3* v : {&positionOnA, &positionOnB, &normalOnB}) {
        lua_pushnumber(L, v->x);
        lua_pushnumber(L, v->y);
        lua_pushnumber(L, v->z);
    }
    lua_pushnumber(L, lifetime);
    return CallLua(12, 0);
}

// Calls the same script handler as OnPhysicsCollision but with the two GUIDs only; a Lua function
// sees nil for its remaining parameters.
void Simulation::OnPhysicsCollisionGUIDs(uint32_t guidA, uint32_t guidB) {
    if (!PushLuaRef(REF_ON_PHYSICS_COLLISION)) return;
    lua_pushnumber(mLuaState, guidA);
    lua_pushnumber(mLuaState, guidB);
    CallLua(2, 0);
}

Entity* Simulation::SpawnPrefabFromSim(const char* prefabName) {
    if (!PushGlobal("SpawnPrefabFromSim")) return nullptr;
    lua_pushstring(mLuaState, prefabName);
    if (!CallLua(1, 1)) return nullptr;
    // The type is tested strictly, so a numeric string such as "12" is not accepted as a GUID,
    // although lua_tonumber would convert it.
    bool isNumber = lua_type(mLuaState, -1) == LUA_TNUMBER;
    auto guid = isNumber ? ToBits32(lua_tonumber(mLuaState, -1)) : 0u;
    lua_pop(mLuaState, 1);
    Entity* entity = isNumber ? mEntityManager->GetEntityByGUID(guid) : nullptr;
    // Runs only after the script call has returned and the GUID has been resolved to an entity, so
    // callers receive an entity for which this step has already been made.
    if (entity) entity->CallPrefabConstructionComplete();
    return entity;
}

Entity* Simulation::SpawnPrefab(const char* prefabName) {
    Entity* entity = SpawnPrefabFromSim(prefabName);
    // A server also hands a networked entity's replica to replication.
    NetworkService& net = GetNetworkService();
    // The null test must come first, since a failed spawn reaches this line with no entity.
    if (entity && entity->HasNetworkComponent() && net.IsServer()) net.ReferenceReplica(entity);
    return entity;
}

void Simulation::LoadMapFile(const char* path) {
    if (!PushGlobal("LoadMapFile")) return;
    lua_pushstring(mLuaState, path);
    CallLua(1, 0);
}

void Simulation::ProcessJsonMessage(const char* text) {
    if (!PushGlobal("ProcessJsonMessage")) return;
    lua_pushstring(mLuaState, text);
    CallLua(1, 0);
}

void Simulation::CallNamedLuaFunction(const char* name, const char* text, const char* secondText) {
    if (!PushGlobal(name)) return;
    lua_pushstring(mLuaState, text);
    int nargs = 1;
    // The second text is left out rather than sent as nil, so the function is called with either
    // one or two arguments.
    if (secondText) {
        lua_pushstring(mLuaState, secondText);
        ++nargs;
    }
    CallLua(nargs, 0);
}

void Simulation::CallLuaStringFunction(const char* name, const char* text, const PackedColour* colour) {
    if (!PushGlobal(name)) return;
    lua_pushstring(mLuaState, text);
    int nargs = 1;
    if (colour) {
        PushColourTable(mLuaState, *colour);
        ++nargs;
    }
    CallLua(nargs, 0);
}

void Simulation::NetworkingSlashCmd(uint32_t senderGUID, const char* userId, const char* command) {
    if (!PushGlobal("Networking_SlashCmd")) return;
    lua_pushnumber(mLuaState, senderGUID);
    lua_pushstring(mLuaState, userId);
    lua_pushstring(mLuaState, command);
    CallLua(3, 0);
}

void Simulation::NetworkingAnnouncement(const char* message, const PackedColour* colour, const char* kind) {
    if (!PushGlobal("Networking_Announcement")) return;
    lua_pushstring(mLuaState, message);
    // A missing colour is sent as nil so that the kind stays the third argument.
    if (colour)
        PushColourTable(mLuaState, *colour);
    else
        lua_pushnil(mLuaState);
    lua_pushstring(mLuaState, kind);
    CallLua(3, 0);
}

void Simulation::NetworkingSkinAnnouncement(const char* userName, PackedColour colour, const char* skin) {
    if (!PushGlobal("Networking_SkinAnnouncement")) return;
    lua_pushstring(mLuaState, userName);
    PushColourTable(mLuaState, colour);
    lua_pushstring(mLuaState, skin);
    CallLua(3, 0);
}

// The rolls are passed to the script as an array in their original order, so {4, 17} arrives as
// t[1] = 4 and t[2] = 17. The caller's vector is used up by the call and comes back empty.
void Simulation::NetworkingRollAnnouncement(const char* userId, const char* playerName, const char* prefabName,
                                            PackedColour colour, std::vector<uint16_t>& rolls, uint16_t maximum) {
    if (PushGlobal("Networking_RollAnnouncement")) {
        lua_State* L = mLuaState;
        lua_pushstring(L, userId);
        lua_pushstring(L, playerName);
        lua_pushstring(L, prefabName);
        PushColourTable(L, colour);
        lua_createtable(L, static_cast<int>(rolls.size()), 0);
        for (size_t i = 0; i < rolls.size(); ++i) {
            lua_pushnumber(L, rolls[i]);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        lua_pushnumber(L, maximum);
        CallLua(6, 0);
    }
    // This stands outside the block above, so the vector is emptied even when the script function
    // is missing or its call fails. clear() alone would keep the capacity; shrink_to_fit asks for
    // it to be released.
    rolls.clear();
    rolls.shrink_to_fit();
}

std::string Simulation::NetworkingVoteAnnouncement(uint32_t kind, const char* text, bool flag) {
    if (!PushGlobal("Networking_VoteAnnouncement")) return std::string();
    lua_pushnumber(mLuaState, kind);
    lua_pushstring(mLuaState, text);
    lua_pushboolean(mLuaState, flag);
    if (!CallLua(3, 1)) return std::string();
    // Only a real string is accepted. A number gives an empty result here, unlike in
    // CallTextFunction.
    std::string result = lua_type(mLuaState, -1) == LUA_TSTRING ? LuaValueText(mLuaState, -1) : std::string();
    lua_pop(mLuaState, 1);
    return result;
}

void Simulation::NetworkingSay(uint32_t senderGUID, const char* userId, const char* playerName, const char* prefabName,
                               PackedColour colour, const std::vector<std::string>& vanityItems, const char* text,
                               bool whisper, bool emote) {
    if (!PushGlobal("Networking_Say")) return;
    lua_State* L = mLuaState;
    lua_pushnumber(L, senderGUID);
    lua_pushstring(L, userId);
    lua_pushstring(L, playerName);
    lua_pushstring(L, prefabName);
    // The text is the one argument here with an explicit nil path; colour, flags and vanity items
    // follow it, so its slot must be filled either way.
    PushOptionalString(L, text);
    PushColourTable(L, colour);
    lua_pushboolean(L, whisper);
    lua_pushboolean(L, emote);
    lua_createtable(L, static_cast<int>(vanityItems.size()), 0);
    for (size_t i = 0; i < vanityItems.size(); ++i) {
        lua_pushstring(L, vanityItems[i].c_str());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    CallLua(9, 0);
}

void Simulation::NetworkingTalk(uint32_t entityGUID, const char* text, float duration, int32_t number,
                                const char* secondText) {
    if (!PushGlobal("Networking_Talk")) return;
    lua_State* L = mLuaState;
    lua_pushnumber(L, entityGUID);
    lua_pushstring(L, text);
    // A duration of zero or less is passed as nil, which lets the script tell "none given" from a
    // real length while the number stays fourth.
    if (duration > 0.0f)
        lua_pushnumber(L, duration);
    else
        lua_pushnil(L);
    lua_pushnumber(L, number);
    lua_pushstring(L, secondText);
    CallLua(5, 0);
}

// ---------------------------------------------------------------------------------------------
// Mod queries. The functions come from the game's and the mods' scripts, so they run guarded
// like every other call: a failing one gives the default.

namespace {
// Pushes the global and reports whether it is a value worth calling (not nil).
bool PushExistingGlobal(lua_State* L, const char* name) {
    if (!L) return false;
    LuaGetGlobalRaw(L, name);
    // On true the value stays on the stack, ready for the arguments and CallLua; on false the
    // stack is unchanged. A caller that gets true must go on to make the call.
    if (!lua_isnil(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}
}  // namespace

bool Simulation::AreModsEnabled(bool server) {
    if (!PushExistingGlobal(mLuaState, server ? "AreServerModsEnabled" : "AreAnyModsEnabled")) return false;
    if (!CallLua(0, 1)) return false;
    // Lua truth applies: only nil and false count as false, so an answer of 0 or an empty string
    // reads as true.
    bool result = lua_toboolean(mLuaState, -1) != 0;
    lua_pop(mLuaState, 1);
    return result;
}

bool Simulation::AreClientModsDisabled() {
    // A missing function or a failed call yields false, meaning that client mods are not reported
    // as disabled.
    if (!PushExistingGlobal(mLuaState, "AreClientModsDisabled")) return false;
    if (!CallLua(0, 1)) return false;
    bool result = lua_toboolean(mLuaState, -1) != 0;
    lua_pop(mLuaState, 1);
    return result;
}

std::string Simulation::CallStringQuery(const char* global) {
    if (!PushExistingGlobal(mLuaState, global)) return std::string();
    if (!CallLua(0, 1)) return std::string();
    // The text is copied out before the pop, while the value is still on the stack.
    std::string result = LuaValueText(mLuaState, -1);
    lua_pop(mLuaState, 1);
    return result;
}

std::string Simulation::GetActiveFestivalEventServerName() {
    return CallStringQuery("GetActiveFestivalEventServerName");
}

std::string Simulation::GetEnabledServerModsConfigData() { return CallStringQuery("GetEnabledServerModsConfigData"); }

std::string Simulation::GetEnabledModNamesDetailed() {
    if (!PushExistingGlobal(mLuaState, "GetEnabledModNamesDetailed")) return std::string();
    if (!CallLua(0, 1)) return std::string();
    lua_State* L = mLuaState;
    std::string names;
    if (lua_istable(L, -1)) {
        // A nil key starts the traversal. Each lua_next then replaces the key with the next key
        // and its value, and at the end it pops the key and pushes nothing. The order of the
        // entries is not specified.
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            int type = lua_type(L, -1);
            if (type == LUA_TSTRING || type == LUA_TNUMBER) {
                names += LuaValueText(L, -1);
                // Each name ends with a newline, the last one included: two names a and b give
                // "a\nb\n". An answer that isn't a table gives an empty string.
                names += '\n';
            }
            // Drops the value only; the key must remain on top for the next lua_next.
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return names;
}

std::vector<ModInfoRecord> Simulation::GetEnabledModsModInfoDetails() {
    std::vector<ModInfoRecord> mods;
    // The server variant of the check gates the query, so with mods off the details function is
    // not called and the list is empty.
    if (!AreModsEnabled(true)) return mods;
    if (!PushExistingGlobal(mLuaState, "GetEnabledModsModInfoDetails")) return mods;
    if (!CallLua(0, 1)) return mods;
    lua_State* L = mLuaState;
    if (lua_istable(L, -1)) {
        // Expects the mod's table on top of the stack and leaves it there, so the reads can follow
        // one another. A field that is absent or not a string gives empty text; a version written
        // as the number 2 would too.
        auto readText = [L](const char* field) {
            lua_getfield(L, -1, field);
            std::string text = lua_type(L, -1) == LUA_TSTRING ? LuaValueText(L, -1) : std::string();
            lua_pop(L, 1);
            return text;
        };
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            // Entries that are not tables are skipped without ending the loop.
            if (lua_istable(L, -1)) {
                ModInfoRecord mod;
                mod.name = readText("name");
                mod.infoName = readText("info_name");
                mod.version = readText("version");
                mod.versionCompatible = readText("version_compatible");
                lua_getfield(L, -1, "all_clients_require_mod");
                // Only a real true sets the flag; values that Lua would merely treat as true, such
                // as 1, leave it false.
                mod.allClientsRequireMod = lua_isboolean(L, -1) && lua_toboolean(L, -1);
                lua_pop(L, 1);
                mods.push_back(std::move(mod));
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return mods;
}

void Simulation::RegisterModNamespaces() {
    if (!mLuaState) return;
    lua_State* L = mLuaState;
    // Pairs each global table with the word used for it in the log lines. Supporting a further
    // table only takes another row.
    static const struct {
        const char* global;
        const char* label;
    } kNamespaces[] = {{"MOD_RPC", "Server"}, {"CLIENT_MOD_RPC", "Client"}, {"SHARD_MOD_RPC", "Shard"}};
    for (const auto& ns : kNamespaces) {
        LuaGetGlobalRaw(L, ns.global);
        if (lua_istable(L, -1)) {
            lua_pushnil(L);
            while (lua_next(L, -2) != 0) {
                // The namespace names are the keys of the table, at -2; the values at -1 are not
                // read.
                std::string key = LuaValueText(L, -2);
                HashedString name;
                name.InitRegistered(key.c_str());
                const char* text = name.GetString();
                // A name counts as registered only if the key is not empty, its hash is not zero
                // and the string looked up for it is not the unknown marker. Failure is only
                // logged, and the loop goes on with the next key.
                if (!key.empty() && name.GetHash() != 0 && std::strcmp(text, kHashTextUnknown) != 0)
                    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Registering %s mod namespace \"%s\"", ns.label, text);
                else
                    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to register %s mod namespace \"%s\"", ns.label,
                        key.c_str());
                lua_pop(L, 1);
            }
        }
        // Pops the global whatever its type, so a nil or non-table value is cleared as well and
        // each round starts with the same stack height.
        lua_pop(L, 1);
    }
}
