#include "transport/admission/answershare.h"

#include <algorithm>

#include "systemlib/securerandom.h"

namespace RakNet {
namespace {

// The rate a bucket asks at this second is judged over a few milliseconds at least.
constexpr Time kShortestRateMs = 10;
// The resolution of the odds of an answer.
constexpr uint32_t kOdds = 1u << 24;

}  // namespace

AnswerShare::AnswerShare(uint32_t perSecond) : mShared(perSecond / 2.0), mBudget(perSecond), mShare(perSecond / 2.0) {
    // A key an attacker could foretell would let him flood from the blocks that share a client's
    // bucket: there is no weaker fallback.
    while (!SecureRandomBytes(&mKey, sizeof mKey)) {}
}

size_t AnswerShare::BucketOf(uint64_t block) const {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(block >> (8 * i));
    return static_cast<size_t>(SipHash24(mKey, bytes, sizeof bytes) % kBuckets);
}

bool AnswerShare::Take(uint64_t block, Time now) {
    Turn(now);
    const size_t bucket = BucketOf(block);
    uint32_t& asked = mAsked[bucket];
    if (asked < UINT32_MAX) ++asked;
    // What it asks up to the share is answered. Past it, a burst or a flood that moved here counts
    // at the rate it comes at: it is held to the share within its first second here.
    double weight = mAskedBefore[bucket];
    if (asked > mShare) {
        const Time elapsed = std::max(now > mWindowStart ? now - mWindowStart : 0, kShortestRateMs);
        weight = std::max(weight, static_cast<double>(asked) * kWindowMs / static_cast<double>(elapsed));
    }
    if (weight > mShare && mDraw.Below(kOdds) >= mShare / weight * kOdds) return false;
    return mBudget.Take(now);
}

void AnswerShare::Turn(Time now) {
    if (now < mWindowStart + kWindowMs) return;
    // A second that passed without a request leaves nothing to share out.
    if (now < mWindowStart + 2 * kWindowMs)
        mAskedBefore = mAsked;
    else
        mAskedBefore.fill(0);
    mAsked.fill(0);
    mWindowStart = now;
    // Water-filling, from the bucket that asked least: each that asked no more than an even share
    // of what is left keeps what it asked; the even share of what is left when one asked more is
    // the share. A quiet second leaves a bucket the whole shared half.
    std::array<uint32_t, kBuckets> asked = mAskedBefore;
    std::sort(asked.begin(), asked.end());
    double left = mShared;
    mShare = mShared;
    for (size_t i = 0; i < kBuckets; ++i) {
        const double others = static_cast<double>(kBuckets - i);
        if (asked[i] * others > left) {
            mShare = left / others;
            break;
        }
        left -= asked[i];
    }
}

}  // namespace RakNet
