// Item drops and gifts on an injected frame time: the client's heartbeat and its answer, the
// receipt keys to the host, the host's receipt check and gift notices, opening a gift.
#include "inventory_fixture.h"
#include "../manual_clock.h"
#include "support/flavour_scope.h"

namespace invtest {
namespace {

constexpr const char* kTick = "/clientitems/GLR/Tick";
constexpr const char* kVerify = "/clientitems/GLR/VerifyGiftingReceipt";

using RakNet::BitStream;

// The signed-in hero plays both sides. As a client it sends heartbeats and receipt keys; as a host
// it serves QU_scout, who is reachable as guid 10 and already has a token, item records and an
// empty gift list.
class ItemDrops : public InventoryTest {
protected:
    ItemDrops() {
        // The drop manager is built without a reference to the inventory, so the installed manager
        // is the one whose items it looks at and adds to.
        InstallInventoryManager(inventory.get());
        network.inNetworkGame = true;
        network.localPlayer = true;
        network.clientTokens[kScout] = "token-scout";
        network.readyClients[10] = kScout;
        inventory->CreateClientRecords(kScout, false);
        drops.AddClient(kScout, false);
    }
    // Runs before the base destructor, so the manager is no longer installed when the fixture
    // deletes it.
    ~ItemDrops() override { InstallInventoryManager(nullptr); }

    // Runs whole seconds of frames.
    void Seconds(int count) {
        // Steps of 1.0 add up exactly in a float, so the tests can stop precisely one second short
        // of the interval.
        for (int i = 0; i < count; ++i) drops.Update(1.0f);
    }
    // The receipt keys the client sent its host, message by message.
    std::vector<std::vector<uint64_t>> SentKeys() const {
        // A message is nothing but 64-bit keys without a count, so reading goes on until too few
        // bits are left: 16 bytes give two keys. The view takes its length in bits, hence the
        // factor 8.
        std::vector<std::vector<uint64_t>> sent;
        for (const auto& bytes : network.giftReceipts) {
            BitStream in = BitStream::ReadOnlyView(bytes.data(), static_cast<uint32_t>(bytes.size() * 8));
            std::vector<uint64_t> keys;
            uint64_t key = 0;
            while (in.Read(key)) keys.push_back(key);
            sent.push_back(keys);
        }
        return sent;
    }
    // Until the item service has answered every request of the drops.
    bool Answered() {
        // Waiting for a request to arrive at the service would not be enough, since the tests look
        // at what the answer changed.
        return Pump([&] { return drops.GetPendingRequests() == 0; });
    }
};

TEST_F(ItemDrops, TheHeartbeatGoesOutEvery360SecondsOfActivePlay) {
    Seconds(359);
    EXPECT_EQ(drops.GetPendingRequests(), 0u);
    drops.Update(1.0f);
    EXPECT_EQ(drops.GetPendingRequests(), 1u);
    ASSERT_TRUE(webtest::Service().WaitForRequests(1));
    EXPECT_EQ(webtest::Service().Requests()[0].path, kTick);
    EXPECT_EQ(webtest::Service().Requests()[0].body, R"({"Token": "token-hero"})");

    // Inactive frames do not count.
    network.localPlayer = false;
    // These 400 seconds exceed a whole interval, so counting them would send a heartbeat at once
    // or during the next 359 seconds.
    Seconds(400);
    network.localPlayer = true;
    Seconds(359);
    EXPECT_EQ(drops.GetPendingRequests(), 1u);
    drops.Update(1.0f);
    // The count of 2 includes the first heartbeat, whose answer this test never collects.
    EXPECT_EQ(drops.GetPendingRequests(), 2u);
}

TEST_F(ItemDrops, TheDedicatedServerSendsNoHeartbeatAndNoKeys) {
    testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
    // Queued before the frames run, so that they have a key they could send. The 720 seconds cover
    // two heartbeat intervals.
    drops.QueueGiftKey(7);
    Seconds(720);
    EXPECT_EQ(drops.GetPendingRequests(), 0u);
    EXPECT_TRUE(network.giftReceipts.empty());
}

TEST_F(ItemDrops, AnUnopenedItemSkipsTheHeartbeatAndKeepsTheRemainder) {
    // An unopened item in the list holds the heartbeat back, but the timer still runs and wraps at
    // the interval.
    inventory->AddItem(Item(5, "hat", InventoryItem::kUnopened));
    drops.Update(350.0f);
    drops.Update(15.0f);  // due, skipped; 5 s carried over
    EXPECT_EQ(drops.GetPendingRequests(), 0u);
    inventory->RemoveItem(5);
    // The 5 seconds carried over plus 354 make 359, still one short; the next second reaches 360.
    // Had the skip reset the timer, nothing would go out here.
    drops.Update(354.0f);
    EXPECT_EQ(drops.GetPendingRequests(), 0u);
    drops.Update(1.0f);
    EXPECT_EQ(drops.GetPendingRequests(), 1u);
}

TEST_F(ItemDrops, TheHeartbeatAnswerQueuesAnIntegerKeyOfAGiftReceivedInAnyCase) {
    // The field sent lists the messages expected at the host, and line is the expected log text,
    // or null where the log is not checked.
    struct Case {
        const char* name;
        std::string answer;
        std::vector<std::vector<uint64_t>> sent;
        const char* line;
    };
    // The field name matches in any letter case, but the key must be a JSON integer: 77 is queued
    // and "77" is not. A false flag, an unparsable body or a failed status queues nothing.
    const Case cases[] = {
        {"lower case", Reply(R"({"giftreceived": true, "Key": 77})"), {{77}}, nullptr},
        {"key as text", Reply(R"({"GiftReceived": true, "Key": "77"})"), {}, nullptr},
        {"no gift", Reply(R"({"GiftReceived": false, "Key": 78})"), {}, nullptr},
        {"not JSON", Reply("gift!"), {}, "Error parsing JSON in SendItemDropHeartbeat_Complete"},
        {"refused", Reply("{}", 500), {}, "[FAILED to send item tick heart beat Success:500] {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        network.giftReceipts.clear();
        log.Clear();
        webtest::Service().ClearRequests();
        Answers({{kTick, {c.answer}}});
        // One long frame uses up exactly one interval, so every case starts again with nothing
        // carried over.
        drops.Update(360.0f);
        ASSERT_EQ(drops.GetPendingRequests(), 1u);
        ASSERT_TRUE(Answered());
        // The answer only queues the key. The next update sends it, even with no time passed.
        drops.Update(0.0f);
        EXPECT_EQ(SentKeys(), c.sent);
        if (c.line) { EXPECT_TRUE(log.Contains(c.line)); }
    }
}

// Keys queued between two updates travel in one message, 5 and 6 together, and the second update
// has nothing left to send.
TEST_F(ItemDrops, AKeyQueuedTwiceIsSentOnce) {
    drops.QueueGiftKey(5);
    drops.QueueGiftKey(5);
    drops.QueueGiftKey(6);
    drops.Update(0.0f);
    drops.Update(0.0f);
    EXPECT_EQ(SentKeys(), (std::vector<std::vector<uint64_t>>{{5, 6}}));
}

TEST_F(ItemDrops, AReceiptRequestCutShortStillChecksTheKeysReadBeforeTheCut) {
    BitStream request;
    request.Write(uint64_t{0x0102030405060708});
    // Four bytes are half a key, so the second read fails after the first key was read whole. That
    // one is still sent on, as the decimal form of the full 64-bit value.
    request.Write(uint32_t{9});
    drops.OnGiftReceiptRequest(request, RakNet::RakNetGUID(10));
    EXPECT_TRUE(log.Contains("Error deserializing unverified gift receipt request"));
    ASSERT_TRUE(webtest::Service().WaitForRequests(1));
    EXPECT_EQ(webtest::Service().Requests()[0].path, kVerify);
    EXPECT_EQ(webtest::Service().Requests()[0].body,
              R"({"Receipts": [{"UserID": "QU_scout", "Key": 72623859790382856}]})");

    // Unknown senders and offline hosts are not heard.
    BitStream other;
    other.Write(uint64_t{1});
    // No ready client has guid 11, so the sender cannot be resolved to a user and the request ends
    // there.
    drops.OnGiftReceiptRequest(other, RakNet::RakNetGUID(11));
    EXPECT_TRUE(log.Contains("Error decoding gift receipt sender"));
    network.online = false;
    drops.OnGiftReceiptRequest(other, RakNet::RakNetGUID(10));
    // The one pending request is the check of the first message.
    EXPECT_EQ(drops.GetPendingRequests(), 1u);
}

TEST_F(ItemDrops, AClientsReceiptRequestsAreBoundedAndCheckedOneAtATime) {
    // More keys than an inventory holds: refused whole before any is read.
    BitStream huge;
    // The loop includes the limit itself and so writes 3001 keys, one too many. Exactly 3000 are
    // accepted below.
    for (size_t key = 0; key <= ItemDropManager::kMaxReceiptKeys; ++key) huge.Write(uint64_t{key});
    drops.OnGiftReceiptRequest(huge, RakNet::RakNetGUID(10));
    EXPECT_TRUE(log.Contains("[Warning] Refused a gift receipt request of 3001 keys from QU_scout (at most 3000)"));
    EXPECT_EQ(drops.GetPendingRequests(), 0u);

    // As many as it may hold, each many times over: every key once, in its first place.
    BitStream full;
    // 7 and 10 share no factor, so i * 7 % 10 runs through 0, 7, 4, 1, 8, 5, 2, 9, 6, 3 and
    // repeats: ten distinct keys, 300 times each.
    for (size_t i = 0; i < ItemDropManager::kMaxReceiptKeys; ++i) full.Write(uint64_t{(i * 7) % 10});
    drops.OnGiftReceiptRequest(full, RakNet::RakNetGUID(10));
    // The next message while that check is out is dropped.
    BitStream more;
    more.Write(uint64_t{99});
    drops.OnGiftReceiptRequest(more, RakNet::RakNetGUID(10));
    EXPECT_TRUE(
        log.Contains("[Warning] Dropped a gift receipt request from QU_scout: the user's last check is not "
                     "answered yet"));
    ASSERT_TRUE(Answered());
    // A single request shows that the message with key 99 was dropped and not kept for later.
    ASSERT_EQ(webtest::Service().Requests().size(), 1u);
    std::string keys;
    // Builds the expected body in order of first appearance, which a sorted set of keys would not
    // give.
    for (const uint64_t key : {0, 7, 4, 1, 8, 5, 2, 9, 6, 3})
        keys += std::string(keys.empty() ? "" : ", ") + R"({"UserID": "QU_scout", "Key": )" + std::to_string(key) + "}";
    EXPECT_EQ(webtest::Service().Requests()[0].body, R"({"Receipts": [)" + keys + "]}");
    // Answered: the client may ask again.
    drops.OnGiftReceiptRequest(more, RakNet::RakNetGUID(10));
    ASSERT_TRUE(Answered());
    EXPECT_EQ(webtest::Service().Requests().size(), 2u);
    EXPECT_EQ(drops.GetClientChecksInFlight(), 0u);
}

TEST_F(ItemDrops, ACheckTheServiceNeverAnswersHoldsTheUserBackOnlyUntilItsDeadline) {
    // Lets the test move the check's deadline without waiting for it in real time.
    webtest::ManualClock clock;
    // The first check's answer is never collected before its deadline; the second is not given
    // while this test runs.
    const std::string late = Reply(R"({"Success": true, "Items": [
        {"Valid": true, "ItemType": "hat", "UserID": "QU_scout", "ItemID": 900}]})");
    Answers({{kVerify, {late, R"({"status": 200, "delay_ms": 30000, "body": "{}"})"}}});
    // Each call uses its own key, so the request bodies tell which message got through.
    const auto ask = [&](uint64_t key) {
        BitStream keys;
        keys.Write(key);
        drops.OnGiftReceiptRequest(keys, RakNet::RakNetGUID(10));
    };
    ask(1);
    ASSERT_TRUE(webtest::Service().WaitForRequests(1));
    // One second before the deadline the first check still holds the scout's place, so key 2 is
    // dropped.
    clock.Advance(ItemDropManager::kClientCheckSeconds - 1);
    ask(2);
    EXPECT_TRUE(log.Contains("the user's last check is not answered yet"));
    EXPECT_EQ(drops.GetPendingRequests(), 1u);

    // Past the deadline the user's next receipts go out.
    clock.Advance(2);
    // The deadline frees the user's place but does not cancel the request: no check is in flight,
    // yet the first request stays pending, and key 3 raises the pending count to 2.
    EXPECT_EQ(drops.GetClientChecksInFlight(), 0u);
    ask(3);
    EXPECT_EQ(drops.GetPendingRequests(), 2u);
    ASSERT_TRUE(webtest::Service().WaitForRequests(2));
    EXPECT_NE(webtest::Service().Requests()[1].body.find(R"("Key": 3)"), std::string::npos);

    // The late answer still records its gift, and leaves the newer check holding the user's place.
    ASSERT_TRUE(Pump([&] { return drops.GetGiftCount(kScout) == 1; }));
    // The first check no longer owns the place when its answer arrives, so it must not release it.
    // Otherwise key 4 would go out beside the unanswered check of key 3.
    EXPECT_EQ(drops.GetClientChecksInFlight(), 1u);
    log.Clear();
    ask(4);
    EXPECT_TRUE(log.Contains("the user's last check is not answered yet"));
}

TEST_F(ItemDrops, ReceiptsAreCheckedSortedByUserAndEveryValidItemNotified) {
    network.clientTokens["QU_archer"] = "token-archer";
    network.readyClients[12] = "QU_archer";
    drops.AddClient("QU_archer", false);
    // Gift 900 is listed beforehand, so the answer below brings it a second time.
    drops.AddGiftItem(kScout, 900, Type("hat"));
    // Of the four items, 900 and 901 count. 902 is not valid, and 903 has its id as text instead
    // of an integer. The UserID of each item decides who gets it, so the archer receives 901
    // though the scout asked.
    Answers({{kVerify, {Reply(R"({"Success": true, "Items": [
        {"Valid": true, "ItemType": "hat", "UserID": "QU_scout", "ItemID": 900},
        {"Valid": true, "ItemType": "cape", "UserID": "QU_archer", "ItemID": 901},
        {"Valid": false, "ItemType": "boots", "UserID": "QU_scout", "ItemID": 902},
        {"Valid": true, "ItemType": "boots", "UserID": "QU_scout", "ItemID": "903"}]})")}}});
    BitStream scout;
    scout.Write(uint64_t{1});
    drops.OnGiftReceiptRequest(scout, RakNet::RakNetGUID(10));
    ASSERT_TRUE(Answered());

    // The listed gift is not added again but still notified.
    EXPECT_EQ(drops.GetGiftCount(kScout), 1u);
    EXPECT_EQ(drops.GetGiftCount("QU_archer"), 1u);
    std::vector<std::string> notified;
    for (const auto& [user, bytes] : network.notifications) notified.push_back(user);
    EXPECT_EQ(notified, (std::vector<std::string>{kScout, "QU_archer"}));
    // 96 bits are the whole notice: a 32-bit type hash followed by a 64-bit item id.
    BitStream notice = BitStream::ReadOnlyView(network.notifications[0].second.data(), 96);
    uint32_t hash = 0;
    uint64_t id = 0;
    ASSERT_TRUE(notice.Read(hash) && notice.Read(id));
    EXPECT_EQ(hash, Type("hat").GetHash());
    EXPECT_EQ(id, 900u);
    EXPECT_EQ(network.playerEvents.front(), std::make_pair(std::string(kScout), std::string("ms_updategiftitems")));
}

TEST_F(ItemDrops, TheClientListsANotifiedGiftUnopenedUnlessItsTypeIsUnknown) {
    struct Case {
        const char* name;
        uint32_t hash;
        bool full;
        const char* line;
    };
    // A notice is refused if its id is missing or if its hash has no registered name, which covers
    // 0 as well as 4242. None of the three may leave an entry in the inventory.
    const Case cases[] = {
        {"cut short", Type("hat").GetHash(), false, "Error deserializing inventory notification packet"},
        {"unknown type", 4242, true, "Error receiving inventory notification for unknown item type: 4242"},
        {"hash 0", 0, true, "Error receiving inventory notification for unknown item type: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitStream notice;
        notice.Write(c.hash);
        if (c.full) notice.Write(uint64_t{77});
        drops.OnInventoryNotification(notice);
        EXPECT_TRUE(log.Contains(c.line));
    }
    EXPECT_TRUE(inventory->GetItems().empty());
    // The same notice twice leaves one entry, because the inventory keeps a known id once. Context
    // 3 in the listing is the unopened state.
    for (int twice = 0; twice < 2; ++twice) {
        BitStream notice;
        notice.Write(Type("hat").GetHash());
        notice.Write(uint64_t{77});
        drops.OnInventoryNotification(notice);
    }
    EXPECT_EQ(Listed(), std::vector<std::string>{"hat:3"});
}

TEST_F(ItemDrops, OpeningAGiftGrantsItsTypeOnTheHost) {
    drops.AddGiftItem(kScout, 900, Type("cape"));
    // A bare hash with no registered name behind it, to reach the case where the gift exists but
    // its type cannot be granted.
    drops.AddGiftItem(kScout, 901, HashedString::FromHash(4242));
    HashedString type;
    // An id that is not in the list fails without an event to the player.
    EXPECT_FALSE(drops.OpenGift(kScout, 999, type));
    EXPECT_TRUE(network.playerEvents.empty());

    EXPECT_TRUE(drops.OpenGift(kScout, 900, type));
    EXPECT_EQ(type, Type("cape"));
    EXPECT_TRUE(inventory->CheckOwnership(kScout, Type("cape")));
    EXPECT_EQ(drops.GetGiftCount(kScout), 1u);
    // A type this build cannot name is taken from the list but granted to no one.
    EXPECT_FALSE(drops.OpenGift(kScout, 901, type));
    EXPECT_EQ(drops.GetGiftCount(kScout), 0u);
    // One event for each gift taken from the list, so the client also hears of 901, for which
    // OpenGift returned false.
    EXPECT_EQ(network.playerEvents.size(), 2u);
}

TEST_F(ItemDrops, TheHostsOwnKeysAreCheckedHere) {
    // As the server, the hero has no host to send keys to, so the queued key goes straight to the
    // verification service under its own user id.
    network.server = true;
    network.clientTokens[kUser] = "own";
    inventory->CreateClientRecords(kUser, true);
    drops.AddClient(kUser, true);
    Answers({{kVerify, {Reply(R"({"Success": true, "Items": [{"Valid": true, "ItemType": "boots", "UserID": "QU_hero", "ItemID": 88}]})")}}});
    drops.QueueGiftKey(77);
    drops.Update(0.0f);
    EXPECT_TRUE(network.giftReceipts.empty());
    ASSERT_TRUE(Pump([&] { return !inventory->GetItems().empty(); }));
    EXPECT_EQ(webtest::Service().Requests()[0].body, R"({"Receipts": [{"UserID": "QU_hero", "Key": 77}]})");
    // The valid item lands in two places, unopened in the local inventory and in the hero's gift
    // list as a host's user. No notification is sent, as the receiver is this process.
    EXPECT_EQ(Listed(), std::vector<std::string>{"boots:3"});
    EXPECT_EQ(drops.GetGiftCount(kUser), 1u);
    EXPECT_TRUE(network.notifications.empty());
}

}  // namespace
}  // namespace invtest
