#pragma once
// The chat emoji: each has a name, the text it shows as, and the item that grants it. A chat line
// shows an emoji only when its sender owns the item: the owner's ":name:" tokens become the
// emoji's text, anyone else's pasted emoji text goes back to the token.
#include <map>
#include <string>

#include "util/hashedstring.h"
#include "util/stringutil.h"

class EmojiTable {
public:
    struct Entry {
        std::string text;
        HashedString item;
        std::string token;  // delimiter + name + delimiter
    };

    const std::string& GetDelimiter() const { return mDelimiter; }
    // Makes or replaces the entry of that name.
    void Set(const std::string& name, const std::string& text, HashedString item) {
        mEntries[name] = Entry{text, item, mDelimiter + name + mDelimiter};
    }
    void Clear() { mEntries.clear(); }
    // By name, ascending.
    const std::map<std::string, Entry>& GetEntries() const { return mEntries; }

    // Rewrites the line entry by entry in name order; owned(item) says whether the sender owns an
    // entry's item. An entry with an empty name or text takes no part: its token or its text
    // would match everywhere.
    template <class Owned>
    void Filter(std::string& line, Owned owned) const {
        if (line.empty()) return;
        for (const auto& [name, entry] : mEntries) {
            if (name.empty() || entry.text.empty()) continue;
            if (owned(entry.item))
                ReplaceAll(line, entry.token, entry.text);
            else
                ReplaceAll(line, entry.text, entry.token);
        }
    }

private:
    std::string mDelimiter = ":";
    std::map<std::string, Entry> mEntries;
};
