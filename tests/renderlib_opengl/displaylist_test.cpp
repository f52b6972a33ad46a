// The display list of the options screen over displays of the tests' own (no X server needed):
// which modes are listed in which order, the fixed answers for what a display does not list, the
// fallback to the first display, and the 16:9 size a user's resize ends at.
#include "renderlib/OpenGL/displaylist.h"

#include <gtest/gtest.h>

#include "renderlib/OpenGL/sdlwindowmanager.h"
#include "support/test_support.h"

namespace {

std::vector<DisplayDevice> Displays() {
    DisplayDevice first;
    first.name = "Left";
    first.bounds = {0, 0, 1920, 1080};
    // Out of order, with a rate met twice (also as a scaled copy), a 16-bit mode and a 16-bit
    // rate of a 32-bit resolution.
    first.modes = {{1920, 1080, 60, 4}, {1280, 720, 75, 4}, {800, 600, 60, 2}, {1280, 720, 60, 4},
                   {1280, 720, 60, 4},  {1280, 1024, 60, 4}, {1280, 720, 50, 2}, {1920, 1080, 30, 4}};
    DisplayDevice second;
    second.name = "Right";
    second.bounds = {1920, 0, 1280, 720};
    second.modes = {{1280, 720, 60, 4}};
    return {first, second};
}

TEST(DisplayList, ModesAreListedByResolutionThenRateWithoutSixteenBitOnesOrRepeats) {
    DisplayList list;
    list.Build(Displays());
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.NumModes(0), 5);
    struct Row {
        int32_t index, width, height, refresh;
    } rows[] = {
        {0, 1280, 720, 60}, {1, 1280, 720, 75}, {2, 1280, 1024, 60}, {3, 1920, 1080, 30}, {4, 1920, 1080, 60},
        {5, -1, -1, -1},    {-1, -1, -1, -1},
    };
    for (const Row& row : rows) {
        int32_t width = 0, height = 0, refresh = 0;
        list.Mode(0, row.index, width, height, refresh);
        EXPECT_EQ(width, row.width) << row.index;
        EXPECT_EQ(height, row.height) << row.index;
        EXPECT_EQ(refresh, row.refresh) << row.index;
        if (row.width > 0) {
            EXPECT_EQ(list.ModeIndex(0, row.width, row.height, row.refresh), row.index);
        }
    }
    struct Rates {
        int32_t width, height, count;
        std::vector<int32_t> rates;
    } rates[] = {
        {1280, 720, 2, {60, 75, 0}},
        {1920, 1080, 2, {30, 60, 0}},
        {800, 600, 1, {0}},    // 16-bit only: not listed
        {1024, 768, 1, {0}},   // unknown: one rate, which is 0
    };
    for (const Rates& r : rates) {
        EXPECT_EQ(list.NumRefreshRates(0, r.width, r.height), r.count) << r.width;
        for (size_t i = 0; i < r.rates.size(); ++i)
            EXPECT_EQ(list.RefreshRate(0, r.width, r.height, static_cast<int32_t>(i)), r.rates[i]) << r.width;
    }
    // A mode not listed has no position; "supported" asks the raw modes, any depth.
    EXPECT_EQ(list.ModeIndex(0, 1024, 768, 60), 0);
    EXPECT_TRUE(list.Supports(0, 800, 600, 60));
    EXPECT_FALSE(list.Supports(0, 800, 600, 75));
    EXPECT_EQ(list.DisplayAt(1919, 0), 0);
    EXPECT_EQ(list.DisplayAt(1920, 0), 1);
    EXPECT_EQ(list.DisplayAt(3200, 0), -1);
    EXPECT_EQ(list.DisplayAt(0, 1080), -1);
}

TEST(DisplayList, ADisplayThatIsNotThereFallsBackToTheFirst) {
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    DisplayList list;
    list.Build(Displays());
    EXPECT_EQ(list.Name(1), "Right");
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_EQ(list.Name(2), "Left");
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("0 <= display_id && display_id < (int)mDisplays.size()"));
    EXPECT_TRUE(log.Contains("Display 3 not found. Trying again with default"));
    EXPECT_EQ(list.NumModes(-1), 5);
    EXPECT_TRUE(log.Contains("Display 0 not found. Trying again with default"));
    EXPECT_EQ(list.NumModes(1), 1);

    // No display at all: the fixed answers, nothing indexed.
    DisplayList none;
    none.Build({});
    int32_t width = 0, height = 0, refresh = 0;
    none.Mode(0, 0, width, height, refresh);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(none.NumModes(0), 0);
    EXPECT_EQ(none.NumRefreshRates(0, 1280, 720), 1);
    EXPECT_EQ(none.RefreshRate(0, 1280, 720, 0), 0);
    EXPECT_EQ(none.Name(0), "");
    EXPECT_FALSE(none.Supports(0, 1280, 720, 60));
}

TEST(DisplayList, AResizeEndsSixteenByNineAtLeastSixHundredFortyByThreeHundredSixty) {
    struct Case {
        int32_t width, height;  // where the drag ended, from 1280 x 720
        int32_t snappedWidth, snappedHeight;
    } cases[] = {
        {600, 720, 640, 360},    // the left edge dragged to 600
        {1600, 700, 1600, 900},  // a corner: the width wins
        {1280, 900, 1600, 900},  // the bottom edge: the height wins
        {1280, 200, 640, 360},
        {1000, 720, 1000, 562},  // truncated
    };
    for (const Case& c : cases) {
        int32_t width = c.width, height = c.height;
        AspectSnappedSize(1280, 720, width, height);
        EXPECT_EQ(width, c.snappedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(height, c.snappedHeight) << c.width << "x" << c.height;
    }
}

}  // namespace
