#pragma once
// The chat emoji: each has a name, the text it shows as, and the item that grants it. A chat line
// shows an emoji only when its sender owns the item: the owner's ":name:" tokens become the
// emoji's text, anyone else's pasted emoji text goes back to the token.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/hashedstring.h"

class EmojiTable {
public:
    struct Entry {
        std::string text;
        HashedString item;
        std::string token;  // delimiter + name + delimiter
    };
    using Owned = std::function<bool(HashedString item)>;

    EmojiTable() = default;
    // The probes point into the entries: a copy makes its own.
    EmojiTable(const EmojiTable& other) : mDelimiter(other.mDelimiter), mEntries(other.mEntries) { BuildProbes(); }
    EmojiTable& operator=(const EmojiTable& other) {
        mDelimiter = other.mDelimiter;
        mEntries = other.mEntries;
        BuildProbes();
        return *this;
    }

    const std::string& GetDelimiter() const { return mDelimiter; }
    // Makes or replaces the entry of that name.
    void Set(const std::string& name, const std::string& text, HashedString item) {
        mEntries[name] = Entry{text, item, mDelimiter + name + mDelimiter};
        BuildProbes();
    }
    void Clear() {
        mEntries.clear();
        BuildProbes();
    }
    // By name, ascending.
    const std::map<std::string, Entry>& GetEntries() const { return mEntries; }

    // Rewrites the line entry by entry in name order; owned(item) says whether the sender owns an
    // entry's item, and is asked only for entries whose token or text is in the line. An
    // entry with an empty name or text takes no part: its token or its text would match
    // everywhere.
    void Filter(std::string& line, const Owned& owned) const;

private:
    // Each needle (a token or a text) is filed under one of its byte pairs, the one fewest other
    // needles hold: a line finds the few entries it may concern through its own pairs instead of
    // searching for every entry. A needle cannot be in a line that lacks its key pair.
    static constexpr uint32_t kKeyBuckets = 1024;
    static uint32_t Bucket(char first, char second) {
        return ((static_cast<uint8_t>(first) * 0x9E3779B1u) >> 22 ^ static_cast<uint8_t>(second) * 17u) &
               (kKeyBuckets - 1);
    }
    void BuildProbes();
    // Sets in `candidates` (one bit per needle: a probe's token, then its text) every needle of
    // the probes after `after` (of every probe for kAll) that may be in the text.
    static constexpr uint32_t kAll = UINT32_MAX;
    void MarkCandidates(std::string_view text, uint32_t after, uint64_t* candidates) const;
    // Every occurrence of `what` becomes `with`, left to right; what the new text brings in may
    // concern the probes after `probe`.
    bool Replace(std::string& line, const std::string& what, const std::string& with, uint32_t probe,
                 uint64_t* candidates) const;

    std::string mDelimiter = ":";
    std::map<std::string, Entry> mEntries;
    // The entries that take part, in name order.
    std::vector<const Entry*> mProbes;
    // Needles (probe x 2 for its token, + 1 for its text) by key bucket: those of bucket b are
    // mKeyed[mKeyStart[b] .. mKeyStart[b + 1]).
    std::vector<uint32_t> mKeyStart;
    std::vector<uint32_t> mKeyed;
    // Needles of one character, which have no pair: candidates for every line.
    std::vector<uint32_t> mUnkeyed;
};
