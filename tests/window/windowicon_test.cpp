// The game window's icon from the data folder: the sample's image is taken; a file that is missing,
// damaged or of other pixels leaves the desktop's icon, with the reason in the log.
#include "renderlib/OpenGL/windowicon.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "support/file_layer_fixture.h"
#include "support/test_support.h"

namespace {

class WindowIconTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("icon", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        FileLayerTest::TearDown();
    }

    SDL_Window* window = nullptr;
    testsupport::LogCapture log;
};

TEST_F(WindowIconTest, TheSampleImageIsTakenAndOtherFilesAreRefused) {
    WriteData(kWindowIconPath, testsupport::ReadFile(std::string(GLR_TEST_DATA_DIR) + "/../../data/" + kWindowIconPath));
    EXPECT_TRUE(SetWindowIcon(window));
    EXPECT_FALSE(log.Contains("The window's icon"));

    // An RGBA header over too few pixels; a 2 x 2 level of DXT1 (format 0, type 1); nothing.
    const std::string rgbaShort = std::string("QTEX\x40\x22\x00\x00", 8) + std::string("\x02\x00\x02\x00\x08\x00\x10\x00\x00\x00", 10) + "1234";
    const std::string dxt = std::string("QTEX\x00\x22\x00\x00", 8) + std::string("\x04\x00\x04\x00\x08\x00\x08\x00\x00\x00", 10) +
                            std::string(8, '\0');
    const struct {
        const char* path;
        const std::string* bytes;
        const char* reason;
    } cases[] = {
        {"images/short.tex", &rgbaShort, "the pixel data runs past the end"},
        {"images/dxt.tex", &dxt, "not of RGBA pixels"},
        {"images/none.tex", nullptr, "missing"},
    };
    for (const auto& c : cases) {
        if (c.bytes) WriteData(c.path, *c.bytes);
        log.Clear();
        EXPECT_FALSE(SetWindowIcon(window, c.path)) << c.path;
        EXPECT_TRUE(log.Contains(std::string("The window's icon ") + c.path + ": " + c.reason))
            << ::testing::PrintToString(log.Texts());
    }
}

}  // namespace
