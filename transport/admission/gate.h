#pragma once
// The admission gate: what a stranger's datagram meets on the accepting side, in this order. The
// link layer (ENet) hands every datagram the peer's socket receives to the gate before it reads
// it (Gate::Take); nothing below keeps state for a source that has not shown it receives at the
// address it claims.
//
//  1. The peer's own offline datagrams, told by their marker (offlinemessages.h, hello.h):
//     a ping gets its pong, no larger than the ping, within the strangers' answers (step 2; the
//     application hears of at most kPingsHeardPerSecond of them); a cookie or a verdict is for
//     our own attempts, and a pong is heard only when it echoes a ping of ours (and within
//     kPongsHeardPerSecond); a datagram marked as one of them but cut short is dropped.
//  2. A request to open a link without its cookie is answered with the cookie (linkcookies.h), in
//     fewer bytes than the request, keeping nothing. What such answers (and pongs) may cost is
//     bounded: at most kAnswersPerSecond a second, shared among sources under a flood
//     (answershare.h).
//  3. The hello's proof, carrying that cookie: the cookie, the version, the password throttle
//     (passwordthrottle.h), the proof itself, the GUID and the incoming-connection cap are
//     checked, and the proof is answered with its verdict. A proof that passed takes a small
//     record in the pending table (pendinglinks.h); when the table is full, the fairness rule
//     (fairshare.h) says who makes room, sparing the links on their way up.
//  4. The request to open the link, carrying the cookie: only for a record whose proof passed,
//     and only while the peers for links last (the fairness rule again). The layer then gives
//     the link a peer of its own, and both sides tag the link's datagrams with its key.
//  5. Messages on links: one whose fragments announce more than the budget (a link not yet
//     accepted gets a small one) is refused before the layer allocates it; an admitted link is
//     closed for it only when the datagram carries the link's tag.
//  6. The link comes up (LinkUp): its record becomes a connection, the GUID and the cap are
//     checked once more, and the application hears of a new incoming connection. The host's
//     application keeps such a connection among those waiting for their introduction
//     (networklib's peer guard), under the same fairness rule, until the client introduces itself.
// A record whose link has not come up by its deadline is dropped with its peer (Expire). What was
// refused is logged per source and block, or, for what a single datagram can cause, for all
// sources together and only as a flood (strangerlines.h).
//
// The gate owns its tables and its lines; it answers, the peer carries the answer out (GateAnswer):
// what to send back, whether the link layer reads the datagram, which link on its way up goes. Not
// thread-safe: the peer calls it under its own lock.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "systemlib/lograte.h"
#include "transport/admission/answershare.h"
#include "transport/admission/linkcookies.h"
#include "transport/admission/passwordthrottle.h"
#include "transport/admission/pendinglinks.h"
#include "transport/admission/ratebudget.h"
#include "transport/admission/siphash.h"
#include "transport/admission/strangerlines.h"
#include "transport/hello.h"
#include "transport/offlinemessages.h"

namespace RakNet {

// The pings a second the application hears of: pings are answered (within the strangers' budget),
// the application only counts them.
inline constexpr uint32_t kPingsHeardPerSecond = 256;
// The pongs a second the application hears of, of those that echo a ping of ours (a broadcast
// ping is answered by every host that hears it).
inline constexpr uint32_t kPongsHeardPerSecond = 256;
// How long a ping of ours is answered: a pong echoing an older one is dropped.
inline constexpr Time kPongWaitMs = 10000;
// A window (10 s) with more requests without their cookie, or more pings, than this is a flood
// worth a line; a join asks for one or two cookies.
inline constexpr uint32_t kCookieFloodAbove = 1000;
inline constexpr uint32_t kPingFloodAbove = 1000;
// A link not yet accepted sends nothing but small messages: nothing larger is taken from it.
inline constexpr uint32_t kHelloMessageBudget = 1024;

// What the gate asks of the peer it guards, at the steps that need it.
class GatedPeer {
public:
    // A link's peer of the layer, as a datagram naming it from the address it came from finds it.
    enum class Standing {
        kStranger,  // no link of that address there, or one not accepted yet
        kAdmitted,  // an accepted connection
        kRefused,   // an accepted connection already closing for a message over the budget
        kOurs,      // our own attempt
    };
    struct Remote {
        SystemAddress address;  // as the application sees it
        bool relay = false;     // an address of the socket-layer override
    };

    virtual Remote RemoteOf(uint32_t host, uint16_t port) const = 0;
    // Whether another incoming connection fits under the cap.
    virtual bool AcceptsIncoming() const = 0;
    // Whether the GUID is this peer's own or one of its connections'.
    virtual bool KnowsGuid(RakNetGUID guid) const = 0;
    virtual Standing StandingOf(uint16_t peerIndex, uint32_t host, uint16_t port) const = 0;
    // Whether the datagram carries the tag of the link of that peer (linkmac.h): only such a
    // datagram may close the link, however it names it.
    virtual bool Proves(uint16_t peerIndex, const uint8_t* data, size_t length) const = 0;

protected:
    ~GatedPeer() = default;
};

// The gate's answer to one datagram.
struct GateAnswer {
    // The largest datagram the gate sends back: a pong with the longest response.
    static constexpr size_t kMaxReply = offline::kPongHeaderSize + offline::kMaxResponseSize;
    // The largest message the application hears of from the gate: a pong's.
    static constexpr size_t kMaxHeard = 1 + 8 + offline::kMaxResponseSize;

    enum class Route {
        kTaken,          // the gate took it: nothing more than what follows
        kLink,           // the link layer reads it
        kLinkOpen,       // the link layer reads it and may give it a free peer (an admitted request,
                         // whose link's key is linkKey)
        kOurCookie,      // a cookie for one of our own attempts (cookie)
        kOurVerdict,     // a verdict on one of our own attempts' proofs (verdict)
        kRefuseMessage,  // the connection of peer refusePeer announced a message over its budget
    };
    Route route = Route::kTaken;

    // Sent back to the sender (the remote address, the application's view).
    SystemAddress replyTo;
    size_t replyLength = 0;
    uint8_t reply[kMaxReply];
    // A link on its way up that goes, with its peer of the layer and its connection if any.
    std::optional<PendingLink> close;
    // A ping or a pong the application hears of, from heardGuid at replyTo's address.
    size_t heardLength = 0;
    uint8_t heard[kMaxHeard];
    RakNetGUID heardGuid;

    offline::Cookie cookie;
    hello::Verdict verdict;
    uint16_t refusePeer = 0;
    uint32_t refusedSize = 0;  // the size that message announced
    uint32_t linkId = 0;       // the admitted request's connect id
    SipKey linkKey;            // and its link's key
};

class Gate {
public:
    explicit Gate(GatedPeer& peer);
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // What the gate answers with and checks against.
    void SetGuid(RakNetGUID guid) { mGuid = guid; }
    void SetPassword(std::string password) { mPassword = std::move(password); }
    const std::string& Password() const { return mPassword; }
    void SetPingResponse(std::string response) { mPingResponse = std::move(response); }
    const std::string& PingResponse() const { return mPingResponse; }
    void SetMessageBudget(uint32_t bytes);
    uint32_t MessageBudget() const { return mMessageBudget; }

    // A datagram from the link address host:port, before the link layer reads it.
    void Take(uint32_t host, uint16_t port, const uint8_t* data, size_t length, Time now, GateAnswer& answer);
    // A ping of ours went out with that time: its pongs are heard for a while.
    void PingSent(Time pingTime);

    // The link the layer brought up from that request: its record, or none (it was dropped
    // meanwhile: the layer lets go of the link).
    const PendingLink* LinkUp(uint32_t host, uint16_t port, uint32_t connectId);
    // An incoming link was accepted or is gone: its record goes.
    void LinkGone(uint32_t host, uint16_t port, uint32_t connectId);
    // An incoming link was refused as it came up: its record stays long enough for the reason
    // to leave.
    void LinkRefused(uint32_t host, uint16_t port, uint32_t connectId, const Source& source, Time now);
    // The records whose deadline passed, taken out: the peer drops their links.
    std::vector<PendingLink> Expire(Time now);
    // Requests without their cookie and pings taken so far, answered or not: a pass that took many
    // was part of a flood.
    uint64_t StrangersAsked() const { return mStrangersAsked; }
    // A peer sent an identifier only the transport raises.
    void CountTransportId(const Source& source, Time now) { mTransportIdLog.Count(source, now); }

    // The lines whose windows passed.
    void Flush(Time now);
    // When the records or the lines next need the gate; kNever when nothing is held.
    Time NextDeadline() const;
    // Shutdown: every record goes (the peer lets go of the links itself).
    void ForgetLinks() { mPending = PendingLinks(); }

    // The source the limits count for a remote address (a relay stands for its owner, each a
    // block of its own).
    static Source SourceOf(const GatedPeer::Remote& remote);

    static constexpr Time kNever = UINT64_MAX;

private:
    void TakePing(const offline::Ping& ping, size_t length, const GatedPeer::Remote& from, Time now,
                  GateAnswer& answer);
    void TakePong(const offline::Pong& pong, Time now, GateAnswer& answer);
    void TakeLinkDatagram(uint32_t host, uint16_t port, const uint8_t* data, size_t length,
                          const GatedPeer::Remote& from, Time now, GateAnswer& answer);
    void TakeLinkRequest(uint32_t host, uint16_t port, uint32_t connectId, uint32_t tag,
                         const GatedPeer::Remote& from, Time now, GateAnswer& answer);
    void TakeProof(uint32_t host, uint16_t port, const hello::Proof& proof, hello::ReadResult read,
                   const GatedPeer::Remote& from, Time now, GateAnswer& answer);
    void Verdict(uint64_t cookie, MessageID refusal, GateAnswer& answer) const;
    // Whether a stranger's request or ping may be answered now (answershare.h).
    bool MayAnswer(const Source& source, Time now);
    // A record (or its link) that made room for a datagram from host:port goes, logged unless it
    // was that address and port's own earlier one.
    void GiveWay(uint32_t host, uint16_t port, std::optional<PendingLink> dropped, Time now, GateAnswer& answer);
    void Malformed(uint32_t from, Time now);
    // Whether the proof may be checked: false while the source is throttled (it counts as wrong).
    bool MayCheckPassword(const Source& source, Time now);
    void CountWrongPassword(const Source& source, Time now);

    static void LogDroppedLinks(const std::string& from, uint32_t count);
    static void LogWrongPasswords(const std::string& from, uint32_t count);
    static void LogRefusedHellos(const std::string& from, uint32_t count);
    static void LogRefusedMessages(const std::string& from, uint32_t count);
    static void LogTransportIds(const std::string& from, uint32_t count);
    void LogCookieFlood(uint32_t count) const;
    void LogPingFlood(uint32_t count) const;
    void LogMalformed(uint32_t count) const;
    void LogUnanswered(uint32_t count) const;

    GatedPeer& mPeer;
    RakNetGUID mGuid;
    std::string mPassword;
    std::string mPingResponse;
    uint32_t mMessageBudget;

    LinkCookies mCookies;
    PendingLinks mPending;
    PasswordThrottle mPasswords;
    RateBudget mPingsHeard{kPingsHeardPerSecond};
    RateBudget mPongsHeard{kPongsHeardPerSecond};
    AnswerShare mAnswers;
    uint64_t mStrangersAsked = 0;
    // The times of our latest pings, newest last (a pong echoes one).
    std::vector<Time> mPingsSent;

    // The source of the last event of the lines counted for all sources together.
    uint32_t mLastCookieTo = 0;
    uint32_t mLastPingFrom = 0;
    uint32_t mLastMalformedFrom = 0;
    FloodCount mCookieFlood{10000, kCookieFloodAbove, [this](uint32_t n) { LogCookieFlood(n); }};
    FloodCount mPingFlood{10000, kPingFloodAbove, [this](uint32_t n) { LogPingFlood(n); }};
    FloodCount mUnanswered{10000, 0, [this](uint32_t n) { LogUnanswered(n); }};
    LogRateLimiter mMalformedLog{10000, [this](uint64_t, uint32_t n) { LogMalformed(n); }};
    SourceLines mDroppedLinksLog{60000, &LogDroppedLinks};
    SourceLines mWrongPasswordLog{60000, &LogWrongPasswords};
    SourceLines mRefusedHelloLog{10000, &LogRefusedHellos};
    SourceLines mRefusedMessageLog{10000, &LogRefusedMessages};
    SourceLines mTransportIdLog{10000, &LogTransportIds};
};

}  // namespace RakNet
