#pragma once
// The number of the snapshot that the next world or user save writes, and how many world
// snapshots a regular truncation keeps. The network manager owns the one counter: its settings
// give the limit, a server starts at 2 (snapshot 1 never holds a player), a client and a process
// without session at 1, and the scripts read, set and advance it as they save.
#include <cstdint>

class cSnapshotCounter {
public:
    static constexpr uint32_t kDefaultMaxSnapshots = 6;

    void Reset() { mCurrent = 1; }
    // 0 is never a snapshot: the last number wraps round to 1.
    void Increment() { mCurrent = mCurrent == UINT32_MAX ? 1 : mCurrent + 1; }
    uint32_t GetCurrent() const { return mCurrent; }
    void SetCurrent(uint32_t current) { mCurrent = current; }

    // 0 and 1 both keep one snapshot.
    void SetMaxSnapshots(uint32_t maxSnapshots) { mMaxSnapshots = maxSnapshots > 1 ? maxSnapshots : 1; }
    uint32_t GetMaxSnapshots() const { return mMaxSnapshots; }
    // The oldest snapshot that a regular truncation at newest keeps: 1 while fewer than the
    // limit exist. Counted wide, so a huge limit keeps everything instead of wrapping round.
    uint32_t GetLowestKept(uint32_t newest) const {
        const uint64_t limit = mMaxSnapshots;
        return newest < limit + 1 ? 1 : static_cast<uint32_t>(newest - limit + 1);
    }

    // The network manager's moments: a server starts writing at 2; a client connecting and the
    // end of a session go back to 1.
    void OnServerStarted() {
        Reset();
        Increment();
    }
    void OnClientConnecting() { Reset(); }
    void OnSessionEnded() { Reset(); }

private:
    uint32_t mCurrent = 1;
    uint32_t mMaxSnapshots = kDefaultMaxSnapshots;
};
