/*
 * Queues newcomers by arrival number, moves them into running token checks as room and rate allow,
 * and ends those checks on an answer or a deadline. Enter fills the line, TakeStarts empties it
 * into mChecks, and Answered, Refused or TakeOverdue frees the place. mInLine and mLineOfBlock
 * mirror mLine, and mPlaced mirrors the blocks in mChecks, so each pair must change together.
 * Times are unsigned differences, so nowMs must not run backwards between calls.
 */
#include "networklib/messages/tokenwait.h"

#include <algorithm>

cTokenWait::Entry cTokenWait::Enter(const RakNet::RakNetGUID& guid, const RakNet::Source& source,
                                    Introduction introduction, uint64_t nowMs) {
    Entry entry;
    // Unless another gives way, this names the newcomer itself, also when it is refused.
    entry.gaveWay = source;
    // A GUID costs nothing: one whose earlier check still runs waits for that check's end.
    if (mChecks.count(guid) != 0 || mInLine.count(guid) != 0) {
        entry.refused = true;
        return entry;
    }
    if (mLine.size() >= kLineLinks) {
        const auto place = PlaceFor(source, nowMs);
        if (place == mLine.end()) {
            entry.refused = true;
            return entry;
        }
        // Copied out before Leave erases the entry they live in.
        entry.closed = place->second.guid;
        entry.gaveWay = place->second.source;
        Leave(place);
    }
    const uint64_t arrival = ++mArrivals;
    mLine.emplace(arrival, Waiting{guid, source, nowMs, std::move(introduction)});
    mInLine[guid] = arrival;
    ++mLineOfBlock[source.block];
    return entry;
}

cTokenWait::Line::iterator cTokenWait::PlaceFor(const RakNet::Source& newcomer, uint64_t nowMs) {
    const bool refused = IsRefused(newcomer.block, nowMs);
    if (!refused) {
        // Walks from the newest back, so the latest refused newcomer goes first. The prev of
        // base() is the forward iterator to the same element.
        for (auto it = mLine.rbegin(); it != mLine.rend(); ++it)
            if (IsRefused(it->second.source.block, nowMs)) return std::prev(it.base());
    }
    // Among the blocks of the newcomer's standing (all of the line's, for one whose tokens were not
    // refused: none of theirs were), the one holding the most gives way if it holds more than the
    // newcomer's block will with the newcomer; a tie between such blocks is drawn.
    size_t most = 0;
    std::vector<uint64_t> holding;
    for (const auto& [block, count] : mLineOfBlock) {
        // A refused newcomer competes only with refused blocks and can never displace one in
        // better standing.
        if (IsRefused(block, nowMs) != refused || count < most) continue;
        if (count > most) holding.clear();
        most = count;
        holding.push_back(block);
    }
    const auto own = mLineOfBlock.find(newcomer.block);
    // The one added is the newcomer. If the fullest block holds 3, a newcomer whose block holds 1
    // displaces its newest (3 > 2), while one whose block holds 2 is turned away (3 <= 3). So the
    // newcomer's own block is never chosen.
    if (holding.empty() || most <= (own == mLineOfBlock.end() ? 0 : own->second) + 1) return mLine.end();
    const uint64_t chosen = holding[mTies.Below(static_cast<uint32_t>(holding.size()))];
    for (auto it = mLine.rbegin(); it != mLine.rend(); ++it)
        if (it->second.source.block == chosen) return std::prev(it.base());
    return mLine.end();
}

// The entry supplies the keys for both indexes, so it is erased last. Other iterators into the
// line stay valid.
void cTokenWait::Leave(Line::iterator waiting) {
    mInLine.erase(waiting->second.guid);
    const auto ofBlock = mLineOfBlock.find(waiting->second.source.block);
    if (--ofBlock->second == 0) mLineOfBlock.erase(ofBlock);
    mLine.erase(waiting);
}

// Takes the oldest newcomer whose block holds no place and was not refused, and falls back to the
// oldest refused one only when there is none.
cTokenWait::Line::iterator cTokenWait::Next(uint64_t nowMs) {
    auto refused = mLine.end();
    for (auto it = mLine.begin(); it != mLine.end(); ++it) {
        if (mPlaced.count(it->second.source.block) != 0) continue;
        if (!IsRefused(it->second.source.block, nowMs)) return it;
        if (refused == mLine.end()) refused = it;
    }
    return refused;
}

std::vector<cTokenWait::Start> cTokenWait::TakeStarts(uint64_t nowMs) {
    std::vector<Start> starts;
    while (mChecks.size() < kChecksAtOnce) {
        const auto next = Next(nowMs);
        // The line is asked first, so that no start is spent from the rate when nobody can use it.
        if (next == mLine.end() || !mStarts.Take(nowMs)) break;
        Waiting waiting = std::move(next->second);
        Leave(next);
        mPlaced.insert(waiting.source.block);
        // The token is copied here before the next statement moves the introduction away.
        starts.push_back(Start{waiting.guid, waiting.introduction.info.token});
        mChecks[waiting.guid] = Check{nowMs, waiting.source, true, std::move(waiting.introduction)};
    }
    return starts;
}

bool cTokenWait::IsWaiting(const RakNet::RakNetGUID& guid) const {
    if (InLine(guid)) return true;
    const auto check = mChecks.find(guid);
    return check != mChecks.end() && check->second.linked;
}

cTokenWait::Answer cTokenWait::Answered(const RakNet::RakNetGUID& guid, Introduction* introduction) {
    const auto check = mChecks.find(guid);
    if (check == mChecks.end()) return Answer::kNone;
    const Answer answer = check->second.linked ? Answer::kWaiting : Answer::kLeftBehind;
    // Must come before the erase below. A check left behind hands over nothing, as its
    // introduction was already emptied.
    if (introduction && answer == Answer::kWaiting) *introduction = std::move(check->second.introduction);
    mPlaced.erase(check->second.source.block);
    mChecks.erase(check);
    return answer;
}

cTokenWait::Answer cTokenWait::Refused(const RakNet::RakNetGUID& guid, uint64_t nowMs) {
    const auto check = mChecks.find(guid);
    if (check == mChecks.end()) return Answer::kNone;
    // Read before Answered erases the check. The refusal counts even when the link has already
    // gone.
    const uint64_t block = check->second.source.block;
    // Room is made only for a new block; one already remembered just gets a newer time.
    if (mRefused.count(block) == 0 && mRefused.size() >= kRememberedBlocks) ForgetRefusals(nowMs);
    mRefused[block] = nowMs;
    return Answered(guid);
}

void cTokenWait::ForgetRefusals(uint64_t nowMs) {
    std::erase_if(mRefused, [nowMs](const auto& refusal) { return nowMs - refusal.second >= kRefusedMemoryMs; });
    // The rate cannot refuse more blocks within the memory's time than it holds; should a burst
    // fill it all the same, the oldest refusal goes first.
    if (mRefused.size() < kRememberedBlocks) return;
    mRefused.erase(std::min_element(mRefused.begin(), mRefused.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; }));
}

bool cTokenWait::IsRefused(uint64_t block, uint64_t nowMs) const {
    const auto refusal = mRefused.find(block);
    // Expired refusals stay in the map until ForgetRefusals runs, so the age decides, not mere
    // presence: at exactly kRefusedMemoryMs the block is clear again.
    return refusal != mRefused.end() && nowMs - refusal->second < kRefusedMemoryMs;
}

void cTokenWait::LeftBehind(const RakNet::RakNetGUID& guid) {
    if (const auto waiting = mInLine.find(guid); waiting != mInLine.end()) {
        Leave(mLine.find(waiting->second));
        return;
    }
    const auto check = mChecks.find(guid);
    if (check == mChecks.end()) return;
    // The check stays in mChecks and its block in mPlaced, so reconnecting frees no place. Only
    // the introduction is released.
    check->second.linked = false;
    check->second.introduction = Introduction();
}

void cTokenWait::TakeOverdue(uint64_t nowMs, uint64_t checkMs, std::vector<RakNet::RakNetGUID>& waiting,
                             std::vector<RakNet::RakNetGUID>& leftBehind, std::vector<RakNet::RakNetGUID>& unplaced) {
    // The three lists are appended to, not cleared, and ending a check here also frees its block's
    // place.
    for (auto it = mChecks.begin(); it != mChecks.end();) {
        if (nowMs - it->second.sinceMs < checkMs) {
            ++it;
            continue;
        }
        (it->second.linked ? waiting : leftBehind).push_back(it->first);
        mPlaced.erase(it->second.source.block);
        it = mChecks.erase(it);
    }
    for (auto it = mLine.begin(); it != mLine.end();) {
        // Taken before Leave, which invalidates the current iterator.
        const auto next = std::next(it);
        if (nowMs - it->second.sinceMs >= kLineWaitMs) {
            unplaced.push_back(it->second.guid);
            Leave(it);
        }
        it = next;
    }
}

// Refusals, the start rate and the arrival counter are kept, so a block's standing carries over
// into the next session.
void cTokenWait::EndSession() {
    mChecks.clear();
    mPlaced.clear();
    mLine.clear();
    mInLine.clear();
    mLineOfBlock.clear();
}
