/*
 * Carries packets between store ids over a non-blocking loopback UDP socket, with files in the
 * registry folder mapping each id to a port. Open must succeed before packets can move. Sends find
 * the target through the port cache in mPeers, while both receive calls go through FillHeld, which
 * checks a datagram against the same registrations and parks it until ReadP2PPacket takes it.
 * Sending and receiving only queue session events in mPending; RunCallbacks hands them to the
 * callback.
 */
#include "platform/store/storep2p.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "platform/store/registration.h"

namespace {

constexpr uint8_t kMarker[4] = {'G', 'S', 'P', '2'};
// 4 marker bytes and 8 id bytes make 12, so the largest datagram is 12 + 1492 = 1504 bytes.
constexpr size_t kHeaderSize = sizeof kMarker + 8;
constexpr int64_t kLookupRefreshMs = 1000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The registry must already end in a slash, which Open sees to: "/tmp/reg/" and 42 give
// "/tmp/reg/42.p2p".
std::string RegistrationPath(const std::string& registry, uint64_t storeId) {
    return registry + std::to_string(storeId) + ".p2p";
}

// The port a registration names, 0 when there is none.
uint16_t ReadRegistration(const std::string& path) {
    std::ifstream in(path);
    unsigned port = 0;
    long pid = 0;
    // Both numbers must parse, so a file without the second counts as no registration. The range
    // check precedes the narrowing, which would turn 65537 into port 1.
    if (!(in >> port >> pid) || port == 0 || port > 65535) return 0;
    return static_cast<uint16_t>(port);
}

}  // namespace

StoreP2PEndpoint::~StoreP2PEndpoint() { Close(); }

bool StoreP2PEndpoint::Open(const std::string& registry, uint64_t storeId) {
    std::lock_guard lock(mLock);
    if (mFd >= 0 || registry.empty() || storeId == 0) return false;
    std::string folder = registry;
    if (folder.back() != '/') folder += '/';
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The port stays 0, so bind picks a free one and getsockname writes it back into address for
    // the registration.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return false;
    }
    const std::string path = RegistrationPath(folder, storeId);
    // Registered before any member is set, so a refusal has only the socket to undo and the
    // endpoint stays closed.
    if (!TakeRegistration(path, ntohs(address.sin_port))) {
        ::close(fd);
        return false;
    }
    mFd = fd;
    mStoreId = storeId;
    mRegistry = folder;
    mRegistration = path;
    return true;
}

void StoreP2PEndpoint::Close() {
    std::lock_guard lock(mLock);
    // Makes a repeated Close, or the destructor after one, do nothing. Below, the registration
    // goes before the socket, so the file does not outlast the bound port.
    if (mFd < 0) return;
    ::unlink(mRegistration.c_str());
    ::close(mFd);
    mFd = -1;
    mStoreId = 0;
    mPeers.clear();
    mKnown.clear();
    mAccepted.clear();
    mHeld = false;
}

uint16_t StoreP2PEndpoint::LookUpPort(uint64_t storeId, bool refresh) {
    Peer& peer = mPeers[storeId];
    const int64_t now = NowMs();
    // A port read at 5000 ms is reused up to 5999 and read again at 6000. A stored 0 is never
    // reused, so a peer that registers late is found by the next send.
    if (refresh || peer.port == 0 || now - peer.readAt >= kLookupRefreshMs) {
        peer.port = ReadRegistration(RegistrationPath(mRegistry, storeId));
        peer.readAt = now;
    }
    return peer.port;
}

bool StoreP2PEndpoint::IsRegisteredPort(uint64_t storeId, uint16_t port) {
    auto known = mPeers.find(storeId);
    // The cache can only confirm a port. On a mismatch the file is read again, so a peer that came
    // back on a new port is recognised, and later sends use that port too.
    if (known != mPeers.end() && known->second.port == port) return true;
    // Read once; a sender who registered nothing leaves no trace.
    const uint16_t registered = ReadRegistration(RegistrationPath(mRegistry, storeId));
    if (registered == 0) return false;
    mPeers[storeId] = {registered, NowMs()};
    return registered == port;
}

bool StoreP2PEndpoint::SendP2PPacket(uint64_t target, const void* data, uint32_t length, int, int) {
    std::lock_guard lock(mLock);
    // Null data is allowed with length 0, which sends a bare 12-byte header.
    if (mFd < 0 || length > kMaxPacketSize || (!data && length)) return false;
    const uint16_t port = LookUpPort(target, false);
    if (port == 0) {
        mPending.emplace_back(kCallbackSessionConnectFail, target);
        return false;
    }
    uint8_t datagram[kHeaderSize + kMaxPacketSize];
    std::memcpy(datagram, kMarker, sizeof kMarker);
    // The id goes out highest byte first: i = 0 shifts by 56, i = 7 by 0. FillHeld rebuilds it in
    // the same order.
    for (int i = 0; i < 8; ++i) datagram[sizeof kMarker + i] = static_cast<uint8_t>(mStoreId >> (56 - 8 * i));
    if (length) std::memcpy(datagram + kHeaderSize, data, length);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const ssize_t sent = ::sendto(mFd, datagram, kHeaderSize + length, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent == static_cast<ssize_t>(kHeaderSize + length);
}

bool StoreP2PEndpoint::FillHeld() {
    if (mHeld) return true;
    if (mFd < 0) return false;
    // The spare byte exposes oversized datagrams: recvfrom cuts them to 1505 bytes, which fails
    // the 1504 limit below instead of passing as a complete packet.
    uint8_t datagram[kHeaderSize + kMaxPacketSize + 1];
    for (;;) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t got = ::recvfrom(mFd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &size);
        // The socket does not block, so an empty queue ends the loop here. Rejected datagrams are
        // dropped and the loop goes on.
        if (got < 0) return false;
        if (static_cast<size_t>(got) < kHeaderSize || static_cast<size_t>(got) > kHeaderSize + kMaxPacketSize ||
            std::memcmp(datagram, kMarker, sizeof kMarker) != 0 || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        uint64_t sender = 0;
        for (int i = 0; i < 8; ++i) sender = sender << 8 | datagram[sizeof kMarker + i];
        const uint16_t port = ntohs(from.sin_port);
        if (sender == 0 || !IsRegisteredPort(sender, port)) continue;
        // insert reports true only for an id not yet in mKnown, so a sender raises one request
        // until Close empties the set.
        if (mKnown.insert(sender).second) mPending.emplace_back(kCallbackSessionRequest, sender);
        mHeldSender = sender;
        mHeldData.assign(datagram + kHeaderSize, datagram + got);
        mHeld = true;
        return true;
    }
}

bool StoreP2PEndpoint::IsP2PPacketAvailable(uint32_t* size, int) {
    std::lock_guard lock(mLock);
    if (!FillHeld()) return false;
    if (size) *size = static_cast<uint32_t>(mHeldData.size());
    return true;
}

bool StoreP2PEndpoint::ReadP2PPacket(void* buffer, uint32_t size, uint32_t* read, uint64_t* sender, int) {
    std::lock_guard lock(mLock);
    // FillHeld runs first because mHeldData describes the next packet only after it succeeds. A
    // buffer of 64 bytes for a 100-byte packet fails but leaves it held, so the caller can retry
    // with a larger one.
    if (!FillHeld() || !buffer || size < mHeldData.size()) return false;
    if (!mHeldData.empty()) std::memcpy(buffer, mHeldData.data(), mHeldData.size());
    if (read) *read = static_cast<uint32_t>(mHeldData.size());
    if (sender) *sender = mHeldSender;
    mHeld = false;
    return true;
}

bool StoreP2PEndpoint::AcceptP2PSessionWithUser(uint64_t storeId) {
    std::lock_guard lock(mLock);
    if (storeId == 0) return false;
    mAccepted.insert(storeId);
    return true;
}

bool StoreP2PEndpoint::IsSessionAccepted(uint64_t storeId) const {
    std::lock_guard lock(mLock);
    return mAccepted.count(storeId) != 0;
}

size_t StoreP2PEndpoint::GetKnownPeerCount() const {
    std::lock_guard lock(mLock);
    return mPeers.size();
}

void StoreP2PEndpoint::SetSessionCallback(SessionCallback callback) {
    std::lock_guard lock(mLock);
    mCallback = std::move(callback);
}

void StoreP2PEndpoint::RunCallbacks() {
    std::vector<std::pair<int32_t, uint64_t>> pending;
    SessionCallback callback;
    {
        std::lock_guard lock(mLock);
        // Events and callback are taken under the lock but run outside it, so the callback may
        // send or read without deadlocking on mLock. Events raised meanwhile wait for the next
        // run.
        pending.swap(mPending);
        callback = mCallback;
    }
    if (!callback) return;
    for (const auto& [id, storeId] : pending) callback(id, storeId);
}
