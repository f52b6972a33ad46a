#include "networklib/inventory/emojitable.h"

#include "util/stringutil.h"

void EmojiTable::PairSet::Fill(std::string_view text) {
    mBits.fill(0);
    for (size_t i = 1; i < text.size(); ++i) {
        const uint32_t slot = Slot(text[i - 1], text[i]);
        mBits[slot >> 6] |= uint64_t{1} << (slot & 63);
    }
}

bool EmojiTable::PairSet::MayHold(const uint16_t* slots, const uint16_t* end) const {
    for (; slots != end; ++slots)
        if (!(mBits[*slots >> 6] & (uint64_t{1} << (*slots & 63)))) return false;
    return true;
}

void EmojiTable::BuildProbes() {
    mProbes.clear();
    mSlots.clear();
    // Last pair first: tokens share the delimiter and often the start of their names, so their
    // ends tell them apart soonest.
    const auto addSlots = [this](const std::string& needle) {
        for (size_t i = needle.size(); i-- > 1;) mSlots.push_back(PairSet::Slot(needle[i - 1], needle[i]));
    };
    for (const auto& [name, entry] : mEntries) {
        if (name.empty() || entry.text.empty()) continue;
        Probe probe{&entry, static_cast<uint32_t>(mSlots.size()), 0, 0};
        addSlots(entry.token);
        probe.text = static_cast<uint32_t>(mSlots.size());
        addSlots(entry.text);
        probe.end = static_cast<uint32_t>(mSlots.size());
        mProbes.push_back(probe);
    }
}

void EmojiTable::Filter(std::string& line, const Owned& owned) const {
    if (line.empty() || mProbes.empty()) return;
    PairSet pairs;
    pairs.Fill(line);
    const uint16_t* slots = mSlots.data();
    for (const Probe& probe : mProbes) {
        const bool token = pairs.MayHold(slots + probe.token, slots + probe.text);
        const bool text = pairs.MayHold(slots + probe.text, slots + probe.end);
        if (!token && !text) continue;
        const Entry& entry = *probe.entry;
        const bool replaced = owned(entry.item) ? token && ReplaceAll(line, entry.token, entry.text)
                                                : text && ReplaceAll(line, entry.text, entry.token);
        // The later entries search the line as it now is.
        if (replaced) pairs.Fill(line);
    }
}
