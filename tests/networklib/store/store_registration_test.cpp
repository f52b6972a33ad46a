// The registry folder's names (game-server query ports, peer-to-peer endpoints): many takers of
// one name at once, and which files a taker may take over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "platform/store/registration.h"
#include "support/test_support.h"

namespace {

// Servers starting together: exactly one gets the name every time, and its file is whole.
TEST(StoreRegistration, TakersStartingTogetherGetTheNameOnce) {
    testsupport::TempDir registry;
    const std::string path = registry.Sub("40000.port");
    const std::string text = "40000 " + std::to_string(::getpid()) + "\n";
    constexpr int kTakers = 16;
    constexpr int kRounds = 200;
    std::atomic<int> taken{0};
    std::vector<int> takenByRound;
    std::vector<std::string> fileByRound;
    // The last taker to finish a round notes it and clears the name for the next.
    std::barrier roundEnd(kTakers, [&]() noexcept {
        takenByRound.push_back(taken.exchange(0));
        fileByRound.push_back(testsupport::ReadFile(path));
        ::unlink(path.c_str());
    });
    std::vector<std::thread> takers;
    for (int i = 0; i < kTakers; ++i) {
        takers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                if (TakeRegistration(path, 40000)) ++taken;
                roundEnd.arrive_and_wait();
            }
        });
    }
    for (std::thread& taker : takers) taker.join();
    EXPECT_EQ(takenByRound, std::vector<int>(kRounds, 1));
    EXPECT_EQ(fileByRound, std::vector<std::string>(kRounds, text));
}

// A file without its text, or of a process that is gone, is taken over; a live holder's is not.
TEST(StoreRegistration, OnlyAStaleFileIsTakenOver) {
    testsupport::TempDir registry;
    const struct {
        const char* name;
        std::string held;
        bool taken;
    } cases[] = {
        {"no text", "", true},
        {"a number without its process", "40000\n", true},
        {"a process that is gone", "40000 2147483632\n", true},
        {"this live process", "40000 " + std::to_string(::getpid()) + "\n", false},
    };
    for (const auto& c : cases) {
        const std::string path = registry.Write("40000.port", c.held);
        EXPECT_EQ(TakeRegistration(path, 40001), c.taken) << c.name;
        EXPECT_EQ(testsupport::ReadFile(path), c.taken ? "40001 " + std::to_string(::getpid()) + "\n" : c.held)
            << c.name;
    }
}

}  // namespace
