// The local-network test over an adapter table the test gives.
#include <gtest/gtest.h>

#include "networklib/hosting/localsubnets.h"
#include "support/test_support.h"

namespace {

class LocalSubnetsTest : public ::testing::Test {
protected:
    // Replaces the system's adapter table and counts the reads. A failing source reports error 5
    // and leaves the list untouched.
    void Use(std::vector<LocalAdapter> adapters, bool fails = false) {
        SetLocalAdapterSource([this, adapters, fails](std::vector<LocalAdapter>& out, int& error) {
            ++queries;
            if (fails) {
                error = 5;
                return false;
            }
            out = adapters;
            return true;
        });
    }
    // The installed function captures this fixture, so it must be removed before the counter goes.
    ~LocalSubnetsTest() override { SetLocalAdapterSource(nullptr); }

    int queries = 0;
};

TEST_F(LocalSubnetsTest, AnAddressIsLocalInsideAnAdaptersSubnet) {
    Use({{"0.0.0.0", "255.0.0.0"}, {"192.168.1.20", "255.255.255.0"}, {"10.1.2.3", "255.255.0.0"}});
    const struct {
        const char* address;
        bool local;
    } cases[] = {
        {"192.168.1.77", true}, {"192.168.2.77", false}, {"10.1.200.9", true}, {"10.2.0.1", false},
        {"127.0.0.1", true},    {"127.0.0.2", false},    {"0.0.0.1", false},   {"not an address", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsIPOnSameLAN(c.address), c.local) << c.address;
    EXPECT_EQ(queries, 1);  // read once and kept
    EXPECT_FALSE(BuildLocalSubnets());
}

TEST_F(LocalSubnetsTest, ALoopbackAddressOtherThan127001NeedsAnAdapterThatCoversIt) {
    Use({{"127.0.0.5", "255.0.0.0"}});
    EXPECT_TRUE(IsIPOnSameLAN("127.0.0.2"));
}

TEST_F(LocalSubnetsTest, AFailedAdapterQueryLeavesOnly127001AndIsAskedAgain) {
    Use({}, true);
    testsupport::LogCapture log;
    EXPECT_TRUE(IsIPOnSameLAN("127.0.0.1"));
    EXPECT_FALSE(IsIPOnSameLAN("192.168.1.2"));
    // Two questions, two reads: a failure is not kept as an empty table.
    EXPECT_EQ(queries, 2);
    EXPECT_TRUE(log.Contains("[Warning] getifaddrs failed with error: 5"));
    testsupport::LogCapture debugging;
    IsIPOnSameLAN("192.168.1.2", true);
    EXPECT_TRUE(debugging.Contains("[LANDBG] IsIPOnSameLAN:192.168.1.2"));
}

TEST(LocalSubnets, TheSystemsAdaptersLeaveLoopbackOut) {
    std::vector<LocalAdapter> adapters;
    int error = 0;
    ASSERT_TRUE(ReadSystemAdapters(adapters, error));
    // Searching backwards from position 0 tests only the start of the text, so 0 would mean a
    // loopback address.
    for (const LocalAdapter& adapter : adapters) EXPECT_NE(adapter.address.rfind("127.", 0), 0u) << adapter.address;
}

}  // namespace
