#pragma once
// Wrong passwords per source address: a source that gives more than a few wrong proofs within
// its minute is refused for the rest of that minute without its proof being checked, so that
// guessing costs the guesser its time and the host next to nothing. Other sources never notice.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>

#include "transport/gettime.h"

namespace RakNet {

inline constexpr uint32_t kWrongPasswordsPerMinute = 10;
inline constexpr Time kPasswordWindowMs = 60000;

class PasswordThrottle {
public:
    explicit PasswordThrottle(size_t maxSources = 1024) : mMaxSources(maxSources) {}

    // The source is refused without a check until its minute is over.
    bool IsThrottled(uint32_t source, Time now) const;
    // One wrong proof (or one refused while throttled) from the source.
    void CountFailure(uint32_t source, Time now);

private:
    struct Window {
        Time start = 0;
        uint32_t failures = 0;
    };
    // A full table loses the source whose window started first.
    void EvictOldest();

    size_t mMaxSources;
    std::unordered_map<uint32_t, Window> mSources;
    // The sources by the start of their windows, oldest first; an entry whose source has started
    // another window since (or left) is passed over. A guess from ever new addresses thus costs a
    // step here, not a walk of the table.
    std::deque<std::pair<Time, uint32_t>> mStarts;
};

}  // namespace RakNet
