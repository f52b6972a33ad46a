#pragma once
// The displays attached to the desktop and their modes, as the options screen lists them: per
// display a map from resolution (ordered by width, then height) to its distinct refresh rates in
// ascending order, each with the number of the mode it was first met at. Only modes of four bytes
// a pixel are listed. Queries of a display that is not there fall back to the first one, logging
// "Display %d not found. Trying again with default".
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct DisplayMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t refresh = 0;  // Hz; 0 when the display does not say
    int32_t bytesPerPixel = 4;
};

struct DisplayRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool Contains(int32_t px, int32_t py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

struct DisplayDevice {
    std::string name;
    DisplayRect bounds;    // the desktop area of its current mode
    DisplayRect workArea;  // without the desktop's panels
    std::vector<DisplayMode> modes;
};

class DisplayList {
public:
    void Build(std::vector<DisplayDevice> displays);

    int32_t Count() const { return static_cast<int32_t>(mDisplays.size()); }
    // The display itself, or the first one (logged) for an index outside the list; -1 when there is
    // no display at all.
    int32_t Resolve(int32_t display) const;
    // Null for an index outside the list.
    const DisplayDevice* Get(int32_t display) const;

    // Reported ("0 <= display_id && display_id < (int)mDisplays.size()") before falling back.
    std::string Name(int32_t display) const;
    // Every (resolution, refresh) pair.
    int32_t NumModes(int32_t display) const;
    // The index-th pair in map order; all -1 past the end.
    void Mode(int32_t display, int32_t index, int32_t& width, int32_t& height, int32_t& refresh) const;
    // 1 for a resolution the display does not list.
    int32_t NumRefreshRates(int32_t display, int32_t width, int32_t height) const;
    // 0 for a resolution the display does not list, or an index past its rates.
    int32_t RefreshRate(int32_t display, int32_t width, int32_t height, int32_t index) const;
    // The mode's position in Mode order; 0 when it is not listed. No fallback: display must be valid.
    int32_t ModeIndex(int32_t display, int32_t width, int32_t height, int32_t refresh) const;
    // Whether the display has a mode of that size and rate at any pixel depth.
    bool Supports(int32_t display, int32_t width, int32_t height, int32_t refresh) const;
    // The first display whose desktop area holds the point; -1 when none does.
    int32_t DisplayAt(int32_t x, int32_t y) const;

private:
    using RefreshList = std::vector<std::pair<int32_t, int32_t>>;  // (refresh, mode number)
    using ModeMap = std::map<uint32_t, RefreshList>;               // width x 65536 + height
    static uint32_t Key(int32_t width, int32_t height);
    const ModeMap* Modes(int32_t display) const;

    std::vector<DisplayDevice> mDisplays;
    std::vector<ModeMap> mModes;
};
