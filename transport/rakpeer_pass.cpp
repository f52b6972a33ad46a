// The network thread and the passes over the link. The thread sleeps until one of the link's
// sockets (the peer's, or an established connection's own) has a datagram, Send has queued a
// message (the wake-up) or the link has work due (the timer: resends, pings, time-outs, the
// deadlines of attempts and pending links, log lines); a fixed period is left only for an
// override that cannot be waited on. While it sleeps, a caller polling Receive, or sending at
// IMMEDIATE_PRIORITY, runs the pass itself: a message then crosses no thread on either side.
// While a caller polls, the sockets are left to it.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>

#include "transport/rakpeerimpl.h"

namespace RakNet {
namespace {

// How often an override without a descriptor is asked, and how soon a link in a state that only
// its own passes move along gets its next one.
constexpr Time kShortPassMs = 5;
// A caller whose polls of an empty queue follow each other within kTightPollUs polls in a loop:
// the network thread leaves the socket to it until kCallerPollUs after such a poll. A caller that
// sleeps in between (a frame loop, say) has its datagrams taken by the thread at once.
constexpr TimeUS kTightPollUs = 100;
constexpr TimeUS kCallerPollUs = 1000;
// The link acknowledges what a pass reads within that pass. A caller polling a stream would read
// it a datagram a pass, and acknowledge each alone: after a pass that delivered messages, its
// next one waits this long (unless the application sends meanwhile), so that one datagram of
// acknowledgements covers several.
constexpr TimeUS kAckHoldoffUs = 20;
// A message larger than a datagram comes in parts sent back to back, each acknowledged by the
// pass that reads it. Woken by every datagram, the receiving thread would read them a few at a
// time and answer each few with a datagram of acknowledgements: on loopback a 64 MB download
// took ~4,600 passes and as many acknowledgement datagrams, each a system call on both sides
// and a wake-up of the receiving thread for the sender. After a pass that read parts of a
// message still incomplete, the socket is left alone this long: the sender's window (hundreds
// of kilobytes) is far from drained meanwhile, and one datagram then acknowledges up to 32
// parts. A message complete in one datagram (all small traffic, round trips) never waits.
constexpr TimeUS kPartialMessageHoldoffUs = 100;
// A pass that took this many requests without their cookie or pings at least (a join needs a
// cookie or two) is part of a flood: the caller's thread then leaves the socket, and the gate's
// work, to the network thread for a while, however it polls.
constexpr uint64_t kStrangersInAPass = 32;
constexpr TimeUS kStrangersLeaveSocketUs = 100 * 1000;
// Replies a system call sends.
constexpr size_t kRepliesPerCall = 64;

void TakeReadable(int fd) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
}

}  // namespace

void RakPeer::Impl::Wake() {
    if (wakeFd < 0 || wakePending.exchange(true)) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

void RakPeer::Impl::NetworkLoop() {
    pthread_setname_np(pthread_self(), "RakPeerNetwork");
    const int socketsFd = linkSockets.load(std::memory_order_relaxed);
    std::vector<pollfd> fds;
    std::vector<int> extra;
    std::vector<Reply> sending;
    sending.reserve(kMaxReplies);
    bool overrideWaits = true;
    bool passDue = true;
    bool held = false;  // the last pass left datagrams it read: the next one comes at once
    uint64_t strangers = 0;
    TimeUS partsHeldUntil = 0;  // the socket is left alone until then (kPartialMessageHoldoffUs)
    while (running.load(std::memory_order_acquire)) {
        if (passDue) {
            {
                std::lock_guard lock(mutex);
                Pass(true);
                extra.clear();
                overrideWaits = OverrideDescriptors(extra);
                partsHeldUntil = readPartOfMessage ? GetTimeUS() + kPartialMessageHoldoffUs : 0;
                held = receiveBatch.Holds();
                strangers = strangersLastPass;
                sending.swap(replies);
            }
            if (strangers >= kStrangersInAPass)
                strangersUntil.store(GetTimeUS() + kStrangersLeaveSocketUs, std::memory_order_relaxed);
            SendReplies(sending);
        }
        // While a caller polls, the socket is its to read: waking for each datagram would only
        // take the lock from under it. The thread looks again when the caller has been quiet
        // for a while, and takes over then.
        const TimeUS now = GetTimeUS();
        const TimeUS socketLeftUntil = std::max(CallerQuietAt(), partsHeldUntil);
        const bool socketLeft = socketLeftUntil > now;
        fds.assign({{wakeFd, POLLIN, 0}, {timerFd, POLLIN, 0}});
        if (!socketLeft) fds.push_back({socketsFd, POLLIN, 0});
        for (int fd : extra) fds.push_back({fd, POLLIN, 0});
        TimeUS waitUs = overrideWaits ? kNever : kShortPassMs * 1000;
        if (socketLeft) waitUs = std::min(waitUs, socketLeftUntil - now);
        if (held) waitUs = 0;
        const int ready = Sleep(fds, waitUs);
        // Nothing to do when only the socket's quiet time was looked at and it is not over.
        passDue = ready != 0 || held || !overrideWaits ||
                  std::max(CallerQuietAt(), partsHeldUntil) <= GetTimeUS();
    }
}

int RakPeer::Impl::Sleep(std::vector<pollfd>& fds, TimeUS waitUs) {
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(waitUs / 1000000);
    wait.tv_nsec = static_cast<long>(waitUs % 1000000) * 1000;
    threadIdle.store(true, std::memory_order_release);
    const int ready = ::ppoll(fds.data(), fds.size(), waitUs == kNever ? nullptr : &wait, nullptr);
    threadIdle.store(false, std::memory_order_release);
    if (fds[0].revents & POLLIN) TakeReadable(wakeFd);
    if (fds[1].revents & POLLIN) TakeReadable(timerFd);
    // Sends queued from here on wake the thread again; those before are in the next pass.
    wakePending.store(false, std::memory_order_release);
    return ready;
}

TimeUS RakPeer::Impl::CallerQuietAt() const { return callerPollsUntil.load(std::memory_order_relaxed); }

void RakPeer::Impl::Pass(bool onNetworkThread) {
    if (!host) return;
    ServicingScope servicing(this);
    // The link layer reads the pass's datagrams from batches of the sockets, the established
    // connections' own first, many a system call, each in turn and unchanged (batchreceive.h says
    // why not the gate over a whole batch first).
    ReceiveBatch::Serving reading(receiveBatch, host->socket, linkSockets.load(std::memory_order_relaxed));
    if (onNetworkThread) PumpOverride(GetTime());
    const enet_uint32 receivedBefore = host->totalReceivedPackets;
    const uint64_t strangersBefore = gate.StrangersAsked();
    // What waits to be sent goes out in the pass's first datagrams, with the acknowledgements
    // still due.
    DrainSends();
    ServiceLink();
    RecountPaced();
    FitLinkPeers();
    ArmTimer(onNetworkThread);
    // Only a pass that read something: a stalled message (a part lost, its sender gone) must not
    // keep the thread waking on the holdoff's period.
    readPartOfMessage = host->totalReceivedPackets != receivedBefore && MessageUnderWay();
    strangersLastPass = gate.StrangersAsked() - strangersBefore;
    receiveHeld.store(receiveBatch.Holds(), std::memory_order_release);
}

bool RakPeer::Impl::MessageUnderWay() const {
    for (size_t i = 0; i < host->peerCount; ++i) {
        const ENetPeer& peer = host->peers[i];
        if (peer.state != ENET_PEER_STATE_CONNECTED) continue;
        // A reliable message waits here from its first part to its last (or for one sent before
        // it, which is as good a sign that more is coming).
        for (size_t c = 0; c < peer.channelCount; ++c)
            if (!enet_list_empty(&peer.channels[c].incomingReliableCommands)) return true;
    }
    return false;
}

void RakPeer::Impl::SendReplies(std::vector<Reply>& sending) const {
    const int fd = linkSocket.load(std::memory_order_relaxed);
    mmsghdr messages[kRepliesPerCall];
    iovec parts[kRepliesPerCall];
    for (size_t first = 0; fd >= 0 && first < sending.size();) {
        const size_t count = std::min(kRepliesPerCall, sending.size() - first);
        for (size_t i = 0; i < count; ++i) {
            Reply& reply = sending[first + i];
            parts[i] = {reply.bytes, reply.length};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &reply.to;
            messages[i].msg_hdr.msg_namelen = sizeof reply.to;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = ::sendmmsg(fd, messages, static_cast<unsigned>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A reply the kernel will not take now is lost like any datagram; the one that failed is
        // skipped.
        first += sent > 0 ? static_cast<size_t>(sent) : 1;
    }
    sending.clear();
}

bool RakPeer::Impl::TryPassFromCaller() {
    const TimeUS now = GetTimeUS();
    if (now < strangersUntil.load(std::memory_order_relaxed)) return false;
    if (now - callerPolledAt.exchange(now, std::memory_order_relaxed) < kTightPollUs)
        callerPollsUntil.store(now + kCallerPollUs, std::memory_order_relaxed);
    if (now < ackHoldoffUntil.load(std::memory_order_relaxed)) return false;
    if (!threadIdle.load(std::memory_order_acquire)) return false;
    // Without a datagram or a queued send there is nothing for a pass to do: the link's own
    // work wakes the network thread (the timer). Asking the sockets takes none of their locks,
    // so a caller polling in a loop does not hold up the datagrams coming in.
    pollfd socketReady{linkSockets.load(std::memory_order_relaxed), POLLIN, 0};
    if (!sendsQueued.load(std::memory_order_acquire) && !receiveHeld.load(std::memory_order_acquire) &&
        ::poll(&socketReady, 1, 0) <= 0)
        return false;
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    const uint64_t before = deliveredMessages;
    Pass(false);
    // Its answers leave with the network thread's next pass, which also serves what this one
    // read and left.
    if (!replies.empty() || receiveBatch.Holds()) Wake();
    if (readPartOfMessage)
        ackHoldoffUntil.store(GetTimeUS() + kPartialMessageHoldoffUs, std::memory_order_relaxed);
    else if (deliveredMessages != before)
        ackHoldoffUntil.store(GetTimeUS() + kAckHoldoffUs, std::memory_order_relaxed);
    return true;
}

bool RakPeer::Impl::TryFlushFromCaller() {
    if (!threadIdle.load(std::memory_order_acquire)) return false;
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (host) FlushNow();
    return true;
}

void RakPeer::Impl::FlushNow() {
    ServicingScope servicing(this);
    DrainSends();
    enet_host_flush(host);
    ArmTimer(false);
}

void RakPeer::Impl::OpenLinkPeers() { host->peerCount = linkPeerCapacity; }

void RakPeer::Impl::FitLinkPeers() {
    // Peers are taken up only while all are shown (OpenLinkPeers): those past the count are free.
    size_t used = host->peerCount;
    while (used > 1 && host->peers[used - 1].state == ENET_PEER_STATE_DISCONNECTED) --used;
    host->peerCount = used;
}

void RakPeer::Impl::ArmTimer(bool exact) {
    if (timerFd < 0) return;
    const TimeUS now = GetTimeUS();
    const TimeUS next = NextDeadline(now);
    if (next == armedDeadline || (!exact && next > armedDeadline)) return;
    itimerspec spec{};
    if (next != kNever) {
        // A zero value would disarm the timer: work due now fires it at once.
        const TimeUS wait = next > now ? next - now : 0;
        spec.it_value.tv_sec = static_cast<time_t>(wait / 1000000);
        spec.it_value.tv_nsec = static_cast<long>(wait % 1000000) * 1000 + 1;
    }
    ::timerfd_settime(timerFd, 0, &spec, nullptr);
    armedDeadline = next;
}

TimeUS RakPeer::Impl::NextDeadline(TimeUS now) {
    TimeUS next = kNever;
    const auto atMs = [&next](Time ms) {
        if (ms != kNever) next = std::min(next, ms * 1000);
    };
    // The link's own timers run on its millisecond clock: a wait of n of its milliseconds is
    // n whole milliseconds from now.
    const enet_uint32 linkNow = enet_time_get();
    for (size_t i = 0; i < host->peerCount; ++i) {
        const ENetPeer& peer = host->peers[i];
        if (peer.state == ENET_PEER_STATE_DISCONNECTED) continue;
        enet_uint32 due = 0;
        if (!enet_list_empty(&peer.sentReliableCommands)) {
            due = peer.nextTimeout;  // a resend, or the time-out
        } else if (peer.state == ENET_PEER_STATE_CONNECTED && enet_list_empty(&peer.outgoingCommands)) {
            due = peer.lastReceiveTime + peer.pingInterval;  // the keep-alive ping
        } else {
            next = std::min(next, now + kShortPassMs * 1000);
            continue;
        }
        const auto wait = static_cast<int32_t>(due - linkNow);
        next = std::min(next, now + static_cast<TimeUS>(std::max<int32_t>(wait, 1)) * 1000);
    }
    // Events the last flush raised (a closing handshake's last step) are taken by the next pass.
    if (!enet_list_empty(&host->dispatchQueue)) next = now;
    for (const auto& c : connections)
        if (!c->incoming && (c->state == Connection::State::kConnecting || c->state == Connection::State::kHello))
            atMs(c->deadline);
    atMs(gate.NextDeadline());
    atMs(serviceFailedLog.NextFlush());
    atMs(NextRelaySweep());
    return next;
}

}  // namespace RakNet
