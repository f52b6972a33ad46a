// The peer's batched receive (batchreceive.h) and the definition of enet_socket_receive that
// serves the link layer from it.
#include "transport/batchreceive.h"

#include <dlfcn.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "transport/linkmac.h"

namespace RakNet {
namespace {

// The largest datagram the link layer reads (and the size of its own receive buffer).
constexpr size_t kSlotBytes = ENET_PROTOCOL_MAXIMUM_MTU;
// The smallest the peer reads: the layer's header without its sent time, and the link's tag
// field that every link datagram carries (linkmac.h). Offline messages are longer.
constexpr size_t kSmallestDatagram = offsetof(ENetProtocolHeader, sentTime) + linkmac::kTagSize;

thread_local ReceiveBatch* tServing = nullptr;
thread_local int tServingFd = -1;

}  // namespace

ReceiveBatch::ReceiveBatch() = default;
ReceiveBatch::~ReceiveBatch() = default;

ReceiveBatch::Serving::Serving(ReceiveBatch& batch, int fd, int sockets)
    : mPrevious(tServing), mPreviousFd(tServingFd) {
    tServing = &batch;
    tServingFd = fd;
    batch.mFd = fd;
    batch.mSockets = sockets;
    batch.mReadThisPass = 0;
    batch.mOwnReadThisPass = 0;
    batch.mLookAtOwn = true;
    // What an earlier pass left is handed out now: the times the gate sees never go back.
    if (batch.Holds()) batch.mReadAt = GetTime();
}

ReceiveBatch::Serving::~Serving() {
    tServing = mPrevious;
    tServingFd = mPreviousFd;
}

ReceiveBatch* ReceiveBatch::ServingOn(int fd) { return tServing && tServingFd == fd ? tServing : nullptr; }

bool ReceiveBatch::Refill() {
    mNext = mCount = 0;
    mFailed = false;
    if (!mSlots) mSlots = std::make_unique<uint8_t[]>(kDatagrams * kSlotBytes);
    for (size_t i = 0; i < kDatagrams; ++i) {
        mParts[i] = {mSlots.get() + i * kSlotBytes, kSlotBytes};
        mHeaders[i] = {};
        mHeaders[i].msg_hdr.msg_name = &mFrom[i];
        mHeaders[i].msg_hdr.msg_namelen = sizeof mFrom[i];
        mHeaders[i].msg_hdr.msg_iov = &mParts[i];
        mHeaders[i].msg_hdr.msg_iovlen = 1;
    }
    if (mLookAtOwn) ReadOwnSockets();
    if (mCount == 0 && mReadThisPass < kPerPass) {
        const size_t wanted = std::min(kDatagrams, kPerPass - mReadThisPass);
        const int got = ::recvmmsg(mFd, mHeaders, static_cast<unsigned>(wanted), MSG_DONTWAIT, nullptr);
        if (got <= 0) {
            mFailed = got < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
            return false;
        }
        mCount = static_cast<size_t>(got);
        mReadThisPass += mCount;
    }
    if (mCount == 0) return false;
    mLookAtOwn = mCount == kDatagrams;
    mReadAt = GetTime();
    return true;
}

void ReceiveBatch::ReadOwnSockets() {
    if (mSockets < 0 || mOwnReadThisPass >= kPerPass) return;
    epoll_event ready[kDatagrams];
    const int readyCount = ::epoll_wait(mSockets, ready, static_cast<int>(kDatagrams), 0);
    for (int i = 0; i < readyCount && mCount < kDatagrams && mOwnReadThisPass < kPerPass; ++i) {
        if (ready[i].data.fd == mFd) continue;
        const size_t wanted = std::min(kDatagrams - mCount, kPerPass - mOwnReadThisPass);
        const int got =
            ::recvmmsg(ready[i].data.fd, mHeaders + mCount, static_cast<unsigned>(wanted), MSG_DONTWAIT, nullptr);
        // An error there (the other side's port closed, as the kernel heard by ICMP) is that
        // socket's alone, and taken by the read: the others are read all the same.
        if (got <= 0) continue;
        mCount += static_cast<size_t>(got);
        mOwnReadThisPass += static_cast<size_t>(got);
    }
}

int ReceiveBatch::Next(ENetAddress* address, ENetBuffer* buffers, size_t bufferCount) {
    size_t room = 0;
    for (size_t i = 0; i < bufferCount; ++i) room += buffers[i].dataLength;
    for (;;) {
        if (!Holds() && !Refill()) return mFailed ? -1 : 0;
        const size_t slot = mNext++;
        const mmsghdr& header = mHeaders[slot];
        // The layer would end its receive loop at an empty one (0 is "nothing waits") and fail its
        // service at one it cannot hold; one too short for its header it reads and drops. Each is
        // dropped here instead and the next one served: it still counts towards the pass's share.
        if (header.msg_len < kSmallestDatagram || header.msg_len > room || (header.msg_hdr.msg_flags & MSG_TRUNC))
            continue;
        // Into the buffers in turn, as a scattered read would fill them.
        const uint8_t* from = mSlots.get() + slot * kSlotBytes;
        for (size_t i = 0, left = header.msg_len; i < bufferCount && left > 0; ++i) {
            const size_t n = std::min(left, buffers[i].dataLength);
            std::memcpy(buffers[i].data, from, n);
            from += n;
            left -= n;
        }
        if (address) {
            address->host = mFrom[slot].sin_addr.s_addr;
            address->port = ntohs(mFrom[slot].sin_port);
        }
        return static_cast<int>(header.msg_len);
    }
}

}  // namespace RakNet

// The link layer calls this to read a datagram: from the batch of the pass that serves the
// socket on this thread, else as the link layer itself reads.
int enet_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffers, size_t bufferCount) {
    if (RakNet::ReceiveBatch* batch = RakNet::ReceiveBatch::ServingOn(socket))
        return batch->Next(address, buffers, bufferCount);
    using Receive = int (*)(ENetSocket, ENetAddress*, ENetBuffer*, size_t);
    static const auto linkLayers = reinterpret_cast<Receive>(::dlsym(RTLD_NEXT, "enet_socket_receive"));
    return linkLayers ? linkLayers(socket, address, buffers, bufferCount) : -1;
}
