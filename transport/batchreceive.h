#pragma once
// The peer's batched receive. The link layer (ENet) reads its socket one datagram a system call,
// and under a flood of strangers that call is the largest part of what a datagram costs. So a
// pass reads the peer's socket with recvmmsg, many datagrams a call, and serves the link layer
// from that batch: the transport defines enet_socket_receive, which the link layer's shared
// library calls through its procedure linkage table, so that the program's definition is the one
// it reaches. For the socket of the pass running on this thread it hands out the batch's next
// datagram, unchanged, and reads another batch when this one is used up (what the layer cannot
// use is dropped on the way, below); for every other socket
// (other peers' outside their passes, a bare link-layer host) it is the link layer's own.
//
// The established connections have sockets of their own (rakpeer_link.cpp, OpenOwnSocket), waited
// on with the peer's socket as one set (epoll): a pass's first batch, and each after a full one,
// takes what those hold first, up to a pass's share of them together, and only then the peer's
// socket's strangers, so that a flood delays a player's datagrams by a batch at most. (After a
// batch that was not full the sockets were just emptied: the pass reads on without asking the set,
// and the next pass comes as soon as anything arrives.) The link layer reads them all alike, as
// its socket's.
//
// Each datagram still goes through the layer's receive loop in the order it came: the gate's
// answer to one (a link request, a message on a link) depends on what the layer made of those
// before it (the link it just brought up, the peer it just took), and the layer checks its own
// checksum over the bytes as always. Sorting a whole batch through the gate before the layer
// reads any of it would answer later datagrams against a stale picture of the links.
//
// Guarded by its peer's lock, like everything the pass touches.
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <memory>

#include "transport/gettime.h"

namespace RakNet {

class ReceiveBatch {
public:
    // Datagrams one system call reads.
    static constexpr size_t kDatagrams = 64;
    // The most a pass reads of the peer's socket, and of the connections' own together: as many
    // as the link layer reads in one call of its service, so that a flood leaves the pass's other
    // work (deadlines, the timer, the replies) its turn.
    static constexpr size_t kPerPass = 256;

    ReceiveBatch();
    ~ReceiveBatch();
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    // For a pass's duration, the link layer's reads of fd on this thread come from the batch.
    class Serving {
    public:
        // sockets: an epoll set holding fd and the connections' own sockets, read first (-1:
        // fd alone).
        Serving(ReceiveBatch& batch, int fd, int sockets = -1);
        ~Serving();
        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;

    private:
        ReceiveBatch* mPrevious;
        int mPreviousFd;
    };

    // The next datagram into the buffers and its sender into address, as enet_socket_receive
    // answers: its length, 0 when none waits (or the pass has read its share), -1 on an error
    // of the socket. A datagram the layer cannot use (empty, shorter than its header, longer than
    // the buffers or cut by the kernel) is dropped on the way: it neither ends the layer's receive
    // loop nor fails its service, and it counts towards the pass's share like any other.
    int Next(ENetAddress* address, ENetBuffer* buffers, size_t bufferCount);
    // Datagrams read and not yet handed out: the next pass serves them first.
    bool Holds() const { return mNext < mCount; }
    // When the datagram handed out last was read, on GetTime's clock: one reading of the clock
    // serves a batch.
    Time ReadAt() const { return mReadAt; }
    // The socket is closed: what it read goes with it.
    void Clear() { mNext = mCount = 0; }

    // The batch serving reads of fd on this thread, if any.
    static ReceiveBatch* ServingOn(int fd);

private:
    // Reads the next batch; false when nothing was read (mFailed: because of an error).
    bool Refill();
    // Into the batch, what the connections' own sockets that are ready hold.
    void ReadOwnSockets();

    int mFd = -1;
    int mSockets = -1;
    size_t mNext = 0;
    size_t mCount = 0;
    size_t mReadThisPass = 0;
    size_t mOwnReadThisPass = 0;
    bool mLookAtOwn = false;  // the pass's first batch, or the last one was full
    bool mFailed = false;
    Time mReadAt = 0;
    // Slots of the largest datagram the layer reads, made on the first read.
    std::unique_ptr<uint8_t[]> mSlots;
    mmsghdr mHeaders[kDatagrams];
    iovec mParts[kDatagrams];
    sockaddr_in mFrom[kDatagrams];
};

}  // namespace RakNet
