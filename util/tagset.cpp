/*
 * Keeps a duplicate-free array of tag hashes, reached through m_tags, which points either at the
 * inline array or at the owned heap array. Lookups go through Contains, which sorts first if
 * needed and then does a binary search, so adding, comparing and subset tests all depend on the
 * sorted flag being truthful. Code that alters the contents also raises the changed flag, which
 * stays up until ClearChanged.
 */
#include "util/tagset.h"

#include <algorithm>
#include <cstring>

#include "systemlib/assert.h"
#include "systemlib/memorymanager.h"
#include "util/hashedstring.h"
#include "util/stringbuilder.h"

namespace {

uint32_t* AllocTags(uint32_t count) { return static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * uint64_t(count))); }

}  // namespace

TagSet::TagSet() : m_tags(m_statictags), m_heaptags(nullptr), sorted(false), mNum(0), mHeapSize(0), changed(false) {}

// Frees m_heaptags, not m_tags, because m_tags may point into the object itself.
TagSet::~TagSet() { MemFree(m_heaptags); }

// Delegating first gives Assign a null m_heaptags to release instead of an uninitialised pointer.
// The copy starts out marked changed.
TagSet::TagSet(const TagSet& other) : TagSet() { Assign(other); }

// Storage stays as it is, so a set on the heap keeps its array for later additions.
void TagSet::Clear() {
    mNum = 0;
    sorted = true;
    changed = true;
}

void TagSet::MoveToHeap(uint32_t size) {
    ORVU_ASSERT(size > STATIC_TAGS);
    ORVU_ASSERT(m_heaptags == 0);
    m_heaptags = AllocTags(size);
    std::memcpy(m_heaptags, m_statictags, sizeof(uint32_t) * mNum);
    mHeapSize = size;
    m_tags = m_heaptags;
}

// Copies mHeapSize entries, not mNum; Add calls this only when the two are equal.
void TagSet::GrowHeap(uint32_t new_size) {
    ORVU_ASSERT(new_size > mNum);
    uint32_t* tags = AllocTags(new_size);
    std::memcpy(tags, m_heaptags, sizeof(uint32_t) * mHeapSize);
    MemFree(m_heaptags);
    m_heaptags = tags;
    m_tags = tags;
    mHeapSize = new_size;
}

// A tag already present leaves the changed flag alone. The 13th distinct tag moves an inline set
// to a 24-slot heap array, and the 25th grows that to 48.
void TagSet::Add(uint32_t tag) {
    if (Contains(tag)) return;
    changed = true;
    if (m_tags == m_statictags && mNum >= STATIC_TAGS)
        MoveToHeap(2 * STATIC_TAGS);
    else if (m_tags == m_heaptags && mHeapSize == mNum)
        GrowHeap(2 * mHeapSize);
    ORVU_ASSERT(m_tags == m_statictags || mNum < mHeapSize);
    ORVU_ASSERT(m_tags == m_heaptags || mNum < STATIC_TAGS);
    m_tags[mNum++] = tag;
    sorted = false;
}

uint32_t TagSet::RemoveTag(uint32_t tag) {
    const uint32_t before = mNum;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < mNum; ++i) {
        // Compacts in place: kept never passes i, so no unread tag is overwritten, and a sorted
        // array stays sorted.
        if (m_tags[i] != tag) m_tags[kept++] = m_tags[i];
    }
    mNum = kept;
    if (mNum != before) changed = true;
    return before;
}

void TagSet::SortIfNeeded() {
    if (!sorted) {
        std::sort(m_tags, m_tags + mNum);
        sorted = true;
    }
}

bool TagSet::Contains(uint32_t tag) {
    SortIfNeeded();
    const uint32_t* begin = m_tags;
    const uint32_t* end = m_tags + mNum;
    const uint32_t* found = std::lower_bound(begin, end, tag);
    return found != end && *found == tag;
}

bool TagSet::HasAllTags(const TagSet& other) {
    for (uint32_t i = 0; i < other.mNum; ++i) {
        if (!Contains(other.m_tags[i])) return false;
    }
    return true;
}

bool TagSet::HasAnyTag(const TagSet& other) {
    for (uint32_t i = 0; i < other.mNum; ++i) {
        if (Contains(other.m_tags[i])) return true;
    }
    return false;
}

bool TagSet::Equals(TagSet* other) {
    if (!other) return mNum == 0;
    if (mNum != other->mNum) return false;
    SortIfNeeded();
    other->SortIfNeeded();
    // With no duplicates and both sides sorted, equal sets match position by position.
    return std::equal(m_tags, m_tags + mNum, other->m_tags);
}

TagSet& TagSet::Assign(const TagSet& other) {
    if (&other == this) return *this;
    changed = true;
    MemFree(m_heaptags);
    m_heaptags = nullptr;
    mNum = other.mNum;
    mHeapSize = other.mHeapSize;
    if (other.m_tags == other.m_heaptags) {
        // Takes over the other set's capacity, not just its count, so later additions grow at the
        // same points.
        m_heaptags = AllocTags(mHeapSize);
        m_tags = m_heaptags;
    } else {
        mHeapSize = 0;  // a static set holds no heap array, whatever it once had
        m_tags = m_statictags;
    }
    std::memcpy(m_tags, other.m_tags, sizeof(uint32_t) * mNum);
    sorted = other.sorted;
    return *this;
}

void TagSet::AppendTo(std::vector<uint32_t>& out) {
    SortIfNeeded();
    out.insert(out.end(), m_tags, m_tags + mNum);
}

void TagSet::GetDebugString(StringBuilder& out) const {
    for (uint32_t i = 0; i < mNum; ++i) {
        out.Append(HashedString::FromHash(m_tags[i]).GetString());
        out.Append(" ");
    }
}
