/*
 * Tests tag sets against filters, numbers the filters as query lines and keeps each entity's
 * cached verdicts. A filter is hashed to a key, which finds its dynamic line; registered lines are
 * found by comparing whole filters. The line's number then labels a verdict in an entity's slots,
 * where Store expects a preceding Lookup miss and Expire frees stale entries by minute stamp.
 */
#include "simlib/entityfinder.h"

#include "systemlib/assert.h"

namespace {

bool IsEmpty(const TagSet* set) { return !set || set->GetCount() == 0; }

// XOR makes the result independent of tag order; a null set gives 0, like an empty one.
uint32_t XorOfTags(const TagSet* set) {
    uint32_t x = 0;
    if (set)
        for (uint32_t i = 0; i < set->GetCount(); ++i) x ^= set->GetTags()[i];
    return x;
}

uint64_t CountOf(const TagSet* set) { return set ? set->GetCount() : 0; }

void CopyInto(TagSet& line, const TagSet* given) {
    if (given)
        line.Assign(*given);
    else
        line.Clear();
}

}  // namespace

bool PassesTagFilter(TagSet& tags, const TagFilter& filter) {
    // Empty sets are skipped, since no tag set could satisfy an empty oneOf.
    if (!IsEmpty(filter.oneOf) && !tags.HasAnyTag(*filter.oneOf)) return false;
    if (!IsEmpty(filter.must) && !tags.HasAllTags(*filter.must)) return false;
    if (!IsEmpty(filter.cant) && tags.HasAnyTag(*filter.cant)) return false;
    return true;
}

uint64_t ComputeTagFilterKey(const TagFilter& filter) {
    const uint64_t xm = XorOfTags(filter.must);
    const uint64_t xo = XorOfTags(filter.oneOf);
    const uint64_t xc = XorOfTags(filter.cant);
    const uint64_t counts =
        (CountOf(filter.must) ^ (CountOf(filter.oneOf) << 4) ^ (CountOf(filter.cant) << 8)) & 0xFFFFu;
    // The XORs stay within the low 48 bits, below the counts: one must and one cant tag give 0x101
    // on top.
    return (counts << 48) | ((((xo << 8) ^ xm) << 8) ^ xc);
}

uint8_t ComputeQueryStamp(const TickTime& updateTickTime) {
    const uint64_t seconds = static_cast<uint64_t>(updateTickTime.Seconds());
    return static_cast<uint8_t>((seconds / 60) % 256);
}

QueryLine::QueryLine(const TagFilter& filter) {
    CopyInto(must, filter.must);
    CopyInto(cant, filter.cant);
    CopyInto(oneOf, filter.oneOf);
}

bool QueryLine::Matches(const TagFilter& filter) {
    return must.Equals(filter.must) && cant.Equals(filter.cant) && oneOf.Equals(filter.oneOf);
}

uint16_t QueryLineTable::FindDynamicLine(const TagFilter& filter) {
    const uint64_t key = ComputeTagFilterKey(filter);
    auto known = mDynamicKeys.find(key);
    // Equal keys don't prove equal filters, so the stored sets decide.
    if (known != mDynamicKeys.end()) return mDynamic[known->second].Matches(filter) ? known->second : kNoQueryLine;
    if (mDynamic.size() >= kMaxDynamicQueryLines) return kNoQueryLine;
    // Taken before the append, so the old size is the new line's index.
    const uint16_t number = static_cast<uint16_t>(mDynamic.size());
    mDynamic.emplace_back(filter);
    mDynamicKeys.emplace(key, number);
    return number;
}

uint16_t QueryLineTable::Register(const TagFilter& filter) {
    const uint32_t numRegistered = GetRegisteredCount();
    ORVU_ASSERT(numRegistered < MAX_QUERY_LINES);
    for (uint32_t n = 0; n < numRegistered; ++n)
        if (mRegistered[n].Matches(filter)) return static_cast<uint16_t>(n);
    if (numRegistered >= MAX_QUERY_LINES) {
        ORVU_ASSERT(0);
        return kNoQueryLine;
    }
    mRegistered.emplace_back(filter);
    return static_cast<uint16_t>(numRegistered);
}

QueryLineTable& GetQueryLineTable() {
    static QueryLineTable table;
    return table;
}

namespace querycache {

void Store(Slot* slots, int16_t lineId, uint8_t stamp, bool result) {
    for (int i = 0; i < Entity::kQueryCacheSlots; ++i) {
        // An id of -1 means free, so kNoQueryLine, which becomes -1 as int16_t, must not be used
        // as a line id.
        if (slots[i].id == -1) {
            slots[i].id = lineId;
            slots[i].stamp = stamp;
            slots[i].result = result ? 1 : 0;
            return;
        }
    }
}

void Expire(Slot* slots, uint8_t stamp) {
    for (int i = 0; i < Entity::kQueryCacheSlots; ++i)
        if (static_cast<uint8_t>(stamp - slots[i].stamp) > 1) slots[i].id = -1;
}

}  // namespace querycache
