#include "transport/admission/passwordthrottle.h"

namespace RakNet {

bool PasswordThrottle::IsThrottled(uint32_t source, Time now) const {
    const auto found = mSources.find(source);
    return found != mSources.end() && now - found->second.start < kPasswordWindowMs &&
           found->second.failures > kWrongPasswordsPerMinute;
}

void PasswordThrottle::CountFailure(uint32_t source, Time now) {
    auto found = mSources.find(source);
    if (found == mSources.end()) {
        if (mSources.size() >= mMaxSources) {
            // Sources whose minute is over are forgotten first; a table still full loses its oldest.
            std::erase_if(mSources, [&](const auto& entry) { return now - entry.second.start >= kPasswordWindowMs; });
            if (mSources.size() >= mMaxSources) {
                auto oldest = mSources.begin();
                for (auto it = mSources.begin(); it != mSources.end(); ++it)
                    if (it->second.start < oldest->second.start) oldest = it;
                mSources.erase(oldest);
            }
        }
        found = mSources.emplace(source, Window{now, 0}).first;
    }
    Window& window = found->second;
    if (now - window.start >= kPasswordWindowMs) window = Window{now, 0};
    if (window.failures < UINT32_MAX) ++window.failures;
}

}  // namespace RakNet
