// What a client's spawn and lobby-character requests carry: names as hashes, flags for the
// skins both sides know, and the stream cut back after its last field with a value.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "networklib/messages/playerrequests.h"
#include "support/bit_strings.h"
#include "transport/bitstream.h"
#include "util/hashedstring.h"

using testsupport::Bits;
using testsupport::Field;
using testsupport::Strip;

namespace {

std::string Hash(const char* name) { return Field(HashStringNoCase(name), 32); }

class PlayerRequests : public ::testing::Test {
protected:
    PlayerRequests() : L(luaL_newstate()) {
        luaL_openlibs(L);
        SetHashStringLookup(&mNames);
        for (const char* name : {"wanderer", "skin_a", "skin_b", "skin_d", "skin_e", "hat", "red"})
            HashedString().InitRegistered(name);
    }
    ~PlayerRequests() override {
        SetHashStringLookup(nullptr);
        lua_close(L);
    }

    // The request written from the Lua argument list; "nothing" when none is sent.
    template <class Writer>
    std::string Write(Writer writer, const std::string& arguments) {
        lua_settop(L, 0);
        EXPECT_EQ(luaL_dostring(L, ("return " + arguments).c_str()), 0) << arguments;
        RakNet::BitStream out;
        if (!writer(L, out)) return "nothing";
        return Bits(out);
    }
    std::string Spawn(const std::string& arguments) { return Write(&WriteSpawnRequest, arguments); }
    std::string Lobby(const std::string& arguments) {
        return Write([](lua_State* L, RakNet::BitStream& out) { return WriteLobbyCharacterRequest(L, out), true; },
                     arguments);
    }

    HashStringLookup mNames;
    lua_State* L;
};

TEST_F(PlayerRequests, ASpawnRequestCarriesWhatItHasAndCutsTheRest) {
    // Unknown skins and no tables: the character alone.
    EXPECT_EQ(Spawn("'wanderer', 'nope', 'nada'"), Hash("wanderer"));
    EXPECT_EQ(Spawn("'wanderer', 'skin_a', 'skin_b', 'unknown', 'skin_d', 'skin_e'"),
              Strip(Hash("wanderer") + "0 1" + Hash("skin_a") + "1" + Hash("skin_b") + "0 1" + Hash("skin_d") + "1" +
                    Hash("skin_e")));
    EXPECT_EQ(Spawn("'wanderer', nil, nil, nil, nil, nil, {hat = 'red'}, {7}"),
              Strip(Hash("wanderer") + "1" + Field(7, 32) + "00000" + Field(1, 32) + Hash("hat") + Hash("red")));
    // A skill selection alone ends the stream after it.
    EXPECT_EQ(Spawn("'wanderer', nil, nil, nil, nil, nil, {}, {-1}"),
              Strip(Hash("wanderer") + "1" + Field(0xFFFFFFFFu, 32)));
    EXPECT_EQ(Spawn("'stranger'"), "nothing");
    EXPECT_EQ(Spawn("''"), "nothing");
}

TEST_F(PlayerRequests, ALobbyRequestSendsEvenAnUnknownCharacter) {
    EXPECT_EQ(Lobby("'stranger'"), Hash("stranger"));
    EXPECT_EQ(Lobby("'wanderer', nil, 'skin_b'"), Strip(Hash("wanderer") + "0 1" + Hash("skin_b")));
}

TEST_F(PlayerRequests, ANameMapOfOtherThanNamesIsAScriptError) {
    lua_pushcfunction(L, [](lua_State* L) {
        RakNet::BitStream out;
        WriteSpawnRequest(L, out);
        return 0;
    });
    lua_pushstring(L, "wanderer");
    for (int i = 0; i < 5; ++i) lua_pushnil(L);
    luaL_dostring(L, "return {[1] = 'red'}");
    ASSERT_NE(lua_pcall(L, 7, 0, 0), 0);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("names to names expected"), std::string::npos);
}

}  // namespace
