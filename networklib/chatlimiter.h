#pragma once
// The flood guard for chat lines, counted in ticks of 30 per second. A line that comes before the
// penalty of the last one has run out is dropped; one that follows right after it (within kGrace
// ticks) grows the penalty by kStep up to kMaxPenalty, and quiet time pays the penalty back. A
// client keeps one for its own lines (Say and PartyChat) on the simulation's static-update ticks;
// a host keeps one for each client, so that what a client makes it log and relay keeps the pace a
// client's own guard allows, on a clock of its own (a paused world's ticks may stand still).
#include <cstdint>

struct ChatLimiter {
    static constexpr uint32_t kTicksPerSecond = 30;
    static constexpr uint32_t kStep = 6;
    static constexpr uint32_t kGrace = 6;
    static constexpr uint32_t kMaxPenalty = 60;

    uint32_t last = 0;
    uint32_t penalty = 0;

    // Whether a line at tick now goes out; only an accepted line changes the state. A guard that
    // never accepted a line lets the first one through, even at tick 0.
    bool Accept(uint32_t now);
};
