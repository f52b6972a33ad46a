#pragma once
// The chat emoji: each has a name, the text it shows as, and the item that grants it. A chat line
// shows an emoji only when its sender owns the item: the owner's ":name:" tokens become the
// emoji's text, anyone else's pasted emoji text goes back to the token.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "util/hashedstring.h"

class EmojiTable {
public:
    struct Entry {
        std::string text;
        HashedString item;
        std::string token;  // delimiter + name + delimiter
    };
    using Owned = std::function<bool(HashedString item)>;

    const std::string& GetDelimiter() const { return mDelimiter; }
    // Makes or replaces the entry of that name.
    void Set(const std::string& name, const std::string& text, HashedString item) {
        mEntries[name] = Entry{text, item, mDelimiter + name + mDelimiter};
    }
    void Clear() { mEntries.clear(); }
    // By name, ascending.
    const std::map<std::string, Entry>& GetEntries() const { return mEntries; }

    // Rewrites the line entry by entry in name order; owned(item) says whether the sender owns an
    // entry's item, and is asked only for entries whose token or text may be in the line. An
    // entry with an empty name or text takes no part: its token or its text would match
    // everywhere.
    void Filter(std::string& line, const Owned& owned) const;

private:
    // The byte pairs a text holds, hashed into 4096 bits: a needle with a pair that is not there
    // cannot occur in the text. Most entries of a line are ruled out this way, without a search.
    class PairSet {
    public:
        void Fill(std::string_view text);
        bool MayHold(std::string_view needle) const;

    private:
        static uint32_t Slot(char first, char second) {
            return ((static_cast<uint8_t>(first) * 0x9E3779B1u) >> 20 ^ static_cast<uint8_t>(second) * 17u) & 4095u;
        }
        std::array<uint64_t, 64> mBits{};
    };

    std::string mDelimiter = ":";
    std::map<std::string, Entry> mEntries;
};
