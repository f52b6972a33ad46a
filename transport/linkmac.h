#pragma once
// The proof every datagram of a link carries once the hello has run. Nothing else in a link-layer
// datagram binds it to its link but the peer index, a 2-bit session and the source address,
// which anyone on a network that lets senders forge source addresses can give: such a sender
// could close a player's link or speak in its name. So each datagram carries, in the link layer's
// checksum field, a 32-bit tag made with a key of that link alone, which both sides derive from
// the hello (the accepting side's cookie, which only the holder of the address receives, and the
// password); the link layer drops every datagram whose tag is wrong before it reads a command.
//
// The layer's checksum hook is handed the datagram with the link's connect id in that field (0
// when the datagram names no link: a request to open one, which the cookie's tag in its data
// binds to its source instead) and gets no host or peer: the keys are found by that connect id,
// in the table the thread's Scope names (the peer whose pass or flush runs).
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "transport/admission/siphash.h"
#include "transport/raknettypes.h"

namespace RakNet::linkmac {

// The tag field's size. The layer packs a datagram's commands up to the link's MTU without
// counting the field: a link sending the largest datagrams the layer reads has an MTU that
// leaves the field's bytes free.
inline constexpr size_t kTagSize = sizeof(enet_uint32);

// The link's key: the first 16 bytes of HMAC-SHA256(password, "GLR link key" || cookie ||
// connecting GUID || accepting GUID || the link request's connect id).
SipKey DeriveKey(std::string_view password, uint64_t cookie, RakNetGUID connecting, RakNetGUID accepting,
                 uint32_t connectId);

// The keys of one host's links, by the connect id of the request that opened each.
class LinkKeys {
public:
    // The key of the link the layer opens (or opened) at that address with that id. False for id
    // 0, and when a link of the layer at another address or port holds the id: that link keeps
    // its key, this one gets none.
    bool Add(const ENetHost& layer, uint32_t connectId, const SipKey& key, const ENetAddress& at);
    const SipKey* Find(uint32_t connectId) const;
    // Keeps only the keys of the host's links in use (a peer that is not disconnected, with that
    // id and address): links end in many ways, some inside the layer, and all of them end here.
    void KeepInUse(const ENetHost& layer);
    // KeepInUse when the table has grown well past the links it held at the last sweep: a
    // source that keeps opening links it lets go costs an amortised sweep, never a growing table.
    void SweepWhenGrown(const ENetHost& layer);
    void Clear() { mKeys.clear(); }
    size_t Count() const { return mKeys.size(); }

private:
    struct Entry {
        SipKey key;
        uint32_t host = 0;
        uint16_t port = 0;
    };
    std::unordered_map<uint32_t, Entry> mKeys;
    size_t mKeptAtSweep = 0;
};

// The field's value for a datagram given in buffers whose checksum field holds the seed: 0 for
// seed 0, else the lower 32 bits of SipHash-2-4 under the seed's key over the whole datagram, in
// network order. keys may be null, or lack the seed: the datagram then gets a tag nobody can
// match.
uint32_t Tag(const LinkKeys* keys, const ENetBuffer* buffers, size_t count);
// Whether a datagram as it came (its tag in the field) proves itself for the link of connectId,
// as the layer checks it on receipt.
bool Proves(const LinkKeys& keys, const uint8_t* data, size_t length, uint32_t connectId);
// Where the field is in a datagram whose first two bytes are given; 0 when they are missing.
size_t FieldOffset(const uint8_t* data, size_t length);

// The keys the hook uses on this thread while the scope lives (nested scopes restore the outer).
class Scope {
public:
    explicit Scope(const LinkKeys* keys);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const LinkKeys* mPrevious;
};

// The link layer's checksum hook (ENetHost::checksum), for every host whose links carry tags.
enet_uint32 Checksum(const ENetBuffer* buffers, size_t count);

}  // namespace RakNet::linkmac
