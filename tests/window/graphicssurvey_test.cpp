// The client's device and window describe the graphics adapter for the hardware survey: the GL
// strings of the real device on Xvfb and the current mode of the window's display.
#include "renderlib/graphicssurvey.h"

#include <jansson.h>

#include <string>

#include "renderlib/OpenGL/glfunctions.h"
#include "systemlib/hardwaresurvey.h"
#include "window_fixture.h"

namespace {

using windowtest::WindowTest;

class GraphicsSurveyTest : public WindowTest {};

std::string GLString(GLenum name) {
    const GLubyte* text = gGL.GetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

TEST_F(GraphicsSurveyTest, TheDeviceAndTheWindowDescribeTheAdapter) {
    Open();
    ASSERT_TRUE(renderer.CreateResourceManagers());
    ASSERT_TRUE(renderer.Initialize());
    const std::string text = CompleteGraphicsSurvey(*FormatHardwareSurvey(HardwareFacts{}), &renderer, window.get());
    json_error_t error;
    json_t* root = json_loads(text.c_str(), 0, &error);
    ASSERT_NE(root, nullptr) << text;
    json_t* gpu = json_object_get(root, "GPU");
    auto textOf = [gpu](const char* key) { return std::string(json_string_value(json_object_get(gpu, key))); };
    EXPECT_FALSE(GLString(GL_RENDERER).empty());
    EXPECT_EQ(textOf("name"), GLString(GL_RENDERER));
    EXPECT_EQ(textOf("driverVersion"), GLString(GL_VERSION));
    EXPECT_EQ(textOf("driverVersion").rfind("OpenGL ES", 0), 0u);
    EXPECT_EQ(textOf("driverDate"), "");
    // The tests' display stands at 1920 x 1080, 60 Hz, four bytes a pixel.
    EXPECT_EQ(textOf("videoModeDescription"), "1920 x 1080 x 4294967296 colors");
    EXPECT_EQ(json_integer_value(json_object_get(gpu, "refreshRate")), 60);
    json_decref(root);
    renderer.DestroyResourceManagers();
}

}  // namespace
