/*
 * Turns samples of a link's delay and bytes in flight into the window to keep. Reset sets the
 * bounds and must come first, since a zero ceiling leaves no room to grow; Update then folds each
 * sample into the lowest round trip but changes the window only when a round closes.
 */
#include "transport/linkwindow.h"

#include <algorithm>

namespace RakNet {

void LinkWindow::Reset(uint32_t ceiling, uint32_t floor, Time now) {
    mFloor = std::max<uint32_t>(floor, 1);
    mCeiling = std::max(ceiling, mFloor);
    mWindow = std::min(mCeiling, std::max(mFloor, kStartWindow));
    mLowest = mLowestBefore = UINT32_MAX;
    mPeriodStart = now;
    mRoundStart = now;
    mRoundUsed = false;
}

uint32_t LinkWindow::Update(const Sample& link, Time now) {
    if (now - mPeriodStart >= kLowestPeriodMs) {
        mLowestBefore = mLowest;
        mLowest = link.roundTripMs;
        mPeriodStart = now;
    } else {
        mLowest = std::min(mLowest, link.roundTripMs);
    }
    mRoundUsed = mRoundUsed || uint64_t{link.inFlight} * 2 >= mWindow;
    // The round goes on while something sent before the last change waits for its acknowledgement.
    const bool roundOver = link.oldestOutMs == 0 || now - std::min<Time>(now, link.oldestOutMs) >= mRoundStart;
    if (!roundOver || now - mRoundStart < kMinRoundMs) return mWindow;
    const uint32_t lowest = std::min({mLowest, mLowestBefore, link.roundTripMs});
    // lowest takes in this sample's own round trip, so the unsigned subtraction cannot wrap.
    const uint32_t waited = std::max(link.roundTripMs, link.oldestOutMs) - lowest;
    if (waited > kQueueDelayMs) {
        mWindow = std::max(mFloor, mWindow / 2);
    } else if (waited < kQueueDelayMs / 2 && mRoundUsed && mWindow < mCeiling) {
        // Summed in 64 bits so that a large window cannot overflow before the ceiling cuts it;
        // 16384 becomes 24576.
        mWindow = static_cast<uint32_t>(std::min<uint64_t>(mCeiling, uint64_t{mWindow} + std::max(mFloor, mWindow / 2)));
    } else {
        return mWindow;
    }
    mRoundStart = now;
    mRoundUsed = false;
    return mWindow;
}

}  // namespace RakNet
