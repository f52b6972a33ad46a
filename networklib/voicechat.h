#pragma once
// Voice relay between players. No voice travels yet: nobody is muted and nothing is relayed.
class cVoiceChat {
public:
    void ClearMuted() {}
};
