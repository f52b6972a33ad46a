#pragma once
// The tag side of entity finding: tag filters, the program-wide tables of query lines that name
// them, and the per-entity cache of filter results. The scripts ask the same few filters again
// and again, so each entity remembers, per query line, whether it passed, until its tags change
// or the result goes unused for about two minutes of simulated time.
#include <cstdint>
#include <deque>
#include <map>

#include "simlib/entity.h"
#include "simlib/ticktime.h"
#include "util/tagset.h"

// Three sets, each optional; an absent set and an empty set are the same filter.
struct TagFilter {
    TagSet* must = nullptr;   // every tag required
    TagSet* cant = nullptr;   // no tag allowed
    TagSet* oneOf = nullptr;  // at least one tag required
};

// The tag test of one tag set against a filter.
bool PassesTagFilter(TagSet& tags, const TagFilter& filter);

// A cheap mix of the filter's tag hashes and counts; different filters may share a key.
uint64_t ComputeTagFilterKey(const TagFilter& filter);

// Whole minutes of simulated update time, modulo 256.
uint8_t ComputeQueryStamp(const TickTime& updateTickTime);

// The stored copy of one filter.
struct QueryLine {
    TagSet must;
    TagSet cant;
    TagSet oneOf;

    explicit QueryLine(const TagFilter& filter);
    bool Matches(const TagFilter& filter);
    TagFilter AsFilter() { return {&must, &cant, &oneOf}; }
};

// Query-line numbers: a line that does not exist, and the bit that marks a registered line in
// a cache slot.
inline constexpr uint16_t kNoQueryLine = 0xFFFF;
inline constexpr uint16_t kRegisteredQueryLineBit = 0x8000;
inline constexpr uint32_t MAX_QUERY_LINES = 256;
inline constexpr uint32_t kMaxDynamicQueryLines = 512;

// Lines are appended and never removed; their numbers run from 0 in each table.
class QueryLineTable {
public:
    // The dynamic line of a filter, created on first use. kNoQueryLine when the table is full
    // or another filter already holds the same key: the search then runs uncached.
    uint16_t FindDynamicLine(const TagFilter& filter);
    // The number of the registered line holding the filter, appended when new; kNoQueryLine
    // (with an assertion report) when the table is full.
    uint16_t Register(const TagFilter& filter);
    uint32_t GetRegisteredCount() const { return static_cast<uint32_t>(mRegistered.size()); }
    uint32_t GetDynamicCount() const { return static_cast<uint32_t>(mDynamic.size()); }
    // Null when n is not a registered line.
    QueryLine* GetRegistered(uint32_t n) { return n < mRegistered.size() ? &mRegistered[n] : nullptr; }

private:
    // Deques keep each line in place as the tables grow.
    std::deque<QueryLine> mRegistered;
    std::deque<QueryLine> mDynamic;
    std::map<uint64_t, uint16_t> mDynamicKeys;
};

// The tables of the whole program; they live for the whole run.
QueryLineTable& GetQueryLineTable();

// Per-entity cache slots.
namespace querycache {
using Slot = Entity::QueryCacheSlot;
// The result of the first slot holding the line id; refreshes that slot's stamp. Every search
// asks it for each entity in range: it is inline.
inline bool Lookup(Slot* slots, int16_t lineId, uint8_t stamp, bool& result) {
    for (int i = 0; i < Entity::kQueryCacheSlots; ++i) {
        if (slots[i].id == lineId) {
            // Written only when it changes (once a minute): a search leaves the lines it reads clean.
            if (slots[i].stamp != stamp) slots[i].stamp = stamp;
            result = slots[i].result != 0;
            return true;
        }
    }
    return false;
}
// Fills the first free slot; nothing when all are taken.
void Store(Slot* slots, int16_t lineId, uint8_t stamp, bool result);
// Frees every slot whose stamp lags the given one by more than one minute (modulo 256).
void Expire(Slot* slots, uint8_t stamp);
}  // namespace querycache
