#pragma once
// Voice relay between players, and the local list of muted players. No voice travels yet:
// nothing is relayed.
#include <algorithm>
#include <string>
#include <vector>

namespace RakNet {
struct Packet;
}

class cVoiceChat {
public:
    // An empty id is ignored.
    void SetPlayerMuted(const std::string& userId, bool muted) {
        if (userId.empty()) return;
        const auto found = std::find(mMuted.begin(), mMuted.end(), userId);
        if (muted && found == mMuted.end()) mMuted.push_back(userId);
        if (!muted && found != mMuted.end()) mMuted.erase(found);
    }
    bool IsPlayerMuted(const std::string& userId) const {
        return std::find(mMuted.begin(), mMuted.end(), userId) != mMuted.end();
    }
    void ClearMuted() { mMuted.clear(); }
    // A voice packet of a connection (the packet loop's ID_GLR_VOICE_PACKET); relayed with the
    // voice relay, until then dropped.
    void OnVoicePacket(const RakNet::Packet&) {}

private:
    std::vector<std::string> mMuted;
};
