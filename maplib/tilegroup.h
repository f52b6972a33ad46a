#pragma once
// One group of tile types: a range, a set of extra members, a set of excluded tiles and a base
// group whose members it inherits. The tile group manager makes, configures and owns groups;
// everyone else only asks whether a tile belongs.
//
// Membership is answered from a bitmap that the manager republishes, word by word, whenever a
// change under its lock alters a group or one of its bases. So Contains takes no lock and
// allocates nothing, and a query running beside a configuration sees, per tile, the answer
// before or after the change, never a torn container. Each group also keeps what its whole base
// chain includes and excludes, so republishing reads the base's answer in one step and a chain
// of any depth costs one pass per group.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "maplib/tile.h"

class TileGroup {
public:
    ~TileGroup();
    TileGroup(const TileGroup&) = delete;
    TileGroup& operator=(const TileGroup&) = delete;

    // Not excluded anywhere along the base chain, and included somewhere along it: an exclusion
    // always wins. Any thread, any time while the manager lives.
    bool Contains(Tile tile) const {
        const Page* page = mPages[tile >> kPageShift].load(std::memory_order_acquire);
        if (!page) return false;
        const uint64_t word = page->words[(tile >> 6) & (kWordsPerPage - 1)].load(std::memory_order_relaxed);
        return (word >> (tile & 63)) & 1;
    }

private:
    friend class TileGroupManager;

    static constexpr int kPageShift = 12;  // 4096 tiles a page
    static constexpr int kWordsPerPage = (1 << kPageShift) / 64;
    static constexpr int kPageCount = 0x10000 >> kPageShift;
    struct Page {
        std::atomic<uint64_t> words[kWordsPerPage] = {};
    };

    // One bit per tile in pages made when they first hold a set bit; read and written only under
    // the manager's lock.
    class TileBits {
    public:
        TileBits() = default;
        TileBits(const TileBits& other);
        TileBits& operator=(const TileBits&) = delete;
        // The 64 bits of tiles 64 w ... 64 w + 63.
        uint64_t Word(size_t w) const {
            const uint64_t* page = mPages[w / kWordsPerPage].get();
            return page ? page[w % kWordsPerPage] : 0;
        }
        void SetWord(size_t w, uint64_t value);
        // Sets or clears one tile's bit; true when it changed.
        bool Set(Tile tile, bool on);

    private:
        std::unique_ptr<uint64_t[]> mPages[kPageCount];
    };

    explicit TileGroup(TileGroup* base);

    // Republishes the membership of tiles first..last of this group and of every group derived
    // from it, after their rules changed.
    void Refresh(Tile first, Tile last);
    // Recomputes this group's words holding tiles first..last from its rules and its base's
    // chain bits, which must be current.
    void Publish(Tile first, Tile last);

    Tile mLowerBound = 0;
    Tile mUpperBound = 0;
    TileBits mValidTiles;    // members outside the range
    TileBits mInvalidTiles;  // never members, whatever the range, the valid tiles or the base say
    TileGroup* mBaseGroup;
    std::vector<TileGroup*> mDerivedGroups;
    // Included, and excluded, somewhere along the base chain, this group included.
    TileBits mIncludedAlongChain;
    TileBits mExcludedAlongChain;
    // Pages are made when they first hold a member and kept until the group dies; a missing page
    // holds no member.
    std::atomic<Page*> mPages[kPageCount] = {};
};
