#include "networklib/inventory/emojitable.h"

#include <algorithm>
#include <bit>

void EmojiTable::BuildProbes() {
    mProbes.clear();
    mKeyed.clear();
    mUnkeyed.clear();
    mKeyStart.assign(kKeyBuckets + 1, 0);
    for (const auto& [name, entry] : mEntries)
        if (!name.empty() && !entry.text.empty()) mProbes.push_back(&entry);

    // How many needles hold each pair: a needle's key is its least shared pair. Tokens share the
    // delimiter and often the start of their names, so that is mostly a pair near their end.
    std::vector<uint32_t> shared(kKeyBuckets, 0);
    const auto eachPair = [](const std::string& needle, const auto& visit) {
        for (size_t i = 1; i < needle.size(); ++i) visit(Bucket(needle[i - 1], needle[i]));
    };
    const auto needleText = [this](uint32_t needle) -> const std::string& {
        const Entry& entry = *mProbes[needle / 2];
        return needle % 2 == 0 ? entry.token : entry.text;
    };
    const uint32_t needles = static_cast<uint32_t>(mProbes.size() * 2);
    for (uint32_t needle = 0; needle < needles; ++needle)
        eachPair(needleText(needle), [&shared](uint32_t bucket) { ++shared[bucket]; });

    // (bucket, needle), needles ascending within a bucket.
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    for (uint32_t needle = 0; needle < needles; ++needle) {
        if (needleText(needle).size() < 2) {
            mUnkeyed.push_back(needle);
            continue;
        }
        uint32_t key = kKeyBuckets;
        eachPair(needleText(needle), [&](uint32_t bucket) {
            if (key == kKeyBuckets || shared[bucket] < shared[key]) key = bucket;
        });
        keys.emplace_back(key, needle);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    mKeyed.reserve(keys.size());
    for (const auto& [bucket, needle] : keys) {
        ++mKeyStart[bucket + 1];
        mKeyed.push_back(needle);
    }
    for (uint32_t bucket = 0; bucket < kKeyBuckets; ++bucket) mKeyStart[bucket + 1] += mKeyStart[bucket];
}

void EmojiTable::MarkCandidates(std::string_view text, uint32_t after, uint64_t* candidates) const {
    const auto mark = [candidates, after](uint32_t needle) {
        if (after == kAll || needle / 2 > after) candidates[needle >> 6] |= uint64_t{1} << (needle & 63);
    };
    for (uint32_t needle : mUnkeyed) mark(needle);
    const uint32_t* starts = mKeyStart.data();
    const uint32_t* keyed = mKeyed.data();
    for (size_t i = 1; i < text.size(); ++i) {
        const uint32_t bucket = Bucket(text[i - 1], text[i]);
        for (uint32_t at = starts[bucket], end = starts[bucket + 1]; at != end; ++at) mark(keyed[at]);
    }
}

bool EmojiTable::Replace(std::string& line, const std::string& what, const std::string& with, uint32_t probe,
                         uint64_t* candidates) const {
    bool replaced = false;
    for (size_t at = line.find(what); at != std::string::npos; at = line.find(what, at + with.size())) {
        line.replace(at, what.size(), with);
        replaced = true;
        // Only the pairs of the new text and its two edges are new to the line: the later entries
        // they may concern become candidates.
        const size_t from = at == 0 ? 0 : at - 1;
        const size_t to = std::min(line.size(), at + with.size() + 1);
        MarkCandidates(std::string_view(line).substr(from, to - from), probe, candidates);
    }
    return replaced;
}

void EmojiTable::Filter(std::string& line, const Owned& owned) const {
    if (line.empty() || mProbes.empty()) return;
    // Two bits a probe: its token (even) and its text (odd).
    const size_t words = (mProbes.size() * 2 + 63) / 64;
    uint64_t inlineBits[8];
    std::vector<uint64_t> heapBits;
    uint64_t* candidates = inlineBits;
    if (words > std::size(inlineBits)) {
        heapBits.resize(words);
        candidates = heapBits.data();
    }
    std::fill_n(candidates, words, 0);
    MarkCandidates(line, kAll, candidates);
    // In name order; a replacement may add later candidates (the later entries search the line
    // as it now is), never earlier ones.
    for (size_t word = 0; word < words; ++word) {
        while (candidates[word] != 0) {
            const uint32_t first = std::countr_zero(candidates[word]) & ~1u;  // the probe's token bit
            const uint64_t bits = candidates[word] >> first;
            candidates[word] &= ~(uint64_t{3} << first);
            const Entry& entry = *mProbes[(word * 64 + first) / 2];
            const bool token = (bits & 1) && line.find(entry.token) != std::string::npos;
            const bool text = (bits & 2) && line.find(entry.text) != std::string::npos;
            if (!token && !text) continue;
            const uint32_t probe = static_cast<uint32_t>((word * 64 + first) / 2);
            if (owned(entry.item)) {
                if (token) Replace(line, entry.token, entry.text, probe, candidates);
            } else if (text) {
                Replace(line, entry.text, entry.token, probe, candidates);
            }
        }
    }
}
