#include "networklib/inventory/emojitable.h"

#include "util/stringutil.h"

void EmojiTable::PairSet::Fill(std::string_view text) {
    mBits.fill(0);
    for (size_t i = 1; i < text.size(); ++i) {
        const uint32_t slot = Slot(text[i - 1], text[i]);
        mBits[slot >> 6] |= uint64_t{1} << (slot & 63);
    }
}

bool EmojiTable::PairSet::MayHold(std::string_view needle) const {
    for (size_t i = 1; i < needle.size(); ++i) {
        const uint32_t slot = Slot(needle[i - 1], needle[i]);
        if (!(mBits[slot >> 6] & (uint64_t{1} << (slot & 63)))) return false;
    }
    return true;
}

void EmojiTable::Filter(std::string& line, const Owned& owned) const {
    if (line.empty() || mEntries.empty()) return;
    PairSet pairs;
    pairs.Fill(line);
    for (const auto& [name, entry] : mEntries) {
        if (name.empty() || entry.text.empty()) continue;
        const bool token = pairs.MayHold(entry.token);
        const bool text = pairs.MayHold(entry.text);
        if (!token && !text) continue;
        const bool replaced = owned(entry.item) ? token && ReplaceAll(line, entry.token, entry.text)
                                                : text && ReplaceAll(line, entry.text, entry.token);
        // The later entries search the line as it now is.
        if (replaced) pairs.Fill(line);
    }
}
