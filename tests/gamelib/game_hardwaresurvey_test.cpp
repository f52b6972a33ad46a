// The hardware survey's graphics adapter comes from the device and the window once the renderer is
// up: the client's as they know it, the dedicated server's null device and window without any.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/windowmanager.h"
#include "support/file_layer_fixture.h"
#include "support/flavour_scope.h"
#include "systemlib/hardwaresurvey.h"

namespace {

// Checks the graphics part of the survey text for a client and for a dedicated server. The test
// device and window each fill their own fields of one HardwareGpu, while the plain null device and
// window leave it at its defaults. Each case hands a survey holding only memory facts to a game,
// runs both initialisation steps in order and looks for the finished GPU object in the text the
// game then returns.
class DescribedDevice : public NullRenderDevice {
public:
    // driverDate is left alone, so the client's expected text has it empty.
    void DescribeAdapter(HardwareGpu& gpu) const override {
        gpu.name = "Plain Adapter";
        gpu.megsOfRam = 512;
        gpu.driverVersion = "OpenGL ES 2.0 Plain";
    }
};

class DescribedWindow : public WindowManager {
public:
    using WindowManager::WindowManager;
    void DescribeVideoMode(HardwareGpu& gpu) override {
        gpu.videoModeDescription = "1280 x 720 x 4294967296 colors";
        gpu.refreshRate = 75;
    }
};

// The renderer's own targets and the game's part are not what is looked at here.
class SurveyedGame : public cGame {
public:
    using cGame::cGame;
    // Both steps report success without doing anything, so that InitializeOffMainThread can
    // succeed.
    bool CreateRenderBuffers() override { return true; }
    bool DoGameSpecificInitialize() override { return true; }
};

class GameHardwareSurveyTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        SetRenderCommandsInline(true);
    }
    void TearDown() override {
        // The switch is not tied to one game, so it is put back here for the tests that follow.
        SetRenderCommandsInline(false);
        FileLayerTest::TearDown();
    }
};

TEST_F(GameHardwareSurveyTest, TheGpuObjectIsWhatTheDeviceAndTheWindowKnow) {
    HardwareFacts facts;
    facts.megsOfRam = 8192;
    const std::string survey = *FormatHardwareSurvey(facts);
    // Serves as an anchor: the GPU object has to come straight after the memory figures.
    const std::string ram = "\"RAM\":{\"megsOfRam\":8192}";
    const struct {
        const char* name;
        ProcessFlavour flavour;
        bool described;
        std::string gpu;
    } cases[] = {
        {"client", ProcessFlavour::Client, true,
         "\"GPU\":{\"name\":\"Plain Adapter\",\"megsOfRam\":512,\"driverVersion\":\"OpenGL ES 2.0 Plain\","
         "\"driverDate\":\"\",\"videoModeDescription\":\"1280 x 720 x 4294967296 colors\",\"refreshRate\":75}"},
        {"dedicated server", ProcessFlavour::DedicatedServer, false,
         "\"GPU\":{\"name\":\"\",\"megsOfRam\":0,\"driverVersion\":\"\",\"driverDate\":\"\","
         "\"videoModeDescription\":\"\",\"refreshRate\":0}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the device and the game, so the flavour holds while they are made and
        // until the game has been destroyed.
        testsupport::FlavourScope flavour(c.flavour);
        std::unique_ptr<RenderDevice> device;
        if (c.described) {
            device = std::make_unique<DescribedDevice>();
        } else {
            device = std::make_unique<NullRenderDevice>();
        }
        // A plain copy lets the lambda capture one bool by value. Its return type is spelled out
        // because the two branches return different pointer types.
        const bool described = c.described;
        SurveyedGame game(std::make_unique<GameRenderer>(std::move(device)),
                          [described](RendererBase* renderer,
                                      cEventDispatcher* events) -> std::unique_ptr<WindowManager> {
                              if (described) return std::make_unique<DescribedWindow>(renderer, events);
                              return std::make_unique<WindowManager>(renderer, events);
                          });
        // Set before initialisation, because the adapter's details are added to this text during
        // start-up.
        game.SetHardwareSurvey(survey);
        ASSERT_TRUE(game.InitializeOnMainThread(0));
        ASSERT_TRUE(game.InitializeOffMainThread());
        const std::string& filled = game.GetHardwareSurvey();
        // The comma and the closing brace belong to the match: GPU must follow RAM and be the last
        // member of its enclosing object.
        EXPECT_NE(filled.find(ram + "," + c.gpu + "}"), std::string::npos) << filled;
    }
}

}  // namespace
