/*
 * Turns each group's rules into the bitmap that queries read, 64 tiles at a time. After a rule is
 * stored, Refresh walks the group and its descendants, and Publish rebuilds the affected words
 * from the range, the extra and excluded tiles and the base's chain bits. The chain bits are plain
 * memory guarded by the manager's lock, while the published pages are atomics that readers load
 * without it.
 */
#include "maplib/tilegroup.h"

#include <algorithm>

TileGroup::TileBits::TileBits(const TileBits& other) {
    for (int i = 0; i < kPageCount; ++i) {
        if (!other.mPages[i]) continue;
        mPages[i] = std::make_unique<uint64_t[]>(kWordsPerPage);
        std::copy_n(other.mPages[i].get(), kWordsPerPage, mPages[i].get());
    }
}

void TileGroup::TileBits::SetWord(size_t w, uint64_t value) {
    std::unique_ptr<uint64_t[]>& page = mPages[w / kWordsPerPage];
    if (!page) {
        // A missing page already reads as zero, so storing a zero there needs no memory.
        if (!value) return;
        page = std::make_unique<uint64_t[]>(kWordsPerPage);  // zeroed
    }
    page[w % kWordsPerPage] = value;
}

bool TileGroup::TileBits::Set(Tile tile, bool on) {
    const uint64_t word = Word(tile >> 6), bit = uint64_t{1} << (tile & 63);
    const uint64_t changed = on ? word | bit : word & ~bit;
    SetWord(tile >> 6, changed);
    return changed != word;
}

TileGroup::TileGroup(TileGroup* base)
    : mBaseGroup(base),
      mIncludedAlongChain(base ? base->mIncludedAlongChain : TileBits()),
      mExcludedAlongChain(base ? base->mExcludedAlongChain : TileBits()) {
    if (base) {
        base->mDerivedGroups.push_back(this);
        // With nothing of its own but the range [0, 0], the group holds what its base holds.
        for (int i = 0; i < kPageCount; ++i) {
            const Page* from = base->mPages[i].load(std::memory_order_relaxed);
            if (!from) continue;
            Page* page = new Page;
            for (int w = 0; w < kWordsPerPage; ++w)
                page->words[w].store(from->words[w].load(std::memory_order_relaxed), std::memory_order_relaxed);
            mPages[i].store(page, std::memory_order_relaxed);
        }
    }
    // The range [0, 0] includes tile 0, so its word is computed even without a base: a fresh group
    // contains tile 0 unless its base chain excludes it.
    Publish(0, 0);
}

TileGroup::~TileGroup() {
    for (auto& page : mPages) delete page.load(std::memory_order_relaxed);
}

void TileGroup::Refresh(Tile first, Tile last) {
    // Breadth first rather than by recursion (a script may derive groups in a long chain); a base
    // is always published before the groups derived from it.
    std::vector<TileGroup*> groups{this};
    // Indexed because the insert may reallocate the vector and invalidate iterators.
    for (size_t i = 0; i < groups.size(); ++i) {
        groups[i]->Publish(first, last);
        groups.insert(groups.end(), groups[i]->mDerivedGroups.begin(), groups[i]->mDerivedGroups.end());
    }
}

void TileGroup::Publish(Tile first, Tile last) {
    // Whole words at a time: the bits beside first..last come out as they were, as their rules
    // did not change.
    for (uint32_t start = first & ~63u; start <= last; start += 64) {
        const size_t w = start >> 6;
        uint64_t range = 0;
        if (mLowerBound <= mUpperBound && mLowerBound <= start + 63 && mUpperBound >= start) {
            range = ~uint64_t{0};
            // With bounds 70 and 100 at start 64, this shift clears bits 0 ... 5 and the next
            // keeps bits 0 ... 36, leaving tiles 70 ... 100.
            if (mLowerBound > start) range &= ~uint64_t{0} << (mLowerBound - start);
            if (mUpperBound < start + 63) range &= ~uint64_t{0} >> (start + 63 - mUpperBound);
        }
        const uint64_t included =
            (mBaseGroup ? mBaseGroup->mIncludedAlongChain.Word(w) : 0) | range | mValidTiles.Word(w);
        const uint64_t excluded = mInvalidTiles.Word(w) | (mBaseGroup ? mBaseGroup->mExcludedAlongChain.Word(w) : 0);
        mIncludedAlongChain.SetWord(w, included);
        mExcludedAlongChain.SetWord(w, excluded);

        // Exclusions are applied last, so a tile excluded by a base stays out even when this
        // group's own range or valid tiles include it.
        const uint64_t value = included & ~excluded;
        std::atomic<Page*>& slot = mPages[start >> kPageShift];
        Page* page = slot.load(std::memory_order_relaxed);
        if (page) {
            page->words[w % kWordsPerPage].store(value, std::memory_order_release);
        } else if (value) {
            page = new Page;
            page->words[w % kWordsPerPage].store(value, std::memory_order_relaxed);
            // Pairs with the acquire load in Contains: a reader that sees the page also sees its
            // zeroed words and the value just written.
            slot.store(page, std::memory_order_release);
        }
    }
}
