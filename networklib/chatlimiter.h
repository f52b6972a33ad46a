#pragma once
// The flood guard for chat lines, counted in the simulation's static-update ticks (30 per
// second). A line that comes before the penalty of the last one has run out is dropped; one that
// follows right after it (within kGrace ticks) grows the penalty by kStep up to kMaxPenalty, and
// quiet time pays the penalty back. A client keeps one for its own lines (Say and PartyChat); a
// host keeps one for each client, so that what a client makes it log and relay keeps the pace a
// client's own guard allows.
#include <cstdint>

struct ChatLimiter {
    static constexpr uint32_t kStep = 6;
    static constexpr uint32_t kGrace = 6;
    static constexpr uint32_t kMaxPenalty = 60;

    uint32_t last = 0;
    uint32_t penalty = 0;

    // Whether a line at tick now goes out; only an accepted line changes the state.
    bool Accept(uint32_t now);
};
