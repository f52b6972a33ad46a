#pragma once
// A dedicated-server child process of a cluster this client hosts, as the client follows it: the
// status its named signals report (0 not started, 1 "_Starting", 2 "_WorldGen", 3 "_Ready") and
// an error flag that "_ErrPort", "_ErrStartup", a failed start or an early end sets.
#include <cstdint>
#include <string_view>

class cDedicatedServerProcess {
public:
    enum Status : int32_t { kNotStarted = 0, kStarting = 1, kWorldGen = 2, kReady = 3 };

    virtual ~cDedicatedServerProcess() = default;

    int32_t GetChildProcessStatus() const { return mStatus; }
    bool HasError() const { return mError; }
    // The child raised the signal of that suffix; other suffixes change nothing.
    void OnSignal(std::string_view suffix);
    void SetError() { mError = true; }
    // Every frame: a child that ended before it was stopped is an error. The children's
    // processes come with the client-hosted clusters; until then none runs to end early.
    void CheckTerminated() {}
    // A stop or a restart: not started, no error.
    void Reset() {
        mStatus = kNotStarted;
        mError = false;
    }

private:
    int32_t mStatus = kNotStarted;
    bool mError = false;
};
