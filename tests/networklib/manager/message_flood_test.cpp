// A client that floods its host with game messages, well-formed and broken alike: the host
// handles every one and keeps no more memory for them than a few messages' worth.
#include <gtest/gtest.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the bytes the program holds.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define GLR_HEAP_COUNTED 1
#endif

#include "../game_messages_fixture.h"

using namespace gamemessagetest;

namespace {

TEST_F(HostMessages, AFloodOfGameMessagesLeavesTheHostsMemoryBounded) {
#ifndef GLR_HEAP_COUNTED
    GTEST_SKIP() << "the heap is counted in the sanitizer builds";
#else
    AddUser(kScoutGUID, "OU_scout", "scout", false);
    const std::string line(200, 'a');
    const std::string messages[][2] = {
        {std::to_string(Slot::SLOT_SAY), Text(line)},
        {std::to_string(Slot::SLOT_SAY), Text(line) + Text("QU_host") + "11000000"},  // forged host form
        {std::to_string(Slot::SLOT_DICE_ROLL), "0" + Field(6, 7) + Field(3, 8)},
        {std::to_string(Slot::SLOT_START_VOTE), AndText(Field(1, 32) + "1", line)},
        {std::to_string(Slot::SLOT_VOTE), Field(1, 8)},
        {std::to_string(Slot::SLOT_KICK), Text(line) + "1"},
        {std::to_string(Slot::SLOT_REMOTE_EXECUTE), Text(line)},
        {std::to_string(Slot::SLOT_SLASH_COMMAND), Text(line)},
        {std::to_string(Slot::SLOT_ITEM_OPENED), Field(1, 64)},
        {std::to_string(Slot::SLOT_SAY), Text(line).substr(0, 100)},
    };
    const auto flood = [&](int rounds) {
        for (int i = 0; i < rounds; ++i)
            for (const auto& m : messages) Deliver(std::stoi(m[0]), m[1], kScoutGUID);
        Calls();
        chat.clear();
        log.Clear();
        lua_gc(sim->GetLuaState(), LUA_GCCOLLECT, 0);
    };
    flood(100);
    const size_t before = __sanitizer_get_current_allocated_bytes();
    flood(2000);
    const size_t after = __sanitizer_get_current_allocated_bytes();
    EXPECT_LT(after, before + 1024 * 1024) << "20000 messages of up to 200 bytes";
#endif
}

}  // namespace
