#include "maplib/tilegroup.h"

#include <algorithm>

TileGroup::TileBits::TileBits(const TileBits& other) {
    for (int i = 0; i < kPageCount; ++i) {
        if (!other.mPages[i]) continue;
        mPages[i] = std::make_unique<uint64_t[]>(kWordsPerPage);
        std::copy_n(other.mPages[i].get(), kWordsPerPage, mPages[i].get());
    }
}

void TileGroup::TileBits::Set(Tile tile, bool on) {
    std::unique_ptr<uint64_t[]>& page = mPages[tile >> kPageShift];
    if (!page) {
        if (!on) return;
        page = std::make_unique<uint64_t[]>(kWordsPerPage);  // zeroed
    }
    uint64_t& word = page[(tile >> 6) & (kWordsPerPage - 1)];
    const uint64_t bit = uint64_t{1} << (tile & 63);
    word = on ? word | bit : word & ~bit;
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
    Publish(0, 0);
}

TileGroup::~TileGroup() {
    for (auto& page : mPages) delete page.load(std::memory_order_relaxed);
}

void TileGroup::Refresh(Tile first, Tile last) {
    // Breadth first rather than by recursion (a script may derive groups in a long chain); a base
    // is always published before the groups derived from it.
    std::vector<TileGroup*> groups{this};
    for (size_t i = 0; i < groups.size(); ++i) {
        groups[i]->Publish(first, last);
        groups.insert(groups.end(), groups[i]->mDerivedGroups.begin(), groups[i]->mDerivedGroups.end());
    }
}

void TileGroup::Publish(Tile first, Tile last) {
    for (uint32_t tile = first; tile <= last;) {
        // One word at a time: the bits of first..last in it are recomputed, the others kept.
        const uint32_t wordStart = tile & ~63u;
        const uint32_t wordEnd = std::min<uint32_t>(wordStart + 63, last);
        std::atomic<Page*>& slot = mPages[tile >> kPageShift];
        Page* page = slot.load(std::memory_order_relaxed);
        std::atomic<uint64_t>* word = page ? &page->words[(tile >> 6) & (kWordsPerPage - 1)] : nullptr;
        uint64_t value = word ? word->load(std::memory_order_relaxed) : 0;
        for (; tile <= wordEnd; ++tile) {
            const uint64_t bit = uint64_t{1} << (tile & 63);
            const Tile t = static_cast<Tile>(tile);
            const bool excluded = IsExcluded(t), included = IsIncluded(t);
            mExcludedAlongChain.Set(t, excluded);
            mIncludedAlongChain.Set(t, included);
            value = (!excluded && included) ? (value | bit) : (value & ~bit);
        }
        if (!word && value) {
            page = new Page;
            word = &page->words[(wordStart >> 6) & (kWordsPerPage - 1)];
            word->store(value, std::memory_order_relaxed);
            slot.store(page, std::memory_order_release);
        } else if (word) {
            word->store(value, std::memory_order_release);
        }
    }
}
