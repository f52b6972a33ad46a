// One frame of input: the keyboard device sampled through the input manager and the game's
// input handler updated (a key pressed or released every frame, so controls, script calls and
// engine events all run), against copying a bare frame. And one sampling step of the manager
// with four pads (SDL's virtual game controllers, sticks moving, each pad running vibrations)
// beside the keyboard, against the keyboard-only step of the client (its SDL pad layer installed,
// no pad plugged in) and that of a manager without a pad layer. None may allocate: the engine's
// allocator and the C++ heap are counted while they run.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "bench_support.h"
#include "game/gloamreachinputhandler.h"
#include "gamelib/game.h"
#include "inputlib/vibration.h"
#include "inputlib/windowinputmanager.h"
#include "platform/gamewindow.h"
#include "platform/sdl/sdlpadinput.h"
#include "tests/inputlib/virtual_pads.h"
#include "simlib/simulation.h"
#include "tests/game/playing_game.h"
#include "util/event.h"

namespace {

constexpr const char* kScripts = R"lua(
function OnPosition(x, y) end
function OnControl(id, down, value) end
function OnInputKey(key, down) end
function OnMouseButton(button, down, x, y) end
function OnMouseMove(x, y) end
)lua";

void BM_KeyboardFrameAndHandlerUpdate(benchmark::State& state) {
    benchsupport::AllocationCounter counter;
    PlayingGame game;
    cEventDispatcher dispatcher;
    game.SetEventDispatchers(&dispatcher, nullptr);
    game.SetWindowSize(1280.0f, 720.0f);
    NullWindow window(1280, 720);
    WindowInputManager manager(60.0f, &window);
    game.SetInputManager(&manager);
    Simulation sim(&game);
    sim.CreateLuaState();
    if (luaL_dostring(sim.GetLuaState(), kScripts) != 0) {
        state.SkipWithError("the scripts did not load");
        return;
    }
    GloamreachInputHandler handler(game);
    handler.SetSimulation(&sim);
    // Warm up: queues and the scripts' stack reach their working size.
    bool down = false;
    auto frame = [&] {
        down = !down;
        manager.HandleWindowMessage(WindowMessage::Key(down ? WindowMessage::KeyDown : WindowMessage::KeyUp, 32));
        handler.Update();
    };
    for (int warm = 0; warm < 64; ++warm) frame();

    counter.Start();
    for (auto _ : state) frame();
    benchsupport::ReportAllocationsPerFrame(state, counter.Stop());
    handler.ReleaseLuaRefs();
}
BENCHMARK(BM_KeyboardFrameAndHandlerUpdate);

// One manager step, with or without the SDL pad layer; with pads, four virtual pads whose left
// sticks sweep and which each run a persistent and a long timed vibration (the motors set once,
// then steady).
void SamplingStep(benchmark::State& state, bool padLayer, bool withPads) {
    benchsupport::AllocationCounter counter;
    {
        inputtest::VirtualDevices devices;
        SDL_Joystick* pads[4] = {};
        if (withPads)
            for (SDL_Joystick*& pad : pads) pad = devices.AttachPad("hero pad");
        SdlPadInput layer;
        NullWindow window(1280, 720);
        WindowInputManager manager(60.0f, &window, padLayer ? &layer : nullptr);
        InputFrame frame;
        manager.Update(frame);
        if (withPads) {
            manager.AddVibrationAll(Vibration(1, 1.0, 0.3, true));
            manager.AddVibrationAll(Vibration(2, 1.0e6, 0.6, false));
        }
        Sint16 stick = 0;
        auto step = [&] {
            stick = static_cast<Sint16>(stick + 997);
            for (SDL_Joystick* pad : pads)
                if (pad) SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, stick);
            manager.HandleWindowMessage(WindowMessage::Mouse(WindowMessage::MouseMove, stick & 511, 100));
            manager.Update(frame);
            benchmark::DoNotOptimize(frame);
        };
        for (int warm = 0; warm < 64; ++warm) step();
        counter.Start();
        for (auto _ : state) step();
        benchsupport::ReportAllocationsPerFrame(state, counter.Stop());
    }
}

void BM_SamplingStepKeyboardWithoutPadLayer(benchmark::State& state) { SamplingStep(state, false, false); }
BENCHMARK(BM_SamplingStepKeyboardWithoutPadLayer);

void BM_SamplingStepKeyboardOnly(benchmark::State& state) { SamplingStep(state, true, false); }
BENCHMARK(BM_SamplingStepKeyboardOnly);

void BM_SamplingStepKeyboardAndFourVibratingPads(benchmark::State& state) { SamplingStep(state, true, true); }
BENCHMARK(BM_SamplingStepKeyboardAndFourVibratingPads);

void BM_CopyBareFrame(benchmark::State& state) {
    InputFrame source;
    source.Clear();
    source.SetDigital(37);
    InputFrame copy;
    for (auto _ : state) {
        benchmark::DoNotOptimize(source);
        copy = source;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyBareFrame);

}  // namespace
