#pragma once
// The pad layer over SDL2: the controllers SDL knows as game controllers are the pads, bound to
// user indices 0-3 in the order they are plugged in (a pad plugged later takes the lowest free
// index); the other joysticks present at start are the plain controllers. Each Refresh updates
// SDL's joysticks under SDL's joystick lock and keeps what it read, so the samplers read copies.
// SDL ends a rumble after at most 65535 ms: a running one is renewed well before.
#include <cstdint>
#include <vector>

#include "platform/padinput.h"

struct _SDL_GameController;
struct _SDL_Joystick;

class SdlPadInput : public PadInput {
public:
    // A running rumble is sent again after this long.
    static constexpr uint64_t kRumbleRenewMs = 30000;
    static constexpr uint32_t kRumbleDurationMs = 0xFFFF;
    // The buttons of the common gamepad a pad state holds.
    static constexpr int32_t kNumButtons = 14;

    // Starts SDL's game-controller subsystem (with SDL's joystick events off: nothing pumps them
    // for input) and opens the controllers present now.
    SdlPadInput();
    ~SdlPadInput() override;
    SdlPadInput(const SdlPadInput&) = delete;
    SdlPadInput& operator=(const SdlPadInput&) = delete;
    bool IsStarted() const { return mStarted; }

    void Refresh() override;
    bool IsPadConnected(uint32_t user) const override;
    bool GetPadState(uint32_t user, PadState& state) const override;
    int32_t SetPadRumble(uint32_t user, uint16_t left, uint16_t right) override;
    std::vector<JoystickInfo> ListJoysticks() const override;
    bool AcquireJoystick(int32_t handle) override;
    bool GetJoystickAxisRange(int32_t handle, int32_t axis, int32_t& minimum, int32_t& maximum) const override;
    bool GetJoystickState(int32_t handle, JoystickState& state) const override;

private:
    struct Pad {
        _SDL_GameController* controller = nullptr;
        _SDL_Joystick* joystick = nullptr;
        int32_t instance = -1;
        // The joystick button behind each pad button, -1 where SDL maps it from an axis or a hat
        // (read through the controller then).
        int8_t buttons[kNumButtons] = {};
        PadState state;
        uint16_t rumble[2] = {};
        uint64_t rumbleSent = 0;
    };
    struct Joystick {
        _SDL_Joystick* joystick = nullptr;
        int32_t instance = -1;
        int32_t numAxes = 0;
        bool readable = false;
        JoystickState state = {};
        JoystickInfo info;
    };

    void DropPulledPads();
    void OpenNewPads();
    void ReadPads();
    void ReadJoysticks();
    bool HasPad(int32_t instance) const;
    const Joystick* FindJoystick(int32_t handle) const;

    bool mStarted = false;
    // The joysticks' count and instance ids at the last search for new pads (0: search again).
    uint64_t mScannedSignature = 0;
    Pad mPads[kMaxPads];
    std::vector<Joystick> mJoysticks;
};
