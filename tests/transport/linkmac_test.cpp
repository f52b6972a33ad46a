// The links' tags: both sides make the same key of the hello and the same tag of a datagram,
// whether the layer hands it over in parts (sending) or whole (receiving), and nothing else
// makes it; the table of keys keeps an id to its link and does not grow with links that ended.
#include <gtest/gtest.h>

#include <enet/enet.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/linkmac.h"

using namespace RakNet;

namespace linkmactest {

bool SameKey(const SipKey& a, const SipKey& b) { return a.k0 == b.k0 && a.k1 == b.k1; }

TEST(LinkKey, IsMadeOfThePasswordTheCookieBothGuidsAndTheRequestsId) {
    const SipKey key = linkmac::DeriveKey("pw", 0x1122334455667788, RakNetGUID(7), RakNetGUID(9), 0xCAFEF00D);
    EXPECT_TRUE(SameKey(key, linkmac::DeriveKey("pw", 0x1122334455667788, RakNetGUID(7), RakNetGUID(9), 0xCAFEF00D)));
    struct Case {
        const char* name;
        SipKey other;
    };
    const Case cases[] = {
        {"another password", linkmac::DeriveKey("pW", 0x1122334455667788, RakNetGUID(7), RakNetGUID(9), 0xCAFEF00D)},
        {"no password", linkmac::DeriveKey("", 0x1122334455667788, RakNetGUID(7), RakNetGUID(9), 0xCAFEF00D)},
        {"another cookie", linkmac::DeriveKey("pw", 0x1122334455667789, RakNetGUID(7), RakNetGUID(9), 0xCAFEF00D)},
        {"the GUIDs swapped", linkmac::DeriveKey("pw", 0x1122334455667788, RakNetGUID(9), RakNetGUID(7), 0xCAFEF00D)},
        {"another id", linkmac::DeriveKey("pw", 0x1122334455667788, RakNetGUID(7), RakNetGUID(9), 0xCAFEF00E)},
    };
    for (const Case& c : cases) EXPECT_FALSE(SameKey(key, c.other)) << c.name;
}

// A datagram of a link as the layer sends it: the header (with the sent time), the field holding
// the seed, then a command and its payload in buffers of their own.
struct Datagram {
    std::vector<uint8_t> header{0x80, 0x05, 0x12, 0x34, 0, 0, 0, 0};
    std::vector<uint8_t> command{0x86, 0x01, 0x00, 0x02, 0x00, 0x05};
    std::vector<uint8_t> payload{0x86, 'h', 'e', 'l', 'l', 'o'};

    void Seed(uint32_t seed) { std::memcpy(header.data() + 4, &seed, 4); }
    std::vector<uint8_t> Whole() const {
        std::vector<uint8_t> whole = header;
        whole.insert(whole.end(), command.begin(), command.end());
        whole.insert(whole.end(), payload.begin(), payload.end());
        return whole;
    }
    uint32_t TagInParts(const linkmac::LinkKeys& keys) {
        const ENetBuffer parts[] = {
            {header.data(), header.size()}, {command.data(), command.size()}, {payload.data(), payload.size()}};
        const linkmac::Scope scope(&keys);
        return linkmac::Checksum(parts, 3);
    }
};

// A host of the layer whose peers the tests set up by hand, as links in use or ended.
class Layer {
public:
    Layer() {
        enet_initialize();
        mHost = enet_host_create(nullptr, 8, 1, 0, 0);
    }
    ~Layer() { enet_host_destroy(mHost); }
    const ENetHost& Host() const { return *mHost; }
    void Use(size_t index, uint32_t connectId, const ENetAddress& at) {
        ENetPeer& peer = mHost->peers[index];
        peer.state = ENET_PEER_STATE_CONNECTED;
        peer.connectID = connectId;
        peer.address = at;
    }
    void End(size_t index) { mHost->peers[index].state = ENET_PEER_STATE_DISCONNECTED; }

private:
    ENetHost* mHost = nullptr;
};

constexpr ENetAddress kPlayer{0x0100007F, 4000};
constexpr ENetAddress kOther{0x0100007F, 4001};

TEST(LinkTag, IsTheSameInPartsAndWholeAndTellsAnyChangedByteIdOrKey) {
    Layer layer;
    linkmac::LinkKeys keys;
    const SipKey key = linkmac::DeriveKey("", 42, RakNetGUID(1), RakNetGUID(2), 0xCAFEF00D);
    ASSERT_TRUE(keys.Add(layer.Host(), 0xCAFEF00D, key, kPlayer));
    Datagram sent;
    sent.Seed(0xCAFEF00D);
    const uint32_t tag = sent.TagInParts(keys);
    // The receiving side: the datagram whole, its tag in the field.
    std::vector<uint8_t> received = sent.Whole();
    std::memcpy(received.data() + 4, &tag, 4);
    EXPECT_TRUE(linkmac::Proves(keys, received.data(), received.size(), 0xCAFEF00D));
    EXPECT_FALSE(linkmac::Proves(keys, received.data(), received.size(), 0xCAFEF00E));
    for (size_t i = 0; i < received.size(); ++i) {
        if (i >= 4 && i < 8) continue;
        std::vector<uint8_t> changed = received;
        changed[i] ^= 0x01;
        EXPECT_FALSE(linkmac::Proves(keys, changed.data(), changed.size(), 0xCAFEF00D)) << "byte " << i;
    }
    linkmac::LinkKeys otherKeys;
    ASSERT_TRUE(otherKeys.Add(layer.Host(), 0xCAFEF00D,
                              linkmac::DeriveKey("x", 42, RakNetGUID(1), RakNetGUID(2), 0xCAFEF00D), kPlayer));
    EXPECT_FALSE(linkmac::Proves(otherKeys, received.data(), received.size(), 0xCAFEF00D));
    // Without a key for its link, a datagram gets a tag nobody can match; naming no link, none.
    const linkmac::LinkKeys none;
    EXPECT_NE(sent.TagInParts(none), tag);
    sent.Seed(0);
    EXPECT_EQ(sent.TagInParts(keys), 0u);
}

TEST(LinkKeys, KeepAnIdToTheLinkHoldingItAndDoNotGrowWithLinksThatEnded) {
    Layer layer;
    linkmac::LinkKeys keys;
    const SipKey key{1, 2};
    EXPECT_FALSE(keys.Add(layer.Host(), 0, key, kPlayer));  // 0 names no link
    ASSERT_TRUE(keys.Add(layer.Host(), 77, key, kPlayer));
    layer.Use(0, 77, kPlayer);
    // Another source may not take the id from the link using it, but may once it ended.
    EXPECT_FALSE(keys.Add(layer.Host(), 77, SipKey{3, 4}, kOther));
    EXPECT_TRUE(SameKey(*keys.Find(77), key));
    EXPECT_TRUE(keys.Add(layer.Host(), 77, key, kPlayer));  // the link's own repeat
    layer.End(0);
    EXPECT_TRUE(keys.Add(layer.Host(), 77, SipKey{3, 4}, kOther));
    // A source opening link after link that ends never makes the table grow beyond a bound.
    layer.Use(1, 5, kPlayer);
    ASSERT_TRUE(keys.Add(layer.Host(), 5, key, kPlayer));
    size_t largest = 0;
    for (uint32_t id = 1000; id < 3000; ++id) {
        ASSERT_TRUE(keys.Add(layer.Host(), id, key, kOther));
        largest = std::max(largest, keys.Count());
    }
    EXPECT_LT(largest, 200u);
    ASSERT_NE(keys.Find(5), nullptr);  // the link in use keeps its key through every sweep
    keys.KeepInUse(layer.Host());
    EXPECT_EQ(keys.Count(), 1u);
}

}  // namespace linkmactest
