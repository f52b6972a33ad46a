// The native window and its EGL context on Xvfb: the request line, the config list, a second
// window replacing the first, each step's failure forced through the EGL table, and where a line
// goes.
#include "renderlib/OpenGL/eswindow.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "renderlib/OpenGL/eglfunctions.h"
#include "renderlib/OpenGL/glfunctions.h"

namespace {

// The lines a test reads back, oldest first. A test clears them before the call it looks at, so
// that gLines[0] is that call's first line.
std::vector<std::string> gLines;
void Capture(const char* line) { gLines.push_back(line); }

// The code the forced step leaves for eglGetError, read once.
EGLint gForcedError = EGL_SUCCESS;
// Reading sets the code back to EGL_SUCCESS, as eglGetError does. A failing esCreateWindow reads
// it more than once: the failed step gets the forced code, and the closing report after it finds
// EGL_SUCCESS and prints the text for a call that succeeded.
EGLint ForcedError() {
    const EGLint error = gForcedError;
    gForcedError = EGL_SUCCESS;
    return error;
}
// Raised by the functions the failure test puts into the EGL table, and set to zero for each of
// its cases.
int gDestroyedSurfaces = 0;
int gDestroyedContexts = 0;

// Holds SDL's video, the log callback and the EGL table for one test. All three are global, so
// TearDown puts back whatever a test changed, or the next test would run with a forced failure
// still in place.
class EsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        esRegisterLogCallback(&Capture);
        gLines.clear();
        // From here EGL errors come from gForcedError and not from the driver, so a test decides
        // which error text is printed.
        gEGL.GetError = &ForcedError;
    }
    // The window goes first, while SDL's video still runs. SDL counts the starts of a subsystem,
    // so the quit here must match the one start of SetUp.
    void TearDown() override {
        esDestroyWindow(&context);
        LoadDriverEGLFunctions(gEGL);
        esRegisterLogCallback(nullptr);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // Whether the lines hold these, in this order.
    static ::testing::AssertionResult InOrder(const std::vector<std::string>& wanted) {
        // The position only moves forward: each wanted line is looked for behind the match before
        // it. Other lines may stand between, so a test names just the ones it cares about.
        size_t at = 0;
        for (const std::string& line : wanted) {
            while (at < gLines.size() && gLines[at] != line) ++at;
            if (at == gLines.size())
                return ::testing::AssertionFailure() << "missing or out of order: " << line << " in "
                                                     << ::testing::PrintToString(gLines);
            // Steps past the match, so that a line wanted twice has to stand there twice.
            ++at;
        }
        return ::testing::AssertionSuccess();
    }

    // One context for the whole test; TearDown destroys whatever window it holds by then.
    NativeWindowContext context;
};

TEST_F(EsWindowTest, FlagsZeroRequestFiveSixFiveAndLeaveTheRestOpen) {
    ASSERT_TRUE(esCreateWindow(&context, "hero", 320, 180, 0)) << ::testing::PrintToString(gLines);
    ASSERT_FALSE(gLines.empty());
    // Without flags, alpha, depth and stencil are asked for as -1, which is EGL_DONT_CARE, and the
    // last figure, multisampling, is 0.
    EXPECT_EQ(gLines[0], "CreateWindow: Requesting 320,180 - 5/6/5 - -1/-1/-1 - 0");
    // Both patterns must match a whole line. The index is padded to three characters and the
    // second group's figures to two, as in "     7: 8/8/8 -  8/24/ 8 - 0".
    const std::regex found("CreateEGLContext: ([0-9]+) configs found"), config(R"(   [ 0-9]{3}: \d+/\d+/\d+ - [ \d]\d/[ \d]\d/[ \d]\d - \d)");
    // Starts at -1, so that a missing count line fails the check for more than zero configs
    // instead of agreeing with an empty list.
    int configs = -1, listed = 0;
    for (const std::string& line : gLines) {
        std::smatch match;
        if (std::regex_match(line, match, found)) configs = std::stoi(match[1]);
        if (std::regex_match(line, config)) ++listed;
    }
    EXPECT_GT(configs, 0);
    EXPECT_EQ(listed, configs);
    EXPECT_EQ(context.width, 320);
    EXPECT_NE(context.surface, EGL_NO_SURFACE);
    // The device's table reaches the new context.
    gGL.ClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    gGL.Clear(GL_COLOR_BUFFER_BIT);
    GLubyte pixel[4] = {};
    gGL.ReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // Full green reads back as 255 at any channel depth, six bits included. The array starts at
    // zero, so a read that wrote nothing fails here.
    EXPECT_EQ(pixel[1], 255);

    // Every flag, as the request line shows it (without a context nothing else is tried).
    gLines.clear();
    // The request is logged before the missing context is noticed, so a null context is enough to
    // see the flags: 8 bits each for alpha, depth and stencil, and 1 for multisampling.
    esCreateWindow(nullptr, "hero", 320, 180, ES_WINDOW_ALPHA | ES_WINDOW_DEPTH | ES_WINDOW_STENCIL | ES_WINDOW_MULTISAMPLE);
    EXPECT_EQ(gLines[0], "CreateWindow: Requesting 320,180 - 5/6/5 - 8/8/8 - 1");
}

TEST_F(EsWindowTest, ASecondWindowReplacesTheFirst) {
    ASSERT_TRUE(esCreateWindow(&context, "hero", 320, 180, 0));
    // Kept as an id and not a pointer: the second call replaces context.window, and SDL can be
    // asked about an id whose window is gone.
    const uint32_t first = SDL_GetWindowID(context.window);
    ASSERT_TRUE(esCreateWindow(&context, "hero", 640, 360, 0));
    EXPECT_EQ(SDL_GetWindowFromID(first), nullptr);
    EXPECT_NE(SDL_GetWindowID(context.window), first);
    int width = 0, height = 0;
    SDL_GetWindowSize(context.window, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
}

// Each case breaks one step, in the order the steps run, and leaves the ones before it to the
// driver. What must be let go of grows along the way: nothing up to the surface step, the surface
// when the context fails, and both when making it current fails.
TEST_F(EsWindowTest, EachFailedStepLogsItsLineAndTheEglErrorAndLetsGoOfWhatItMade) {
    struct Case {
        const char* step;
        std::function<void()> force;
        std::vector<std::string> lines;
        int surfaces, contexts;  // let go of by the failure
    };
    const std::string failed = "esCreateWindow failed - Failed to create EGLContext";
    // Follows the closing line in each case, since the forced code has been used up by then. The
    // display case forces no code at all, so its cause carries no EGL text in brackets.
    const std::string none = "EGL : PrintEGlError called but last call succeed.";
    std::vector<Case> cases = {
        {"display", [] { gEGL.GetPlatformDisplay = [](EGLenum, void*, const EGLAttrib*) { return EGL_NO_DISPLAY; }; },
         {"CreateEGLContext failed - Could not get display", failed, none}, 0, 0},
        {"initialize",
         [] { gEGL.Initialize = [](EGLDisplay, EGLint*, EGLint*) -> EGLBoolean { gForcedError = EGL_NOT_INITIALIZED; return EGL_FALSE; }; },
         {"CreateEGLContext failed - Could not initialize egl", "EGL : EGL not initialized.", failed, none}, 0, 0},
        {"configs",
         [] { gEGL.GetConfigs = [](EGLDisplay, EGLConfig*, EGLint, EGLint*) -> EGLBoolean { gForcedError = EGL_BAD_DISPLAY; return EGL_FALSE; }; },
         {"CreateEGLContext failed - Could not get configs", "EGL : Bad display.", failed, none}, 0, 0},
        {"choose",
         [] { gEGL.ChooseConfig = [](EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*) -> EGLBoolean { gForcedError = EGL_BAD_ATTRIBUTE; return EGL_FALSE; }; },
         {"CreateEGLContext failed - Could not select config", "EGL : Bad attribute.", failed, none}, 0, 0},
        {"surface",
         [] { gEGL.CreateWindowSurface = [](EGLDisplay, EGLConfig, EGLNativeWindowType, const EGLint*) { gForcedError = EGL_BAD_NATIVE_WINDOW; return EGL_NO_SURFACE; }; },
         {"CreateEGLContext failed - Could not create window surface", "EGL : Bad native window.", failed, none}, 0, 0},
        {"context",
         [] { gEGL.CreateContext = [](EGLDisplay, EGLConfig, EGLContext, const EGLint*) { gForcedError = EGL_BAD_CONTEXT; return EGL_NO_CONTEXT; }; },
         {"CreateEGLContext failed - Could not create context", "EGL : Bad Context.", failed, none}, 1, 0},
        {"current",
         [] { gEGL.MakeCurrent = [](EGLDisplay, EGLSurface, EGLSurface, EGLContext) -> EGLBoolean { gForcedError = EGL_BAD_MATCH; return EGL_FALSE; }; },
         {"CreateEGLContext failed - Failed to make context current", "EGL : Bad match.", failed, none}, 1, 1},
    };
    for (const Case& c : cases) {
        // Drops the failure forced by the case before. It also puts the driver's GetError back, so
        // the replacements below, and the case's own after them, have to come after this call.
        LoadDriverEGLFunctions(gEGL);
        gEGL.GetError = &ForcedError;
        // Counts and then really destroys, so the driver keeps nothing of the failed attempt.
        gEGL.DestroySurface = [](EGLDisplay display, EGLSurface surface) {
            ++gDestroyedSurfaces;
            return eglDestroySurface(display, surface);
        };
        gEGL.DestroyContext = [](EGLDisplay display, EGLContext made) {
            ++gDestroyedContexts;
            return eglDestroyContext(display, made);
        };
        gDestroyedSurfaces = gDestroyedContexts = 0;
        c.force();
        gLines.clear();
        EXPECT_FALSE(esCreateWindow(&context, "hero", 320, 180, 0)) << c.step;
        // For the initialize case the cause checked next reads "CreateEGLContext failed - Could
        // not initialize egl (EGL : EGL not initialized.)".
        EXPECT_TRUE(InOrder(c.lines)) << c.step;
        // The cause the window manager reports: the failed step with its EGL error, when it had one.
        EXPECT_EQ(context.failure, c.lines[1] == failed ? c.lines[0] : c.lines[0] + " (" + c.lines[1] + ")") << c.step;
        EXPECT_EQ(gDestroyedSurfaces, c.surfaces) << c.step;
        EXPECT_EQ(gDestroyedContexts, c.contexts) << c.step;
        EXPECT_EQ(context.surface, EGL_NO_SURFACE) << c.step;
        // The driver's functions return before the cleanup, so it runs without the forced failure
        // and adds nothing to the counts.
        LoadDriverEGLFunctions(gEGL);
        esDestroyWindow(&context);
    }
}

TEST_F(EsWindowTest, WithoutAContextOrWithoutVideoNothingIsMade) {
    EXPECT_FALSE(esCreateWindow(nullptr, "hero", 320, 180, 0));
    EXPECT_TRUE(InOrder({"CreateWindow: Requesting 320,180 - 5/6/5 - -1/-1/-1 - 0", "esCreateWindow failed - no esContext",
                         "EGL : PrintEGlError called but last call succeed."}));
    gLines.clear();
    // Takes back the start made in SetUp, so that creating the native window is the step that
    // fails.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    EXPECT_FALSE(esCreateWindow(&context, "hero", 320, 180, 0));
    EXPECT_TRUE(InOrder({"WinCreate failed - Failed to register class", "esCreateWindow failed - Failed to create window"}));
    EXPECT_EQ(context.window, nullptr);
    // Started again to give TearDown's quit its match.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
}

// A line goes to the log's callback, whose log prints it on the console itself, or else to the
// console: never to both, where it would stand twice.
TEST_F(EsWindowTest, ALineGoesToTheLogOrElseToTheConsoleOnce) {
    ::testing::internal::CaptureStdout();
    // The callback from SetUp is still registered, so this line must be missing from the captured
    // console, while the next message, sent without a callback, must be all it holds.
    EsLogMessage("CreateEGLContext: %d configs found", 1);
    esRegisterLogCallback(nullptr);
    EsLogMessage("CreateEGLContext: %d configs found", 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "CreateEGLContext: 2 configs found\n");
    EXPECT_EQ(gLines, std::vector<std::string>{"CreateEGLContext: 1 configs found"});
}

TEST_F(EsWindowTest, EveryEglErrorHasItsText) {
    // Indexed by the code less 0x3000, so the order matters: 0x3008, EGL_BAD_DISPLAY, finds entry
    // 8, "EGL : Bad display."
    const char* const texts[] = {
        "EGL : PrintEGlError called but last call succeed.", "EGL : EGL not initialized.", "EGL : Bad access.",
        "EGL : Bad alloc.", "EGL : Bad attribute.", "EGL : Bad config.", "EGL : Bad Context.",
        "EGL : Bad current surface.", "EGL : Bad display.", "EGL : Bad match.", "EGL : Bad native pixmap.",
        "EGL : Bad native window.", "EGL : Bad parameter.", "EGL : Bad surface.", "EGL : Context has been lost.",
    };
    for (EGLint code = 0x3000; code <= 0x300E; ++code) {
        gLines.clear();
        // Set anew on each round, because printing the error uses it up.
        gForcedError = code;
        PrintEGlError();
        EXPECT_EQ(gLines, std::vector<std::string>{texts[code - 0x3000]}) << std::hex << code;
    }
    // One code just past the table and one far below it: neither may print a line.
    for (EGLint code : {0x300F, 0}) {
        gLines.clear();
        gForcedError = code;
        PrintEGlError();
        EXPECT_TRUE(gLines.empty()) << code;
    }
}

}  // namespace
