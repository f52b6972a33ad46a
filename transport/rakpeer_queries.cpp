// What the application asks of the peer: its settings, its connections and their identities,
// pings and statistics.
#include <algorithm>

#include "transport/rakpeerimpl.h"

namespace RakNet {
namespace {

// The link counts loss in units of this per whole.
constexpr float kLinkLossScale = static_cast<float>(ENET_PEER_PACKET_LOSS_SCALE);

}  // namespace

bool RakPeer::Impl::Names(const AddressOrGUID& target, const RakNetGUID& guid, const SystemAddress& address) {
    return target.rakNetGuid.IsAssigned() ? guid == target.rakNetGuid : address == target.systemAddress;
}

Connection* RakPeer::Impl::FindConnected(const AddressOrGUID& target) const {
    for (const auto& c : connections)
        if (c->state == Connection::State::kConnected && Names(target, c->guid, c->address)) return c.get();
    return nullptr;
}

Connection* RakPeer::Impl::FindAny(const SystemAddress& address) const {
    for (const auto& c : connections)
        if (c->address == address) return c.get();
    return nullptr;
}

unsigned short RakPeer::Impl::CountConnected(bool incomingOnly) const {
    unsigned short count = 0;
    for (const auto& c : connections)
        if (c->state == Connection::State::kConnected && (!incomingOnly || c->incoming)) ++count;
    return count;
}

TimeMS RakPeer::GetTimeSinceLastHeard(const AddressOrGUID& target) const {
    std::lock_guard lock(mImpl->mutex);
    const Connection* c = mImpl->host ? mImpl->FindConnected(target) : nullptr;
    if (!c) return UINT32_MAX;
    // Wall time: the link's own clock moves only while it works, which a silent peer stops.
    const Time now = GetTime();
    return static_cast<TimeMS>(std::min<Time>(now > c->lastHeard ? now - c->lastHeard : 0, UINT32_MAX - 1));
}

void RakPeer::SetMaximumIncomingConnections(unsigned short numberAllowed) {
    std::lock_guard lock(mImpl->mutex);
    mImpl->maxIncoming = numberAllowed;
}

unsigned short RakPeer::GetMaximumIncomingConnections() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->maxIncoming;
}

void RakPeer::SetIncomingPassword(const char* passwordData, int passwordDataLength) {
    std::lock_guard lock(mImpl->mutex);
    mImpl->gate.SetPassword(passwordData && passwordDataLength > 0
                                ? std::string(passwordData, static_cast<size_t>(passwordDataLength))
                                : std::string());
}

std::string RakPeer::GetIncomingPassword() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->gate.Password();
}

bool RakPeer::GetConnectionList(SystemAddress* remoteSystems, unsigned short* numberOfSystems) const {
    if (!numberOfSystems) return false;
    std::lock_guard lock(mImpl->mutex);
    unsigned short filled = 0;
    for (const auto& c : mImpl->connections) {
        if (c->state != Connection::State::kConnected) continue;
        if (remoteSystems) {
            if (filled >= *numberOfSystems) break;
            remoteSystems[filled] = c->IndexedAddress();
        }
        ++filled;
    }
    *numberOfSystems = filled;
    return true;
}

unsigned short RakPeer::NumberOfConnections() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->CountConnected(false);
}

RakNetGUID RakPeer::GetMyGUID() const {
    // Drawn once, in the constructor: the application asks for it at every turn, without waiting.
    return mImpl->myGuid;
}

SystemAddress RakPeer::GetMyBoundAddress(int socketIndex) const {
    std::lock_guard lock(mImpl->mutex);
    return socketIndex == 0 && mImpl->socket ? mImpl->socket->BoundAddress() : UNASSIGNED_SYSTEM_ADDRESS;
}

SystemAddress RakPeer::GetExternalID(const SystemAddress& target) const {
    std::lock_guard lock(mImpl->mutex);
    for (const auto& c : mImpl->connections) {
        if (c->state != Connection::State::kConnected) continue;
        if (!target.IsAssigned() || c->address == target) return c->externalAddress;
    }
    return UNASSIGNED_SYSTEM_ADDRESS;
}

RakNetGUID RakPeer::GetGuidFromSystemAddress(const SystemAddress& systemAddress) const {
    std::lock_guard lock(mImpl->mutex);
    const Connection* c = mImpl->FindConnected(AddressOrGUID(systemAddress));
    return c ? c->IndexedGuid() : UNASSIGNED_RAKNET_GUID;
}

SystemAddress RakPeer::GetSystemAddressFromGuid(const RakNetGUID& guid) const {
    std::lock_guard lock(mImpl->mutex);
    const Connection* c = guid.IsAssigned() ? mImpl->FindConnected(AddressOrGUID(guid)) : nullptr;
    return c ? c->IndexedAddress() : UNASSIGNED_SYSTEM_ADDRESS;
}

void RakPeer::SetTimeoutTime(TimeMS timeMS, const SystemAddress& target) {
    std::lock_guard lock(mImpl->mutex);
    if (!target.IsAssigned()) {
        mImpl->defaultTimeoutMs = timeMS;
        for (const auto& c : mImpl->connections)
            if (c->state == Connection::State::kConnected) mImpl->ApplyTimeout(*c, timeMS);
        return;
    }
    if (Connection* c = mImpl->FindConnected(AddressOrGUID(target))) mImpl->ApplyTimeout(*c, timeMS);
}

TimeMS RakPeer::GetTimeoutTime(const SystemAddress& target) const {
    std::lock_guard lock(mImpl->mutex);
    const Connection* c = target.IsAssigned() ? mImpl->FindConnected(AddressOrGUID(target)) : nullptr;
    return c ? c->timeoutMs : mImpl->defaultTimeoutMs;
}

void RakPeer::SetUnreliableTimeout(TimeMS timeoutMS) {
    std::lock_guard lock(mImpl->mutex);
    mImpl->unreliableTimeoutMs = timeoutMS;
}

void RakPeer::SetOccasionalPing(bool doPing) {
    std::lock_guard lock(mImpl->mutex);
    mImpl->occasionalPing = doPing;
}

void RakPeer::SetSplitMessageProgressInterval(int interval) {
    std::lock_guard lock(mImpl->mutex);
    mImpl->splitMessageProgressInterval = interval;
}

int RakPeer::GetSplitMessageProgressInterval() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->splitMessageProgressInterval;
}

int RakPeer::GetAveragePing(const AddressOrGUID& target) const {
    std::lock_guard lock(mImpl->mutex);
    const Connection* c = mImpl->FindConnected(target);
    return c ? static_cast<int>(c->peer->roundTripTime) : -1;
}

int RakPeer::GetLastPing(const AddressOrGUID& target) const {
    std::lock_guard lock(mImpl->mutex);
    const Connection* c = mImpl->FindConnected(target);
    return c ? static_cast<int>(c->peer->lastRoundTripTime) : -1;
}

std::optional<uint64_t> RakPeer::GetBytesWaitingToSend(const AddressOrGUID& target) const {
    const std::optional<SendBacklog> backlog = GetSendBacklog(target);
    if (!backlog) return std::nullopt;
    return backlog->waiting;
}

std::optional<RakPeer::SendBacklog> RakPeer::GetSendBacklog(const AddressOrGUID& target) const {
    Impl& impl = *mImpl;
    // A pass holds the link's lock for as long as it sends (milliseconds, in a bulk transfer):
    // the caller is not made to wait for it. What waits then is at most what waited at the last
    // exact count plus all that was queued for this target since: the link only takes from it,
    // but for resends of datagrams lost meanwhile (no more than its window in flight). A busy
    // link may keep every caller's count out of reach for as long as it is busy: the passes then
    // take the count, or the bound would grow with every byte sent to it.
    std::unique_lock lock(impl.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        SendBacklog bound;
        {
            std::lock_guard sendLock(impl.sendMutex);
            ListedConnection* listed = impl.FindListed(target);
            if (!listed) return std::nullopt;
            listed->recount = true;
            impl.recountWanted.store(true, std::memory_order_relaxed);
            bound = {listed->waitingAtCount + (listed->queued - listed->queuedAtCount), listed->queued};
        }
        // The next pass counts it, soon, even on a link with nothing else to do.
        impl.Wake();
        return bound;
    }
    // Exact: both parts under the link's lock, in the pass's order (a drain moves sends from the
    // queue to the link under it, so none is counted twice or missed).
    const Connection* c = impl.FindConnected(target);
    if (!c) return std::nullopt;
    const uint64_t inLink = Impl::LinkQueueBytes(*c);
    std::lock_guard sendLock(impl.sendMutex);
    ListedConnection* listed = impl.ListedWithSerial(c->serial);
    if (!listed) return SendBacklog{inLink, 0};
    SendBacklog backlog{inLink + (listed->queued - listed->queuedAtDrain), listed->queued};
    listed->waitingAtCount = backlog.waiting;
    listed->queuedAtCount = listed->queued;
    // What left and was not acknowledged yet is the link's reliable data in transit (a datagram
    // that is sent again goes back among what waits).
    const uint64_t left = backlog.queued - std::min(backlog.queued, backlog.waiting);
    backlog.acknowledged = left - std::min<uint64_t>(left, c->peer->reliableDataInTransit);
    return backlog;
}

uint64_t RakPeer::Impl::LinkQueueBytes(const Connection& c) {
    uint64_t waiting = 0;
    for (ENetListIterator it = enet_list_begin(&c.peer->outgoingCommands);
         it != enet_list_end(&c.peer->outgoingCommands); it = enet_list_next(it))
        waiting += reinterpret_cast<const ENetOutgoingCommand*>(it)->fragmentLength;
    return waiting;
}

void RakPeer::Impl::RecountPaced() {
    const bool wanted = recountWanted.load(std::memory_order_relaxed);
    if (!wanted && drainedTo.empty()) return;
    // The connections a drain handed data since the last count, and those a caller got only the
    // bound for.
    recountTargets.swap(drainedTo);
    drainedTo.clear();
    if (wanted) {
        std::lock_guard sendLock(sendMutex);
        for (const ListedConnection& listed : directory)
            if (listed.recount) recountTargets.push_back({listed.peerIndex, listed.serial});
    }
    if (recountTargets.empty()) {
        recountWanted.store(false, std::memory_order_relaxed);
        return;
    }
    // What the link holds now is all it was handed up to the last drain (no drain runs without
    // the link's lock, which the pass holds): what was queued after it is counted by the bound
    // as queued since.
    recountBytes.clear();
    for (const SendTarget& target : recountTargets) {
        const Connection* c = FindTarget(target);
        recountBytes.push_back(c ? LinkQueueBytes(*c) : 0);
    }
    std::lock_guard sendLock(sendMutex);
    for (size_t i = 0; i < recountTargets.size(); ++i) {
        ListedConnection* listed = ListedWithSerial(recountTargets[i].serial);
        if (!listed) continue;
        listed->waitingAtCount = recountBytes[i];
        listed->queuedAtCount = listed->queuedAtDrain;
        listed->recount = recountBytes[i] != 0;
    }
    // A caller may have asked for another meanwhile.
    recountWanted.store(std::any_of(directory.begin(), directory.end(),
                                    [](const ListedConnection& listed) { return listed.recount; }),
                        std::memory_order_relaxed);
}

std::optional<uint64_t> RakPeer::GetBytesUnderWay(const AddressOrGUID& sender) const {
    std::lock_guard lock(mImpl->mutex);
    const Connection* c = mImpl->host ? mImpl->FindConnected(sender) : nullptr;
    if (!c) return std::nullopt;
    uint64_t bytes = 0;
    for (size_t i = 0; i < c->peer->channelCount; ++i) {
        const ENetList& incoming = c->peer->channels[i].incomingReliableCommands;
        for (ENetListIterator it = enet_list_begin(&incoming); it != enet_list_end(&incoming); it = enet_list_next(it)) {
            const auto* command = reinterpret_cast<const ENetIncomingCommand*>(it);
            if (!command->packet) continue;
            const uint64_t length = command->packet->dataLength;
            // The link makes a message's parts of one size but the last: the share of its
            // length that the parts come so far stand for.
            bytes += command->fragmentCount == 0
                         ? length
                         : length * (command->fragmentCount - command->fragmentsRemaining) / command->fragmentCount;
        }
    }
    return bytes;
}

size_t RakPeer::GetPacketsWaiting() const { return mImpl->queued.load(std::memory_order_acquire); }

int RakPeer::GetLowestPing(const AddressOrGUID& target) const {
    std::lock_guard lock(mImpl->mutex);
    const Connection* c = mImpl->FindConnected(target);
    return c ? static_cast<int>(c->peer->lowestRoundTripTime) : -1;
}

void RakPeer::Impl::FillStatistics(Connection& c, RakNetStatistics& out, Time now) const {
    out = RakNetStatistics();
    for (int i = 0; i < RNS_PER_SECOND_METRICS_COUNT; ++i) {
        out.valueOverLastSecond[i] = c.counters[i].LastSecond(now);
        out.runningTotal[i] = c.counters[i].Total();
    }
    out.connectionStartTime = c.startTime;
    const ENetPeer& peer = *c.peer;
    out.messageInSendBuffer[HIGH_PRIORITY] = static_cast<uint32_t>(enet_list_size(&c.peer->outgoingCommands));
    out.messagesInResendBuffer = static_cast<uint32_t>(enet_list_size(&c.peer->sentReliableCommands));
    out.bytesInResendBuffer = peer.reliableDataInTransit;
    out.packetlossLastSecond = static_cast<float>(peer.packetLoss) / kLinkLossScale;
    out.packetlossTotal = out.packetlossLastSecond;
    // What waits in the link's queue is held back when the next reliable piece does not fit the
    // window the throttle leaves (congestion), or while the host caps its upstream bandwidth.
    uint64_t queued = 0;
    uint32_t next = 0;
    for (ENetListIterator it = enet_list_begin(&c.peer->outgoingCommands); it != enet_list_end(&c.peer->outgoingCommands);
         it = enet_list_next(it)) {
        const auto* command = reinterpret_cast<const ENetOutgoingCommand*>(it);
        if (queued == 0) next = command->fragmentLength;
        queued += command->fragmentLength;
    }
    out.bytesInSendBuffer[HIGH_PRIORITY] = static_cast<double>(queued);
    const uint64_t window =
        std::max<uint64_t>(uint64_t{peer.windowSize} * peer.packetThrottle / ENET_PEER_PACKET_THROTTLE_SCALE, peer.mtu);
    out.isLimitedByCongestionControl = queued > 0 && peer.reliableDataInTransit + next > window;
    out.BPSLimitByCongestionControl = out.isLimitedByCongestionControl ? queued : 0;
    out.isLimitedByOutgoingBandwidthLimit = queued > 0 && peer.host && peer.host->outgoingBandwidth != 0;
    out.BPSLimitByOutgoingBandwidthLimit = out.isLimitedByOutgoingBandwidthLimit ? queued : 0;
}

RakNetStatistics* RakPeer::GetStatistics(const SystemAddress& systemAddress, RakNetStatistics* rns) {
    RakNetStatistics* out = rns ? rns : &mImpl->statisticsBuffer;
    std::lock_guard lock(mImpl->mutex);
    const Time now = GetTime();
    // The link's byte counters are otherwise read once a pass, which may be a while ago.
    if (mImpl->host) mImpl->SampleLinkCounters(now);
    if (systemAddress.IsAssigned()) {
        Connection* c = mImpl->FindConnected(AddressOrGUID(systemAddress));
        if (!c) return nullptr;
        mImpl->FillStatistics(*c, *out, now);
        return out;
    }
    bool any = false;
    RakNetStatistics sum;
    for (const auto& c : mImpl->connections) {
        if (c->state != Connection::State::kConnected) continue;
        RakNetStatistics one;
        mImpl->FillStatistics(*c, one, now);
        sum += one;
        any = true;
    }
    if (!any) return nullptr;
    *out = sum;
    return out;
}

}  // namespace RakNet
