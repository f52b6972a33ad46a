// The packet loop's messages between a host and a joined client in one process: the host's new
// listing with another lobby, its shard messages, the items a client appends and the host's
// answer; each runs on its own side only.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "../network_fixture.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/replication/networkclientobject.h"
#include "support/bit_strings.h"
#include "transport/bitstream.h"
#include "transport/peer_harness.h"

namespace {

class PacketLoop : public nettest::NetworkTest {
protected:
    void SetUp() override {
        nettest::NetworkTest::SetUp();
        host = std::make_unique<cNetworkManager>(nettest::HostOnFreePort());
        host->SetGame(&hostShell);
        ASSERT_TRUE(host->StartServer());
        host->NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
        host->DoneLoadingMap();
        // Both managers share the process's account: the host's own entry takes another name.
        host->GetClientObjectByGUID(host->GetServerGUID())->SetUserID("QU_host");
        client = std::make_unique<cNetworkManager>();
        client->SetGame(&clientShell);
        ASSERT_TRUE(
            client->InitClientConnection(true, "127.0.0.1", HostPort(), RakNet::UNASSIGNED_RAKNET_GUID, "", NetID()));
        ASSERT_TRUE(Pump([&] { return Remote() && !Remote()->IsSetupPending() && client->IsClient(); }));
    }
    void TearDown() override {
        client->ShutdownNetwork(false);
        host->ShutdownNetwork(false);
        nettest::NetworkTest::TearDown();
    }
    uint16_t HostPort() const { return host->GetGameInfo().mHostAddress.GetPort(); }

    // Updates both sides until the condition holds; false when it never did within the bound.
    bool Pump(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + peertest::kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            host->Update(0.01);
            client->Update(0.01);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Lets what was sent arrive: a message sent after it by the same sender is handled too.
    void Settle(cNetworkManager& from, const RakNet::AddressOrGUID& to, cNetworkManager& at) {
        const uint64_t before = at.GetIgnoredMessageCount();
        const unsigned char marker = ID_PACKET_ENUM_SIZE;  // nobody's: counted as ignored on arrival
        from.GetPeer()->Send(reinterpret_cast<const char*>(&marker), 1, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED,
                             0, to, false);
        // Sent last on the ordered channel: once the marker is ignored, so was what came before.
        ASSERT_TRUE(
            Pump([&] { return at.GetIgnoredMessageCount() > before && at.GetLastIgnoredMessageId() == marker; }));
        ignoredMarkers[&at] += 1;
    }
    // The messages the side ignored, without the markers of Settle.
    uint64_t Ignored(cNetworkManager& at) { return at.GetIgnoredMessageCount() - ignoredMarkers[&at]; }
    // The host's server-side object of the joined client.
    cNetworkClientObject2* Remote() {
        for (const auto& [guid, object] : host->GetClientObjects())
            if (guid != host->GetServerGUID()) return object.get();
        return nullptr;
    }
    void SendToClient(RakNet::BitStream& message) {
        host->GetPeer()->Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, Remote()->GetOwner(),
                              false);
        Settle(*host, Remote()->GetOwner(), *client);
    }
    void SendToHost(RakNet::BitStream& message) {
        client->GetPeer()->Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0,
                                client->GetGameInfo().mHostGUID, false);
        Settle(*client, client->GetGameInfo().mHostGUID, *host);
    }
    // ID_GLR_UPDATE_CONNECTED_SERVER_LISTING with the host's listing in another lobby.
    void ListingInLobby(uint64_t lobby, RakNet::BitStream& message) {
        cServerListing listing = host->GetGameInfo().mListing;
        listing.steamroom = lobby;
        message.Write(static_cast<uint8_t>(ID_GLR_UPDATE_CONNECTED_SERVER_LISTING));
        message.Write(uint32_t{0});
        listing.SerializeForHandshake(message, true);
    }

    testsupport::LogCapture log;
    nettest::RecordingShell hostShell;
    nettest::RecordingShell clientShell;
    std::unique_ptr<cNetworkManager> host;
    std::unique_ptr<cNetworkManager> client;
    std::map<cNetworkManager*, uint64_t> ignoredMarkers;
};

TEST_F(PacketLoop, AListingInAnotherLobbyMovesTheClientOnce) {
    const char* kMigrating = "[Warning] Migrating client to new steam lobby";
    RakNet::BitStream same;
    ListingInLobby(0, same);
    SendToClient(same);
    EXPECT_EQ(log.Count(kMigrating), 0u);
    for (int i = 0; i < 2; ++i) {
        RakNet::BitStream moved;
        ListingInLobby(77, moved);
        SendToClient(moved);
    }
    EXPECT_EQ(client->GetGameInfo().mListing.steamroom, 77u);
    EXPECT_EQ(log.Count(kMigrating), 1u);
    // A host takes no listing from a client.
    RakNet::BitStream forged;
    ListingInLobby(78, forged);
    SendToHost(forged);
    EXPECT_EQ(Ignored(*host), 1u);
    EXPECT_EQ(log.Count(kMigrating), 1u);
    EXPECT_TRUE(client->IsClient());
}

TEST_F(PacketLoop, AppendedItemsNeedTheSendersClientObject) {
    const char* kMissing = "[Warning] Missing Network Client Object for ID_GLR_APPEND_CLIENT_INVENTORY";
    RakNet::BitStream items;
    items.Write(static_cast<uint8_t>(ID_GLR_APPEND_CLIENT_INVENTORY));
    items.Write(uint32_t{5});
    SendToHost(items);
    EXPECT_EQ(log.Count(kMissing), 0u);
    EXPECT_EQ(Ignored(*host), 0u);

    // A connection that never introduced itself has no object.
    peertest::TestPeer stranger;
    ASSERT_EQ(stranger.ConnectTo(HostPort()), RakNet::CONNECTION_ATTEMPT_STARTED);
    ASSERT_TRUE(Pump([&] { return stranger.Saw(RakNet::ID_CONNECTION_REQUEST_ACCEPTED); }));
    stranger.peer.Send(&items, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(), true);
    ASSERT_TRUE(Pump([&] { return log.Count(kMissing) == 1; }));

    // A client takes no items to append from its host.
    SendToClient(items);
    EXPECT_EQ(Ignored(*client), 1u);
    EXPECT_EQ(log.Count("IsServer check failed"), 0u);
}

// The answer to appended items: taken unless one more bit follows and it is 1.
TEST(InventoryAppended, TheAnswersBitRule) {
    const struct {
        const char* bits;
        bool success;
    } cases[] = {{"", true}, {"0", true}, {"1", false}, {"10000000", false}, {"01", true}};
    for (const auto& c : cases) {
        RakNet::BitStream payload;
        testsupport::Fill(payload, c.bits);
        EXPECT_EQ(cInventoryManager::ReadInventoryAppendedResult(payload), c.success) << '"' << c.bits << '"';
    }
}

TEST_F(PacketLoop, TheHostsAnswersAndShardMessagesRunOnTheClientOnly) {
    RakNet::BitStream answer;
    answer.Write(static_cast<uint8_t>(ID_GLR_NOTIFY_INVENTORY_APPENDED));
    answer.Write(true);
    SendToClient(answer);
    RakNet::BitStream shard;
    shard.Write(static_cast<uint8_t>(ID_GLR_SHARD_PACKET));
    shard.Write(uint32_t{2});
    SendToClient(shard);
    EXPECT_EQ(Ignored(*client), 0u);
    EXPECT_TRUE(client->IsClient());

    SendToHost(answer);
    SendToHost(shard);
    EXPECT_EQ(Ignored(*host), 2u);
    EXPECT_EQ(log.Count("but IsClient check failed"), 0u);
}

// A shard message for one player goes to its owner whole: the id, then the stream's bits.
TEST_F(PacketLoop, AShardMessageForAPlayerReachesItsOwner) {
    peertest::TestPeer player;
    ASSERT_EQ(player.ConnectTo(HostPort()), RakNet::CONNECTION_ATTEMPT_STARTED);
    ASSERT_TRUE(Pump([&] { return player.Saw(RakNet::ID_CONNECTION_REQUEST_ACCEPTED); }));
    RakNet::BitStream stream;
    testsupport::Fill(stream, "101");
    host->SendShardPacketToClient(cNetworkClientObject2(player.peer.GetMyGUID()), stream);
    peertest::Received received;
    ASSERT_TRUE(Pump([&] { return player.WaitFor(ID_GLR_SHARD_PACKET, &received, {}); }));
    ASSERT_EQ(received.bytes.size(), 2u);
    EXPECT_EQ(received.bytes[1], 0xA0);
}

}  // namespace
