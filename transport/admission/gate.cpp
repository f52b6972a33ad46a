// The admission gate (gate.h gives the order of its steps): pings and pongs, requests to open a
// link, the hello's proofs, messages over the budget, the pending links' deadlines, the password
// throttle and the lines of what was refused.
#include "transport/admission/gate.h"

#include <algorithm>
#include <cstring>

#include "systemlib/logger.h"
#include "transport/linkdatagram.h"
#include "transport/linkmac.h"

namespace RakNet {

Gate::Gate(GatedPeer& peer) : mPeer(peer), mMessageBudget(kHelloMessageBudget) {}

Source Gate::SourceOf(const GatedPeer::Remote& remote) {
    // An address of the socket-layer override (a store peer) is a number in turn, not a network.
    return remote.relay ? OwnSource(remote.address.address) : NetworkSource(remote.address.address);
}

void Gate::SetMessageBudget(uint32_t bytes) { mMessageBudget = std::max<uint32_t>(bytes, kHelloMessageBudget); }

void Gate::Take(uint32_t host, uint16_t port, const uint8_t* data, size_t length, Time now, GateAnswer& answer) {
    answer.route = GateAnswer::Route::kTaken;
    answer.replyLength = 0;
    answer.heardLength = 0;
    answer.close.reset();
    const GatedPeer::Remote from = mPeer.RemoteOf(host, port);
    answer.replyTo = from.address;
    if (offline::ParseCookie(data, length, answer.cookie)) {
        answer.route = GateAnswer::Route::kOurCookie;
        return;
    }
    hello::Proof proof;
    if (const hello::ReadResult read = hello::Read(data, length, proof); read != hello::ReadResult::kNotHello) {
        if (read == hello::ReadResult::kMalformed) return Malformed(from.address.address, now);
        return TakeProof(host, port, proof, read, from, now, answer);
    }
    if (const hello::ReadResult read = hello::Read(data, length, answer.verdict); read != hello::ReadResult::kNotHello) {
        if (read != hello::ReadResult::kOk) return Malformed(from.address.address, now);
        answer.route = GateAnswer::Route::kOurVerdict;
        return;
    }
    offline::Ping ping;
    offline::Pong pong;
    switch (offline::Parse(data, length, ping, pong)) {
        case offline::Kind::kNotOffline:
            return TakeLinkDatagram(host, port, data, length, from, now, answer);
        case offline::Kind::kMalformed:
            return Malformed(from.address.address, now);
        case offline::Kind::kPing:
            return TakePing(ping, length, from, now, answer);
        case offline::Kind::kPong:
            return TakePong(pong, now, answer);
    }
}

void Gate::Malformed(uint32_t from, Time now) {
    mLastMalformedFrom = from;
    mMalformedLog.Count(0, now);
}

void Gate::TakePing(const offline::Ping& ping, size_t length, const GatedPeer::Remote& from, Time now,
                    GateAnswer& answer) {
    if (ping.id == ID_UNCONNECTED_PING_OPEN_CONNECTIONS && !mPeer.AcceptsIncoming()) return;
    // A pong is never larger than its ping (a ping that asks for the response without the room
    // for it gets the pong alone), so answering costs its sender at least as much as this side,
    // whoever it claims to be; and what the answers may cost this side is bounded.
    if (!MayAnswer(SourceOf(from), now)) return;
    mLastPingFrom = from.address.address;
    mPingFlood.Count(now);
    answer.replyLength = offline::WritePongFor(ping, length, mGuid, mPingResponse, answer.reply);
    // The application only counts pings: a flood of them need not reach it.
    if (!mPingsHeard.Take(now)) return;
    answer.heard[0] = ping.id;
    for (int i = 0; i < 8; ++i) answer.heard[1 + i] = static_cast<uint8_t>(ping.time >> (56 - 8 * i));
    answer.heardLength = 9;
    answer.heardGuid = ping.sender;
}

void Gate::PingSent(Time pingTime) {
    // Pings go out a few a second at most; a few dozen cover the wait.
    constexpr size_t kKept = 64;
    if (!mPingsSent.empty() && mPingsSent.back() == pingTime) return;
    if (mPingsSent.size() >= kKept) mPingsSent.erase(mPingsSent.begin());
    mPingsSent.push_back(pingTime);
}

void Gate::TakePong(const offline::Pong& pong, Time now, GateAnswer& answer) {
    // A pong is heard only as the answer to a ping of ours (the time it echoes is our clock's when
    // the ping left), and within a budget: anyone may send pongs, and each heard one is a message
    // the application takes.
    const bool ours = pong.time + kPongWaitMs >= now && pong.time <= now &&
                      std::find(mPingsSent.begin(), mPingsSent.end(), pong.time) != mPingsSent.end();
    if (!ours || !mPongsHeard.Take(now)) return;
    // The identifier, the echoed time, then the response bytes.
    answer.heard[0] = ID_UNCONNECTED_PONG;
    for (int i = 0; i < 8; ++i) answer.heard[1 + i] = static_cast<uint8_t>(pong.time >> (56 - 8 * i));
    const size_t responseLength = std::min(pong.responseLength, offline::kMaxResponseSize);
    if (responseLength) std::memcpy(answer.heard + 9, pong.response, responseLength);
    answer.heardLength = 9 + responseLength;
    answer.heardGuid = pong.sender;
}

void Gate::TakeLinkDatagram(uint32_t host, uint16_t port, const uint8_t* data, size_t length,
                            const GatedPeer::Remote& from, Time now, GateAnswer& answer) {
    const link::Datagram datagram = link::Read(data, length);
    answer.route = GateAnswer::Route::kLink;
    if (datagram.kind == link::Datagram::Kind::kConnect)
        return TakeLinkRequest(host, port, datagram.connectId, datagram.connectData, from, now, answer);
    if (datagram.kind != link::Datagram::Kind::kPeer || datagram.largestAnnounced <= kHelloMessageBudget) return;
    // A stranger not yet accepted gets the small budget; our own attempts and admitted links the full one.
    const GatedPeer::Standing standing = mPeer.StandingOf(datagram.peerIndex, host, port);
    const uint32_t budget = standing == GatedPeer::Standing::kStranger ? kHelloMessageBudget : mMessageBudget;
    if (datagram.largestAnnounced <= budget) return;
    answer.route = GateAnswer::Route::kTaken;
    if (standing != GatedPeer::Standing::kAdmitted) return;
    // A forged source names the link as well as its own side does.
    if (!mPeer.Proves(datagram.peerIndex, data, length)) return;
    answer.route = GateAnswer::Route::kRefuseMessage;
    answer.refusePeer = datagram.peerIndex;
    answer.refusedSize = datagram.largestAnnounced;
    mRefusedMessageLog.Count(SourceOf(from), now);
}

void Gate::TakeLinkRequest(uint32_t host, uint16_t port, uint32_t connectId, uint32_t tag,
                           const GatedPeer::Remote& from, Time now, GateAnswer& answer) {
    answer.route = GateAnswer::Route::kTaken;
    uint64_t cookie = 0;
    if (!mCookies.CheckTag(host, port, tag, now, cookie)) {
        // Such a request gets its cookie: the answer is smaller than the request and nothing is
        // kept, so answering a forged flood costs its sender more than it costs this side. What
        // the answers may cost this side is bounded, and shared so that a flood forged from some
        // addresses leaves the others theirs (answershare.h).
        if (!MayAnswer(SourceOf(from), now)) return;
        mLastCookieTo = from.address.address;
        mCookieFlood.Count(now);
        answer.replyLength = offline::WriteCookie({connectId, cookie, mGuid}, answer.reply);
        return;
    }
    std::optional<PendingLink> dropped;
    const PendingLinks::LinkAdmission admission = mPending.AdmitLink(host, port, connectId, now, dropped);
    GiveWay(host, port, std::move(dropped), now, answer);
    switch (admission) {
        case PendingLinks::LinkAdmission::kAdmitted:
        case PendingLinks::LinkAdmission::kKnown: {
            // The layer looks for a free peer of its own for the request, and answers it under
            // the link's key: made of the cookie whose tag the request carries, as the connecting
            // side made it of the cookie it sent that tag of.
            const PendingLink* link = mPending.FindLinking(host, port, connectId);
            answer.route = GateAnswer::Route::kLinkOpen;
            answer.linkId = connectId;
            answer.linkKey = linkmac::DeriveKey(mPassword, cookie, link ? link->guid : RakNetGUID(), mGuid, connectId);
            return;
        }
        case PendingLinks::LinkAdmission::kFull:
            mDroppedLinksLog.Count(SourceOf(from), now);
            return;
        case PendingLinks::LinkAdmission::kUnproved:
            // No proof came first (or its link has gone by now): the request is a stale repeat.
            return;
    }
}

void Gate::TakeProof(uint32_t host, uint16_t port, const hello::Proof& proof, hello::ReadResult read,
                     const GatedPeer::Remote& from, Time now, GateAnswer& answer) {
    // Only the holder of the address and port has its cookie: anything else costs a hash or two.
    if (!mCookies.Check(host, port, proof.cookie, now)) return;
    const Source source = SourceOf(from);
    if (read == hello::ReadResult::kVersionMismatch) {
        mRefusedHelloLog.Count(source, now);
        return Verdict(proof.cookie, ID_INCOMPATIBLE_PROTOCOL_VERSION, answer);
    }
    // A source that keeps guessing is refused without its proof being checked, and told so: a
    // client that shares its address may well know the password.
    if (!MayCheckPassword(source, now)) return Verdict(proof.cookie, ID_IP_RECENTLY_CONNECTED, answer);
    uint8_t expected[hello::kProofSize];
    hello::MakeProof(mPassword, proof.cookie, proof.clientGuid, mGuid, expected);
    if (!hello::ProofMatches(expected, proof.proof)) {
        CountWrongPassword(source, now);
        return Verdict(proof.cookie, ID_INVALID_PASSWORD, answer);
    }
    const bool knownGuid = !proof.clientGuid.IsAssigned() || mPeer.KnowsGuid(proof.clientGuid);
    const MessageID refusal = knownGuid                   ? MessageID{ID_ALREADY_CONNECTED}
                              : !mPeer.AcceptsIncoming() ? MessageID{ID_NO_FREE_INCOMING_CONNECTIONS}
                                                         : MessageID{0};
    if (refusal != 0) {
        mRefusedHelloLog.Count(source, now);
        return Verdict(proof.cookie, refusal, answer);
    }
    PendingLink link;
    link.linkHost = host;
    link.linkPort = port;
    link.source = source;
    link.attempt = proof.attempt;
    link.guid = proof.clientGuid;
    link.serverAsSeen = proof.serverAsSeen;
    std::optional<PendingLink> dropped;
    const PendingLinks::Admission admission = mPending.Admit(link, now, dropped);
    GiveWay(host, port, std::move(dropped), now, answer);
    if (admission == PendingLinks::Admission::kSourceFull || admission == PendingLinks::Admission::kTableFull) {
        // No verdict: the next proof (each repeat of the request brings a cookie) may find room.
        mDroppedLinksLog.Count(source, now);
        return;
    }
    Verdict(proof.cookie, 0, answer);
}

void Gate::Verdict(uint64_t cookie, MessageID refusal, GateAnswer& answer) const {
    hello::Verdict verdict;
    verdict.cookie = cookie;
    verdict.refusal = refusal;
    verdict.clientAsSeen = answer.replyTo;
    answer.replyLength = hello::Write(verdict, answer.reply);
}

bool Gate::MayAnswer(const Source& source, Time now) {
    ++mStrangersAsked;
    if (mAnswers.Take(source.block, now)) return true;
    mUnanswered.Count(now);
    return false;
}

void Gate::GiveWay(uint32_t host, uint16_t port, std::optional<PendingLink> dropped, Time now, GateAnswer& answer) {
    if (!dropped) return;
    // The link's own earlier request is no refusal; another source's link making room is.
    if (dropped->linkHost != host || dropped->linkPort != port) mDroppedLinksLog.Count(dropped->source, now);
    answer.close = std::move(dropped);
}

const PendingLink* Gate::LinkUp(uint32_t host, uint16_t port, uint32_t connectId) {
    return mPending.FindLinking(host, port, connectId);
}

void Gate::LinkGone(uint32_t host, uint16_t port, uint32_t connectId) { mPending.Remove(host, port, connectId); }

void Gate::LinkRefused(uint32_t host, uint16_t port, uint32_t connectId, const Source& source, Time now) {
    // Password refusals have their own line (CountWrongPassword).
    mRefusedHelloLog.Count(source, now);
    // The link stays pending until it is gone, but long enough for its reason to leave.
    if (mPending.FindLinking(host, port, connectId)) mPending.KeepUntil(host, port, now + kRefusalGraceMs);
}

std::vector<PendingLink> Gate::Expire(Time now) {
    std::vector<PendingLink> expired = mPending.TakeExpired(now);
    for (const PendingLink& link : expired) mDroppedLinksLog.Count(link.source, now);
    return expired;
}

bool Gate::MayCheckPassword(const Source& source, Time now) {
    if (!mPasswords.IsThrottled(source.address, now)) return true;
    CountWrongPassword(source, now);
    return false;
}

void Gate::CountWrongPassword(const Source& source, Time now) {
    mPasswords.CountFailure(source.address, now);
    mWrongPasswordLog.Count(source, now);
}

void Gate::Flush(Time now) {
    mCookieFlood.Flush(now);
    mPingFlood.Flush(now);
    mUnanswered.Flush(now);
    mMalformedLog.Flush(now);
    for (SourceLines* lines :
         {&mDroppedLinksLog, &mWrongPasswordLog, &mRefusedHelloLog, &mRefusedMessageLog, &mTransportIdLog})
        lines->Flush(now);
}

Time Gate::NextDeadline() const {
    Time next = std::min(
        {mCookieFlood.NextFlush(), mPingFlood.NextFlush(), mUnanswered.NextFlush(), mMalformedLog.NextFlush()});
    for (const SourceLines* lines :
         {&mDroppedLinksLog, &mWrongPasswordLog, &mRefusedHelloLog, &mRefusedMessageLog, &mTransportIdLog})
        next = std::min<Time>(next, lines->NextFlush());
    if (const std::optional<Time> pending = mPending.NextDeadline()) next = std::min(next, *pending);
    return next;
}

void Gate::LogDroppedLinks(const std::string& from, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Dropped %d unanswered links from %s", static_cast<int>(count),
        from.c_str());
}

void Gate::LogWrongPasswords(const std::string& from, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Refused %u wrong password(s) from %s", count, from.c_str());
}

void Gate::LogRefusedHellos(const std::string& from, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Refused %u hello(s) from %s", count, from.c_str());
}

void Gate::LogRefusedMessages(const std::string& from, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Refused %u message(s) over the size budget from %s; closing", count,
        from.c_str());
}

void Gate::LogTransportIds(const std::string& from, uint32_t count) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Dropped %u message(s) with identifiers of the transport from %s",
        count, from.c_str());
}

void Gate::LogCookieFlood(uint32_t count) const {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK,
        "Answered %u link request(s) without their cookie within %u s, the last from %s", count,
        static_cast<unsigned>(mCookieFlood.WindowMs() / 1000), AddressText(mLastCookieTo).c_str());
}

void Gate::LogPingFlood(uint32_t count) const {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Answered %u unconnected ping(s) within %u s, the last from %s", count,
        static_cast<unsigned>(mPingFlood.WindowMs() / 1000), AddressText(mLastPingFrom).c_str());
}

void Gate::LogUnanswered(uint32_t count) const {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK,
        "Left %u link request(s) and ping(s) of strangers unanswered within %u s: answers to strangers are "
        "kept to %u a second, shared among their sources",
        count, static_cast<unsigned>(mUnanswered.WindowMs() / 1000), kAnswersPerSecond);
}

void Gate::LogMalformed(uint32_t count) const {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Dropped %u malformed datagram(s), the last from %s", count,
        AddressText(mLastMalformedFrom).c_str());
}

}  // namespace RakNet
