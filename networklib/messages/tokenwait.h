#pragma once
// The host's checks of game session tokens by the account service. Whoever is checked is nobody
// yet: a check admits no one and holds no player slot, only a confirmed token takes one. So the
// checks are bounded by what the service can answer, not by the free slots: so many at once and so
// many starting a second, whoever asks, so that strangers cannot make the host ask the service
// faster than that. A check keeps its place until its answer or its deadline even when its link
// goes first, so that a link closed and opened again asks the service nothing more.
//
// A newcomer whose token the room has no place for waits in line with its link, in the order it
// came, instead of being told to try again: on its first try from a fresh address an attacker is
// no different from a player, and only the service's answer tells them apart, but a player keeps
// its link and waits where an attacker's churned links go, so that a player waits behind at most
// the links that the others hold at once, however many addresses they have. The first in line
// takes the next free place, with two exceptions: one /24 block holds one place at most (its
// other newcomers wait until its check ends), and the newcomers of blocks whose tokens the service
// refused within the last minutes come after all the others. A link that goes leaves the line,
// and one that waits in it longer than kLineWaitMs is told to try again.
//
// Being told to try again earns nothing: a source's standing comes only from what the service said
// of its tokens, remembered by block, in bounded memory. A full line makes room only by a rule no
// tie decides against a waiting newcomer: a newcomer of a block whose tokens were not refused
// takes the place of the newest of a block whose tokens were, and otherwise a block holding more
// of the line than the newcomer's would gives its newest.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "networklib/messages/clientinformation.h"
#include "transport/admission/fairshare.h"
#include "transport/admission/ratebudget.h"
#include "transport/admission/tiebreak.h"
#include "transport/raknettypes.h"

class cTokenWait {
public:
    // Checks that may start each second, and at once: a healthy service answers a token within
    // three seconds, so that the room lets it answer all that the rate asks.
    static constexpr uint32_t kChecksPerSecond = 8;
    static constexpr size_t kChecksAtOnce = 24;
    // The longest a newcomer waits in line, and the line's length: what the rate lets start
    // within that wait (a newcomer behind more would be told to try again before its turn).
    static constexpr uint64_t kLineWaitMs = 20000;
    static constexpr size_t kLineLinks = kChecksPerSecond * kLineWaitMs / 1000;
    // How long a block whose token the service refused ranks below the others, and how many such
    // blocks are remembered: more than the rate can refuse within that time, so that no attacker
    // can push a refused block out of the memory before its time.
    static constexpr uint64_t kRefusedMemoryMs = 300000;
    static constexpr size_t kRememberedBlocks = 4096;
    static_assert(kRememberedBlocks > kChecksPerSecond * (kRefusedMemoryMs / 1000) + kChecksAtOnce);

    // What the host keeps of an introduction until its token is confirmed.
    struct Introduction {
        ClientInformation info;
        bool onLan = false;
    };
    struct Entry {
        bool refused = false;       // the newcomer is told to try again (a full line, or its GUID waits already)
        RakNet::RakNetGUID closed;  // a newcomer in line that gave way for it, to be told to try again
        RakNet::Source gaveWay;     // the source of the one that gave way, when one did
    };
    // A check that starts: its token is to be asked about.
    struct Start {
        RakNet::RakNetGUID guid;
        std::string token;
    };
    enum class Answer { kNone, kWaiting, kLeftBehind };

    // The newcomer's token is to be checked: it waits in line for a place.
    Entry Enter(const RakNet::RakNetGUID& guid, const RakNet::Source& source, Introduction introduction,
                uint64_t nowMs);
    // The checks that start now, taken from the line while the room and the rate let them.
    std::vector<Start> TakeStarts(uint64_t nowMs);
    // The service confirmed the check's token: it ends. Whether its link still waited for it (the
    // introduction, into introduction when given), or had left it behind; kNone for no check.
    Answer Answered(const RakNet::RakNetGUID& guid, Introduction* introduction = nullptr);
    // The service's answer said nothing of the token (none came, a server error): the check ends,
    // and a link still waiting for it is told to try again.
    Answer Unchecked(const RakNet::RakNetGUID& guid) { return Answered(guid); }
    // The service refused the check's token: it ends, and its block is remembered for it.
    Answer Refused(const RakNet::RakNetGUID& guid, uint64_t nowMs);
    // The link went away: it leaves the line, or its check keeps its place until it ends.
    void LeftBehind(const RakNet::RakNetGUID& guid);
    // What passed its deadline and ends: the checks running since checkMs or longer whose link
    // still waits (told to try again) and those left behind, and the newcomers that waited in
    // line kLineWaitMs (told to try again).
    void TakeOverdue(uint64_t nowMs, uint64_t checkMs, std::vector<RakNet::RakNetGUID>& waiting,
                     std::vector<RakNet::RakNetGUID>& leftBehind, std::vector<RakNet::RakNetGUID>& unplaced);

    // The session ended: its checks answer into nothing, and its line goes with its links.
    void EndSession();
    size_t Count() const { return mChecks.size(); }
    size_t CountInLine() const { return mLine.size(); }
    // Whether the GUID's check runs, or it waits in line, for its link.
    bool IsWaiting(const RakNet::RakNetGUID& guid) const;
    bool HoldsCheck(const RakNet::RakNetGUID& guid) const { return mChecks.count(guid) != 0; }
    bool InLine(const RakNet::RakNetGUID& guid) const { return mInLine.count(guid) != 0; }
    // Whether a token of the block was refused within kRefusedMemoryMs.
    bool IsRefused(uint64_t block, uint64_t nowMs) const;
    size_t CountRemembered() const { return mRefused.size(); }

private:
    struct Check {
        uint64_t sinceMs = 0;
        RakNet::Source source;
        bool linked = true;  // its link still waits for it
        Introduction introduction;
    };
    struct Waiting {
        RakNet::RakNetGUID guid;
        RakNet::Source source;
        uint64_t sinceMs = 0;
        Introduction introduction;
    };
    using Line = std::map<uint64_t, Waiting>;  // by arrival

    // The one of the line that starts next (mLine.end(): none may).
    Line::iterator Next(uint64_t nowMs);
    // The newcomer of the full line that gives way for the newcomer (mLine.end(): the newcomer is
    // told to try again).
    Line::iterator PlaceFor(const RakNet::Source& newcomer, uint64_t nowMs);
    void Leave(Line::iterator waiting);
    void ForgetRefusals(uint64_t nowMs);

    std::map<RakNet::RakNetGUID, Check> mChecks;
    std::unordered_set<uint64_t> mPlaced;  // the blocks holding a place
    Line mLine;
    std::map<RakNet::RakNetGUID, uint64_t> mInLine;     // its arrival
    std::unordered_map<uint64_t, size_t> mLineOfBlock;  // its newcomers in line
    uint64_t mArrivals = 0;
    RakNet::RateBudget mStarts{kChecksPerSecond};
    std::unordered_map<uint64_t, uint64_t> mRefused;  // a block and when its token was last refused
    RakNet::TieBreak mTies;
};
