#pragma once
// The pad tests' fixture: SDL's virtual devices, the SDL pad layer made over what a test has
// attached, the manager over it with an event recorder, and a capture request that keeps what it
// was given.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "input_fixtures.h"
#include "inputlib/windowinputmanager.h"
#include "platform/gamewindow.h"
#include "platform/sdl/sdlpadinput.h"
#include "virtual_pads.h"

namespace inputtest {

// What a capture delivered: its type, id and third value.
struct Captured {
    int32_t type;
    int32_t id;
    int32_t extra;
};

class PadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(devices.started) << SDL_GetError(); }

    // Makes the pad layer and the manager over what is attached now.
    void Start() {
        pads = std::make_unique<SdlPadInput>();
        ASSERT_TRUE(pads->IsStarted());
        manager = std::make_unique<WindowInputManager>(60.0f, &window, pads.get());
        recorder = std::make_unique<EventRecorder>(*manager);
    }
    InputFrame Update() {
        InputFrame frame;
        frame.Clear();
        manager->Update(frame);
        return frame;
    }
    void Arm(uint32_t slot) {
        captured.reset();
        MapControlRequest request;
        request.mUserData = this;
        request.mCallback = [](void* self, ControlBinding* binding) {
            static_cast<PadTest*>(self)->captured = Captured{binding->GetType(), binding->GetId(), binding->GetExtra()};
            delete binding;
        };
        manager->BeginMapControl(slot, request);
    }

    VirtualDevices devices;
    NullWindow window{800, 600};
    std::unique_ptr<SdlPadInput> pads;
    std::unique_ptr<WindowInputManager> manager;
    std::unique_ptr<EventRecorder> recorder;
    std::optional<Captured> captured;
};

}  // namespace inputtest
