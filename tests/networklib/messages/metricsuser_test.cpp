// The metrics identity: its wire form and what it takes from and gives to the scripts.
#include "networklib/messages/metricsuser.h"

#include <gtest/gtest.h>

#include <lua.hpp>
#include <vector>

#include "transport/bitstream.h"

namespace {

TEST(MetricsUser, WireFormIsTwoBigEndianWordsAndAShortStreamFails) {
    MetricsUser metrics;
    metrics.mInstallId = 7;
    RakNet::BitStream out;
    metrics.Serialize(out);
    const std::vector<unsigned char> bytes(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
    // A new object's play instance is -1, hence the four 0xFF bytes ahead of the install id.
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x07}));

    const unsigned char four[] = {0x00, 0x00, 0x00, 0x2A};
    // The length is in bits: 32 hold only the first word, so the play instance becomes 0x2A = 42
    // before the install id fails and stays 0.
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(four, 32);
    MetricsUser read;
    EXPECT_FALSE(read.Deserialize(in));
    EXPECT_EQ(read.mPlayInstance, 42);
    EXPECT_EQ(read.mInstallId, 0u);
}

TEST(MetricsUser, ScriptTablesAreReadWithDefaultsAndTruncated) {
    lua_State* L = luaL_newstate();
    MetricsUser metrics;
    metrics.mPlayInstance = 9;
    lua_pushnil(L);
    EXPECT_FALSE(metrics.ReadFromLua(L));
    EXPECT_EQ(metrics.mPlayInstance, 9);
    lua_pop(L, 1);

    // Fractions are cut toward zero, and 4294967298 (2^32 + 2) keeps its low 32 bits, 2. A missing
    // or non-numeric play instance gives -1, while 1e300 gives the largest install id.
    const struct {
        const char* table;
        int32_t playInstance;
        uint32_t installId;
    } cases[] = {
        {"return {install_id = 5.9}", -1, 5},
        {"return {play_instance = -3.7, install_id = -1}", -3, 4294967295u},
        {"return {play_instance = 4294967298, install_id = 4294967301}", 2, 5},
        {"return {play_instance = 'x', install_id = 1e300}", -1, 4294967295u},
    };
    // One object serves all rows, so the first also shows that a missing key replaces the earlier
    // 9 with -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        ASSERT_EQ(luaL_dostring(L, c.table), 0);
        EXPECT_TRUE(metrics.ReadFromLua(L));
        EXPECT_EQ(lua_gettop(L), 1);  // the table stays
        lua_pop(L, 1);
        EXPECT_EQ(metrics.mPlayInstance, c.playInstance);
        EXPECT_EQ(metrics.mInstallId, c.installId);
    }

    // The object still holds the last row's values.
    metrics.PushLuaTable(L);
    lua_getfield(L, -1, "play_instance");
    // The first field now lies on top, so the table has moved to -2.
    lua_getfield(L, -2, "install_id");
    EXPECT_EQ(lua_tonumber(L, -2), -1);
    EXPECT_EQ(lua_tonumber(L, -1), 4294967295.0);
    lua_close(L);
}

}  // namespace
