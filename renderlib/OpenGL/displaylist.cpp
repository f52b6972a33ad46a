#include "renderlib/OpenGL/displaylist.h"

#include <algorithm>

#include "systemlib/assert.h"
#include "systemlib/logger.h"

uint32_t DisplayList::Key(int32_t width, int32_t height) {
    return (static_cast<uint32_t>(width) & 0xFFFFu) << 16 | (static_cast<uint32_t>(height) & 0xFFFFu);
}

void DisplayList::Build(std::vector<DisplayDevice> displays) {
    mDisplays = std::move(displays);
    mModes.assign(mDisplays.size(), ModeMap{});
    for (size_t d = 0; d < mDisplays.size(); ++d) {
        ModeMap& map = mModes[d];
        const std::vector<DisplayMode>& modes = mDisplays[d].modes;
        for (size_t n = 0; n < modes.size(); ++n) {
            const DisplayMode& mode = modes[n];
            if (mode.bytesPerPixel != 4 || mode.width <= 0 || mode.height <= 0) continue;
            map[Key(mode.width, mode.height)].emplace_back(mode.refresh, static_cast<int32_t>(n));
        }
        // Ascending rates, each once with the mode it was first met at.
        for (auto& [key, rates] : map) {
            std::stable_sort(rates.begin(), rates.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            rates.erase(std::unique(rates.begin(), rates.end(),
                                    [](const auto& a, const auto& b) { return a.first == b.first; }),
                        rates.end());
        }
    }
}

int32_t DisplayList::Resolve(int32_t display) const {
    if (display >= 0 && display < Count()) return display;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Display %d not found. Trying again with default", display + 1);
    return mDisplays.empty() ? -1 : 0;
}

const DisplayDevice* DisplayList::Get(int32_t display) const {
    return display >= 0 && display < Count() ? &mDisplays[static_cast<size_t>(display)] : nullptr;
}

const DisplayList::ModeMap* DisplayList::Modes(int32_t display) const {
    const int32_t resolved = Resolve(display);
    return resolved < 0 ? nullptr : &mModes[static_cast<size_t>(resolved)];
}

std::string DisplayList::Name(int32_t display) const {
    ORVU_ASSERT_TEXT(display >= 0 && display < Count(), "0 <= display_id && display_id < (int)mDisplays.size()");
    const DisplayDevice* device = Get(Resolve(display));
    return device ? device->name : std::string();
}

int32_t DisplayList::NumModes(int32_t display) const {
    const ModeMap* map = Modes(display);
    int32_t count = 0;
    if (map)
        for (const auto& [key, rates] : *map) count += static_cast<int32_t>(rates.size());
    return count;
}

void DisplayList::Mode(int32_t display, int32_t index, int32_t& width, int32_t& height, int32_t& refresh) const {
    width = height = refresh = -1;
    const ModeMap* map = Modes(display);
    if (!map || index < 0) return;
    for (const auto& [key, rates] : *map) {
        if (index < static_cast<int32_t>(rates.size())) {
            width = static_cast<int32_t>(key >> 16);
            height = static_cast<int32_t>(key & 0xFFFFu);
            refresh = rates[static_cast<size_t>(index)].first;
            return;
        }
        index -= static_cast<int32_t>(rates.size());
    }
}

int32_t DisplayList::NumRefreshRates(int32_t display, int32_t width, int32_t height) const {
    const ModeMap* map = Modes(display);
    if (!map) return 1;
    auto found = map->find(Key(width, height));
    return found == map->end() ? 1 : static_cast<int32_t>(found->second.size());
}

int32_t DisplayList::RefreshRate(int32_t display, int32_t width, int32_t height, int32_t index) const {
    const ModeMap* map = Modes(display);
    if (!map) return 0;
    auto found = map->find(Key(width, height));
    if (found == map->end() || index < 0 || index >= static_cast<int32_t>(found->second.size())) return 0;
    return found->second[static_cast<size_t>(index)].first;
}

int32_t DisplayList::ModeIndex(int32_t display, int32_t width, int32_t height, int32_t refresh) const {
    if (display < 0 || display >= Count()) return 0;
    int32_t position = 0;
    for (const auto& [key, rates] : mModes[static_cast<size_t>(display)]) {
        for (const auto& rate : rates) {
            if (key == Key(width, height) && rate.first == refresh) return position;
            ++position;
        }
    }
    return 0;
}

bool DisplayList::Supports(int32_t display, int32_t width, int32_t height, int32_t refresh) const {
    const DisplayDevice* device = Get(Resolve(display));
    if (!device) return false;
    for (const DisplayMode& mode : device->modes)
        if (mode.width == width && mode.height == height && mode.refresh == refresh) return true;
    return false;
}

int32_t DisplayList::DisplayAt(int32_t x, int32_t y) const {
    for (int32_t d = 0; d < Count(); ++d)
        if (mDisplays[static_cast<size_t>(d)].bounds.Contains(x, y)) return d;
    return -1;
}
