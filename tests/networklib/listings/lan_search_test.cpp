// Servers of the local network: the ping cache with its file, the search of the LAN port range
// and the automatic join of the first offline server that answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../manual_clock.h"
#include "../network_fixture.h"
#include "networklib/listings/pingcache.h"
#include "networklib/listings/serverlisting.h"
#include "support/flavour_scope.h"
#include "support/test_support.h"
#include "systemlib/fileutil.h"
#include "transport/peer_harness.h"

namespace lansearchtest {
namespace {

cServerListing ListingAt(const std::string& address, uint16_t port, bool offline) {
    cServerListing listing;
    listing.ip = address;
    listing.port = port;
    listing.offline = offline;
    return listing;
}

// The keys of the file's records, in order.
std::vector<uint32_t> Keys(const cPingCache& cache) {
    const std::string records = cache.Serialize();
    std::vector<uint32_t> keys;
    // Steps through whole records, whose first four bytes hold the key, lowest byte first. The top
    // byte is made unsigned before the shift, because 0xFF << 24 does not fit a signed int, and
    // the key 0xFFFFFFFF does occur below.
    for (size_t at = 0; at + cPingCache::kRecordSize <= records.size(); at += cPingCache::kRecordSize) {
        const auto* r = reinterpret_cast<const uint8_t*>(records.data() + at);
        keys.push_back(r[0] | (r[1] << 8) | (r[2] << 16) | (static_cast<uint32_t>(r[3]) << 24));
    }
    return keys;
}

TEST(PingCache, KeepsTheNewestWritesWithinItsCapacity) {
    cPingCache cache(5000);
    // Key 1 is written twice. The second write moves it to the end instead of adding a record,
    // which leaves 2, 3, 1, oldest first.
    for (uint32_t key : {1u, 2u, 3u, 1u}) cache.SetPing(key, 40);
    EXPECT_EQ(Keys(cache), (std::vector<uint32_t>{2, 3, 1}));
    EXPECT_TRUE(cache.IsDirty());

    const cServerListing far = ListingAt("10.0.0.9", 10999, true);
    // Pings are capped at 65535. A ping of -1 takes the server out of the cache, so the count
    // falls back to the three plain keys.
    cache.SetPing(far, 70000);
    EXPECT_EQ(cache.GetPing(far), 65535);
    cache.SetPing(far, -1);
    EXPECT_EQ(cache.GetPing(far), -1);
    EXPECT_EQ(cache.GetCount(), 3u);

    cPingCache two(2);
    for (uint32_t key : {7u, 8u, 9u}) two.SetPing(key, 1);
    EXPECT_EQ(Keys(two), (std::vector<uint32_t>{8, 9}));
    // Rewriting a key makes it the newest: the other one goes first.
    two.SetPing(8, 2);
    two.SetPing(10, 3);
    EXPECT_EQ(Keys(two), (std::vector<uint32_t>{8, 10}));

    cPingCache none(0);
    none.SetPing(1, 5);
    EXPECT_EQ(none.GetCount(), 0u);
}

TEST(PingCache, AZeroPingCountsOnlyForOfflineServersAndKeysIgnoreCase) {
    cPingCache cache(10);
    // The offline flag is not part of the key, so the zero stored through an online listing is
    // found through an offline one. Asked for as online, the same record reads as -1, like a
    // server that was never measured. Another port is another key.
    cache.SetPing(ListingAt("host.example", 11000, false), 0);
    EXPECT_EQ(cache.GetPing(ListingAt("HOST.example", 11000, true)), 0);
    EXPECT_EQ(cache.GetPing(ListingAt("host.example", 11000, false)), -1);
    EXPECT_EQ(cache.GetPing(ListingAt("host.example", 11001, true)), -1);
    EXPECT_EQ(cPingCache::Key("a", 1), HashStringNoCase("a:1"));
}

TEST(PingCache, ReadsWholeRecordsOnlyAndRoundTrips) {
    // Two records of six bytes and one byte over. The keys are 1 and 0xFFFFFFFF; the trailing 9 is
    // no whole record and is ignored, so 12 bytes come back out.
    const uint8_t file[13] = {1, 0, 0, 0, 0x2C, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9};
    cPingCache cache(10);
    cache.Deserialize(file, sizeof file);
    EXPECT_EQ(cache.GetCount(), 2u);
    // Loading does not count as a change; otherwise an untouched cache would be written again at
    // shutdown.
    EXPECT_FALSE(cache.IsDirty());
    EXPECT_EQ(cache.Serialize(), std::string(reinterpret_cast<const char*>(file), 12));
    // A file longer than the capacity keeps its newest records.
    cPingCache small(1);
    small.Deserialize(file, sizeof file);
    EXPECT_EQ(Keys(small), (std::vector<uint32_t>{0xFFFFFFFFu}));
}

TEST(PingCache, TheCapacityComesFromTheClientSettings) {
    const struct {
        const char* ini;
        uint32_t capacity;
    } cases[] = {{"", 5000}, {"[NETWORK]\ncached_ping_size = 2\n", 2}, {"[NETWORK]\ncached_ping_size = 0\n", 0},
                 {"[NETWORK]\ncached_ping_size = -5\n", 0}};
    // A missing setting gives 5000. A negative one gives 0, a cache that stores nothing, rather
    // than wrapping to a huge unsigned capacity.
    for (const auto& c : cases) {
        testsupport::TempDir folder;
        IniFileSet inis;
        inis.GetRegistry().Load(IniFileSet::kClient, folder.Write("client.ini", c.ini).c_str());
        // The cache takes its capacity while it is constructed, so the settings are needed just
        // around that line. They are taken back before inis goes out of scope, or the global
        // pointer would dangle.
        SetIniFileSet(&inis);
        cPingCache cache;
        SetIniFileSet(nullptr);
        EXPECT_EQ(cache.GetCapacity(), c.capacity) << c.ini;
    }
}

using PingCacheFile = nettest::NetworkTest;

// "ping_cache" in the client save folder: read when the client's manager gets its game, written
// when its browser shuts down with a changed cache; no file is touched before.
TEST_F(PingCacheFile, TheClientsCacheLivesInItsSaveFolder) {
    PersistentStorage storage;
    PersistentStorage::CreateUserFolders();
    FileUtil::MakeDirectoryTree(PersistentStorage::GetClientSavePath());
    const std::string path = PersistentStorage::GetClientSavePath() + "ping_cache";
    testsupport::LogCapture log;
    {
        cPingCache detached(10);
        detached.SetPing(1, 1);
        EXPECT_FALSE(detached.Save());
    }
    EXPECT_FALSE(FileUtil::FileExists(path));

    nettest::RecordingShell shell;
    const cServerListing listing = ListingAt("192.168.1.20", 10999, true);
    {
        // The inner scope matters: the manager's end shuts its browser down, and that writes the
        // file. SetGame looks for the file first, hence the failed load while the folder is still
        // empty.
        cNetworkManager net;
        net.SetGame(&shell);
        EXPECT_TRUE(log.Contains("could not load ping_cache"));
        net.GetBrowser().GetPingCache().SetPing(listing, 77);
    }
    EXPECT_TRUE(log.Contains("saved ping_cache"));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(FileUtil::ReadWholeFile(path, bytes, 100));
    EXPECT_EQ(bytes.size(), cPingCache::kRecordSize);

    cNetworkManager again;
    again.SetGame(&shell);
    // The earlier "could not load ping_cache" does not contain this text, so it cannot satisfy the
    // check.
    EXPECT_TRUE(log.Contains("loaded ping_cache"));
    EXPECT_EQ(again.GetBrowser().GetPingCache().GetPing(listing), 77);
    EXPECT_FALSE(again.GetBrowser().GetPingCache().IsDirty());
}

// The dedicated server writes the pings it measured into its shard's save folder, and reads
// nothing back: an old file there is neither loaded nor kept.
TEST_F(PingCacheFile, TheServersCacheIsWrittenToItsSaveFolderAndNeverRead) {
    testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
    PersistentStorage storage;
    PersistentStorage::SetCurrentCluster("Cluster_1");
    PersistentStorage::SetCurrentShard("Master");
    PersistentStorage::CreateUserFolders();
    PersistentStorage::CreateShardFolders();
    const std::string save = PersistentStorage::GetShardFolder() + "save/";
    FileUtil::MakeDirectoryTree(save);
    const cServerListing old = ListingAt("192.168.1.21", 10999, true);
    cPingCache written(10);
    written.SetPing(old, 40);
    const std::string stale = written.Serialize();
    // A well-formed file with a different server, so that reading it would show: GetPing(old)
    // would then give 40 and not -1.
    ASSERT_TRUE(FileUtil::WriteWholeFile(save + "ping_cache", stale.data(), stale.size()));

    testsupport::LogCapture log;
    nettest::RecordingShell shell;
    const cServerListing listing = ListingAt("192.168.1.20", 10999, true);
    {
        cNetworkManager net;
        net.SetGame(&shell);
        EXPECT_FALSE(log.Contains("loaded ping_cache"));
        EXPECT_FALSE(log.Contains("could not load ping_cache"));
        EXPECT_EQ(net.GetBrowser().GetPingCache().GetPing(old), -1);
        net.GetBrowser().GetPingCache().SetPing(listing, 77);
    }
    EXPECT_TRUE(log.Contains("saved ping_cache"));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(FileUtil::ReadWholeFile(save + "ping_cache", bytes, 100));
    cPingCache read(10);
    read.Deserialize(bytes.data(), bytes.size());
    // The file was replaced, not extended: with the old record kept there would be two.
    EXPECT_EQ(read.GetCount(), 1u);
    EXPECT_EQ(read.GetPing(listing), 77);
    for (const std::string& elsewhere :
         {PersistentStorage::GetUserStoragePath() + "client_save/ping_cache",
          PersistentStorage::GetClusterFolder() + "ping_cache", PersistentStorage::GetShardFolder() + "ping_cache"})
        EXPECT_FALSE(FileUtil::FileExists(elsewhere)) << elsewhere;
}

// Offline hosts on the second loopback address answer a client's search of the LAN range.
class LanSearch : public nettest::NetworkTest {
protected:
    static constexpr const char* kAddress = "127.0.0.52";

    // The shared instance is cleared and the hosts are shut down before the base class tears down;
    // the manager objects themselves live until the members are destroyed.
    void TearDown() override {
        cNetworkManager::SetInstance(nullptr);
        for (auto& host : hosts) host->ShutdownNetwork(false);
        nettest::NetworkTest::TearDown();
    }
    // False when the port is taken on this machine.
    bool Host(uint16_t port) {
        NetworkCommandLine line;
        line.port = port;
        line.bindAddress = kAddress;
        hosts.push_back(std::make_unique<cNetworkManager>(line));
        // The port is compared as well, so a host that ended up on another one counts as not
        // started. A failed host stays in hosts, and TearDown shuts it down too.
        return hosts.back()->StartServer() && hosts.back()->GetServerPort() == port;
    }
    // One step for the client and for every host. A search needs updates at both ends, so the
    // waiting loops call this and not client.Update alone.
    void Frame() {
        client.Update(0.01);
        for (auto& host : hosts) host->Update(0.01);
    }
    std::set<uint16_t> FoundPorts() {
        std::vector<cServerListing> listings;
        client.GetBrowser().GetListings(listings);
        std::set<uint16_t> ports;
        for (const cServerListing& listing : listings) ports.insert(listing.port);
        return ports;
    }

    // Members are destroyed in reverse order: client goes first, while the shell handed to it and
    // the log still exist.
    testsupport::LogCapture log;
    nettest::RecordingShell shell;
    std::vector<std::unique_ptr<cNetworkManager>> hosts;
    cNetworkManager client;
};

TEST_F(LanSearch, TheSearchCoversTheRangeBelow11018) {
    // The first and last port of the range, and the one just above it. 10998 to 11017 inclusive
    // makes 20 ports, hence the 20 pings counted below.
    for (uint16_t port : {uint16_t(10998), uint16_t(11017), uint16_t(11018)})
        if (!Host(port)) GTEST_SKIP() << kAddress << ":" << port << " is taken";
    cNetworkManager::SetInstance(&client);
    // The pings go to the hosts' loopback address in place of a broadcast, so other machines on
    // the network do not take part.
    client.SetLanBroadcastAddress(kAddress);
    client.ToggleLANDebugging();
    client.RequestLANServerList(false);
    EXPECT_EQ(client.GetConnectionState(), cNetworkManager::kLANSearch);
    EXPECT_EQ(log.Count("[LANDBG] RequestLANServerList ping sent"), 20u);
    ASSERT_TRUE(peertest::Eventually([&] {
        Frame();
        return FoundPorts().size() >= 2;
    }));
    // Two found ports end the wait above, so these extra frames give the host on 11018 time to
    // show up if it had been asked.
    for (int frame = 0; frame < 20; ++frame) Frame();
    EXPECT_EQ(FoundPorts(), (std::set<uint16_t>{10998, 11017}));
}

TEST_F(LanSearch, AutoJoinTakesTheFirstOfflineHostOrFailsAfter20Seconds) {
    if (!Host(10998)) GTEST_SKIP() << kAddress << ":10998 is taken";
    cNetworkManager::SetInstance(&client);
    client.SetGame(&shell);
    client.SetLanBroadcastAddress(kAddress);
    client.AutoJoinLanServer();
    EXPECT_TRUE(client.IsAutoJoinLanPending());
    EXPECT_EQ(client.GetConnectionState(), cNetworkManager::kLANSearchOffline);
    // Finding the host and connecting to it both take place over several updates, so frames run
    // until the log shows the connection accepted.
    ASSERT_TRUE(peertest::Eventually([&] {
        Frame();
        return log.Contains("Connection accepted to 127.0.0.52|10998");
    }));
    EXPECT_FALSE(client.IsAutoJoinLanPending());
    EXPECT_TRUE(log.Contains("[Connect] Init client connection to (S) 127.0.0.52|10998"));

    // Nobody on the LAN: the join fails once 20 s have passed.
    webtest::ManualClock clock;
    client.ShutdownNetwork(false);
    // Drops the events of the first join, so that the size checks count those of the second alone.
    shell.events.clear();
    client.SetLanBroadcastAddress("127.0.0.53");
    client.AutoJoinLanServer();
    clock.Advance(19.5);
    client.Update(0.01);
    EXPECT_TRUE(shell.events.empty());
    clock.Advance(1.0);
    client.Update(0.01);
    ASSERT_EQ(shell.events.size(), 1u);
    EXPECT_EQ(shell.events[0].mText, "FAILED_TO_AUTOJOIN_LAN");
    EXPECT_FALSE(client.IsAutoJoinLanPending());
}

}  // namespace
}  // namespace lansearchtest
