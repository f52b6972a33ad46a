// The game object answers the simulation's store questions with the store client's answers.
#include <gtest/gtest.h>

#include "gamelib/game.h"
#include "platform/store/storeworld.h"
#include "simlib/storeutilsservice.h"
#include "support/file_layer_fixture.h"

namespace {

using GameStoreUtilsTest = testsupport::FileLayerTest;

TEST_F(GameStoreUtilsTest, TheSimulationAsksTheStoreWhetherItRunsOnASteamDeck) {
    cGame game;
    // The store world belongs to the whole process, so the previous one is remembered here and put
    // back on the last line. Otherwise the process would keep a pointer to a local that is gone.
    StoreWorld* before = StoreWorld::Process();
    StoreWorld deck, desk;
    ASSERT_TRUE(deck.LoadText("[STORE]\nsteam_deck = true\n"));
    ASSERT_TRUE(desk.LoadText("[STORE]\n"));
    StoreWorld::SetProcess(&deck);
    EXPECT_TRUE(GetStoreUtilsService().RunsOnSteamDeck());
    // The same service must answer differently after the swap.
    StoreWorld::SetProcess(&desk);
    EXPECT_FALSE(GetStoreUtilsService().RunsOnSteamDeck());
    StoreWorld::SetProcess(before);
}

}  // namespace
