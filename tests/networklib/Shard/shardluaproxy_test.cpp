// TheShard as the scripts see it on each role.
#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "networklib/Shard/shardluaproxy.h"
#include "networklib/Shard/shardmanager.h"
#include "../shard_fixture.h"
#include "support/lua_eval.h"

namespace {

class TheShard : public ::testing::Test {
protected:
    shardtest::World world;
    lua_State* L = luaL_newstate();

    void SetUp() override {
        luaL_openlibs(L);
        // The Lua functions answer from the installed manager, so what a test does to
        // world.manager shows in the next Eval.
        InstallShardManager(world.manager.get());
        ShardLuaProxy::RegisterLuaGlobal(L);
    }
    void TearDown() override {
        lua_close(L);
        // The installed pointer is withdrawn before the world, which owns the manager, is
        // destroyed with the fixture.
        InstallShardManager(nullptr);
    }
    std::string Eval(const std::string& expression) { return testsupport::LuaEval(L, expression); }
};

TEST_F(TheShard, AnswersForAWorldWithoutACluster) {
    EXPECT_EQ(Eval("TheShard:GetShardId()"), "0");
    EXPECT_EQ(Eval("TheShard:IsMaster(), TheShard:IsSecondary(), TheShard:IsPlayer()"), "false,false,false");
    EXPECT_EQ(Eval("TheShard:GetDefaultShardEnabled()"), "false");
    EXPECT_EQ(Eval("TheShard:StartMigration('QU_a', 2)"), "false");
    EXPECT_EQ(Eval("TheShard:IsMigrating('QU_a')"), "nil");
    EXPECT_EQ(Eval("TheShard:GetSecondaryShardPlayerCounts(0)"), "0,0");
    // A dot in place of the colon passes no self, and the next line passes a plain table as self;
    // both are refused. With a proper self, the missing user id fails on its type instead.
    EXPECT_NE(Eval("TheShard.IsMaster()").find("Bad argument supplied."), std::string::npos);
    EXPECT_NE(Eval("TheShard.GetShardId({})").find("Bad argument supplied."), std::string::npos);
    EXPECT_NE(Eval("TheShard:StartMigration()").find("string expected"), std::string::npos);
}

TEST_F(TheShard, AnswersForEachRole) {
    world.host.Set("is_master", "true");
    world.manager->StartShardMode(false);
    EXPECT_EQ(Eval("TheShard:GetShardId(), TheShard:IsMaster(), TheShard:GetDefaultShardEnabled()"), "1,true,true");
    // The master answers false for a user who isn't migrating, while the secondary further down
    // answers nil.
    EXPECT_EQ(Eval("TheShard:IsMigrating('QU_a')"), "false");
    world.host.clientListings["QU_a"] = cPlayerListingData("QU_a");
    world.host.clientListings["QU_a"].SetUserFlags(0x03);
    world.host.clientListings["QU_a"].SetPrefab(HashedString("wanderer"));
    world.host.Connect("QU_a");
    world.manager->OnPlayerConnected("QU_a", RakNet::SystemAddress("127.0.0.1", 20000));
    // The player has flags 3, bits 1 and 2. A mask of 0 can match no bit, so the second count is
    // 0; a mask of 2 matches and makes it 1.
    EXPECT_EQ(Eval("TheShard:GetSecondaryShardPlayerCounts(0)"), "1,0");
    EXPECT_EQ(Eval("TheShard:GetSecondaryShardPlayerCounts(258)"), "1,1");  // cut to its low byte: 2

    // The same manager changes role here. It has to stop first, since a start in a running shard
    // mode is turned away.
    world.manager->StopShardMode(false);
    world.ConfigureSecondary(7, "Caves", 10888);
    world.manager->StartShardMode(false);
    EXPECT_EQ(Eval("TheShard:GetShardId(), TheShard:IsSecondary()"), "7,true");
    EXPECT_EQ(Eval("TheShard:IsMigrating('QU_a')"), "nil");
    Eval("TheShard:SetSecondaryLoading(true)");
    EXPECT_TRUE(world.manager->IsSecondaryWaiting());
}

}  // namespace
