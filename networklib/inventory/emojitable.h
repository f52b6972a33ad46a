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
        // Whether every slot of the needle's pairs is set.
        bool MayHold(const uint16_t* slots, const uint16_t* end) const;

        static uint16_t Slot(char first, char second) {
            return static_cast<uint16_t>(
                ((static_cast<uint8_t>(first) * 0x9E3779B1u) >> 20 ^ static_cast<uint8_t>(second) * 17u) & 4095u);
        }

    private:
        std::array<uint64_t, 64> mBits{};
    };

    // The entries that take part, in name order, with the pair slots of their token and text laid
    // out in one array: a line is tested against every entry without walking the map or hashing
    // the same needles again.
    struct Probe {
        const Entry* entry;
        uint32_t token;  // first of the token's slots in mSlots; the text's follow up to `end`
        uint32_t text;
        uint32_t end;
    };
    void BuildProbes();

    std::string mDelimiter = ":";
    std::map<std::string, Entry> mEntries;
    std::vector<Probe> mProbes;
    std::vector<uint16_t> mSlots;
};
