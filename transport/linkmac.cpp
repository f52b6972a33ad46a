#include "transport/linkmac.h"

#include <cstring>

#include "systemlib/assert.h"
#include "systemlib/securerandom.h"
#include "util/hmacsha256.h"

namespace RakNet::linkmac {
namespace {

thread_local const LinkKeys* tKeys = nullptr;

// A tag under a key nobody holds: what a datagram gets whose link has no key here.
const SipKey& NobodysKey() {
    static const SipKey key = [] {
        SipKey drawn;
        while (!SecureRandomBytes(&drawn, sizeof drawn)) {}
        return drawn;
    }();
    return key;
}

void PutBigEndian(uint8_t*& at, uint64_t value) {
    for (int i = 0; i < 8; ++i) *at++ = static_cast<uint8_t>(value >> (56 - 8 * i));
}

uint64_t LoadLittleEndian(const uint8_t* p) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word |= uint64_t{p[i]} << (8 * i);
    return word;
}

// A datagram in one piece: the layer sends one in parts (header, commands, payloads), which are
// copied here, at most the largest datagram it makes.
struct Gathered {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

bool Gather(const ENetBuffer* buffers, size_t count, Gathered& out) {
    if (count == 1) {
        out = {static_cast<const uint8_t*>(buffers[0].data), buffers[0].dataLength};
        return true;
    }
    thread_local uint8_t scratch[ENET_PROTOCOL_MAXIMUM_MTU];
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        if (buffers[i].dataLength > sizeof scratch - length) return false;
        std::memcpy(scratch + length, buffers[i].data, buffers[i].dataLength);
        length += buffers[i].dataLength;
    }
    out = {scratch, length};
    return true;
}

uint32_t TagOf(const SipKey& key, const uint8_t* data, size_t length) {
    return ENET_HOST_TO_NET_32(static_cast<uint32_t>(SipHash24(key, data, length)));
}

}  // namespace

SipKey DeriveKey(std::string_view password, uint64_t cookie, RakNetGUID connecting, RakNetGUID accepting,
                 uint32_t connectId) {
    static constexpr char kLabel[] = "GLR link key";
    uint8_t message[sizeof kLabel - 1 + 8 + 8 + 8 + 4];
    uint8_t* at = message;
    std::memcpy(at, kLabel, sizeof kLabel - 1);
    at += sizeof kLabel - 1;
    PutBigEndian(at, cookie);
    PutBigEndian(at, connecting.g);
    PutBigEndian(at, accepting.g);
    std::memcpy(at, &connectId, sizeof connectId);  // as the request carried it
    uint8_t digest[kHmacSha256Size];
    HmacSha256(password.data(), password.size(), message, sizeof message, digest);
    return SipKey{LoadLittleEndian(digest), LoadLittleEndian(digest + 8)};
}

bool LinkKeys::Add(const ENetHost& layer, uint32_t connectId, const SipKey& key, const ENetAddress& at) {
    // Id 0 stands for no link in the field: a link of that id could not be told from a request.
    if (connectId == 0) return false;
    SweepWhenGrown(layer);
    auto found = mKeys.find(connectId);
    if (found != mKeys.end() && (found->second.host != at.host || found->second.port != at.port)) {
        // Perhaps the key of a link that has ended since the last sweep.
        KeepInUse(layer);
        found = mKeys.find(connectId);
        if (found != mKeys.end()) return false;
    }
    mKeys[connectId] = Entry{key, at.host, at.port};
    return true;
}

const SipKey* LinkKeys::Find(uint32_t connectId) const {
    const auto found = mKeys.find(connectId);
    return found == mKeys.end() ? nullptr : &found->second.key;
}

void LinkKeys::KeepInUse(const ENetHost& layer) {
    std::unordered_map<uint32_t, Entry> kept;
    for (size_t i = 0; i < layer.peerCount; ++i) {
        const ENetPeer& peer = layer.peers[i];
        if (peer.state == ENET_PEER_STATE_DISCONNECTED) continue;
        const auto found = mKeys.find(peer.connectID);
        if (found != mKeys.end() && found->second.host == peer.address.host && found->second.port == peer.address.port)
            kept.insert(*found);
    }
    mKeys.swap(kept);
    mKeptAtSweep = mKeys.size();
}

void LinkKeys::SweepWhenGrown(const ENetHost& layer) {
    constexpr size_t kSlack = 64;
    if (mKeys.size() > 2 * mKeptAtSweep + kSlack) KeepInUse(layer);
}

size_t FieldOffset(const uint8_t* data, size_t length) {
    if (!data || length < 2) return 0;
    const auto field = static_cast<uint16_t>((data[0] << 8) | data[1]);
    const size_t offset = (field & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
    return length >= offset + 4 ? offset : 0;
}

uint32_t Tag(const LinkKeys* keys, const ENetBuffer* buffers, size_t count) {
    Gathered datagram;
    if (count == 0 || !Gather(buffers, count, datagram)) return TagOf(NobodysKey(), nullptr, 0);
    const size_t offset = FieldOffset(datagram.data, datagram.length);
    if (offset == 0) return TagOf(NobodysKey(), datagram.data, datagram.length);
    uint32_t seed = 0;
    std::memcpy(&seed, datagram.data + offset, sizeof seed);
    if (seed == 0) return 0;
    const SipKey* key = keys ? keys->Find(seed) : nullptr;
    return TagOf(key ? *key : NobodysKey(), datagram.data, datagram.length);
}

bool Proves(const LinkKeys& keys, const uint8_t* data, size_t length, uint32_t connectId) {
    const size_t offset = FieldOffset(data, length);
    if (offset == 0 || connectId == 0 || length > ENET_PROTOCOL_MAXIMUM_MTU) return false;
    thread_local uint8_t copy[ENET_PROTOCOL_MAXIMUM_MTU];
    std::memcpy(copy, data, length);
    uint32_t given = 0;
    std::memcpy(&given, copy + offset, sizeof given);
    std::memcpy(copy + offset, &connectId, sizeof connectId);
    const ENetBuffer buffer{copy, length};
    return Tag(&keys, &buffer, 1) == given;
}

Scope::Scope(const LinkKeys* keys) : mPrevious(tKeys) { tKeys = keys; }

Scope::~Scope() { tKeys = mPrevious; }

enet_uint32 Checksum(const ENetBuffer* buffers, size_t count) {
    // Every pass and flush of a host with this hook names its keys: without them no datagram of
    // a link would pass.
    ORVU_ASSERT(tKeys != nullptr);
    return Tag(tKeys, buffers, count);
}

}  // namespace RakNet::linkmac
