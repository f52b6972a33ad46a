#pragma once
// TagSet: the small set of 32-bit tag hashes an entity carries. Up to STATIC_TAGS tags live in
// the object; a larger set moves to a heap array that doubles and never shrinks. Membership
// sorts lazily, so a lookup may reorder the tags.
#include <cstdint>
#include <vector>

class StringBuilder;

class TagSet {
public:
    static constexpr uint32_t STATIC_TAGS = 12;

    TagSet();
    ~TagSet();
    TagSet(const TagSet& other);
    TagSet& operator=(const TagSet& other) { return Assign(other); }

    void Clear();
    void Add(uint32_t tag);
    // Returns the count before removal; the other tags keep their order.
    uint32_t RemoveTag(uint32_t tag);
    bool Contains(uint32_t tag);
    // True for an empty other set.
    bool HasAllTags(const TagSet& other);
    // False for an empty other set.
    bool HasAnyTag(const TagSet& other);
    // Null equals exactly the empty set.
    bool Equals(TagSet* other);
    TagSet& Assign(const TagSet& other);
    void SortIfNeeded();
    // Appends the tags in ascending order.
    void AppendTo(std::vector<uint32_t>& out);
    // Appends each tag's registered text and a blank, in the current order.
    void GetDebugString(StringBuilder& out) const;

    uint32_t GetCount() const { return mNum; }
    const uint32_t* GetTags() const { return m_tags; }
    bool IsOnHeap() const { return m_tags == m_heaptags; }
    uint32_t GetHeapSize() const { return mHeapSize; }
    bool IsSorted() const { return sorted; }
    // The owning entity replicates its tags when this is set, then clears it.
    bool IsChanged() const { return changed; }
    void ClearChanged() { changed = false; }

private:
    void MoveToHeap(uint32_t size);
    void GrowHeap(uint32_t new_size);

    uint32_t m_statictags[STATIC_TAGS];
    uint32_t* m_tags;
    uint32_t* m_heaptags;
    bool sorted;
    uint32_t mNum;
    uint32_t mHeapSize;
    bool changed;
};
