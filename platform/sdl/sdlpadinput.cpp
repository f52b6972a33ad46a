/*
 * Polls game controllers and plain joysticks through SDL and keeps a copy of their state for the
 * getters to hand out. The constructor opens the devices and takes a first reading; after that
 * Refresh updates SDL, frees the slots of pulled pads, fills free slots with new ones and reads
 * everything again. Getters answer from the last reading and do not ask SDL, so their values
 * change only with Refresh. Pads are addressed by slot index, joysticks by SDL instance id. When
 * the subsystem did not start, no device is opened and queries find nothing.
 */
#include "platform/sdl/sdlpadinput.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace {

// Ties an SDL button to its bit in PadState::buttons.
struct ButtonBit {
    SDL_GameControllerButton button;
    uint16_t bit;
};
// The position in this table is also the index into Pad::buttons, which OpenNewPads fills and
// ReadPads uses, so both must walk it in the same order.
constexpr ButtonBit kButtons[SdlPadInput::kNumButtons] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadDpadRight},
    {SDL_CONTROLLER_BUTTON_START, kPadStart},
    {SDL_CONTROLLER_BUTTON_BACK, kPadBack},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder},
    {SDL_CONTROLLER_BUTTON_A, kPadA},
    {SDL_CONTROLLER_BUTTON_B, kPadB},
    {SDL_CONTROLLER_BUTTON_X, kPadX},
    {SDL_CONTROLLER_BUTTON_Y, kPadY},
};

// SDL's stick y grows downwards; the pad state's grows upwards.
int16_t Upwards(int16_t value) { return static_cast<int16_t>(value == -32768 ? 32767 : -value); }

// SDL's triggers run 0-32767; the nearest byte.
uint8_t TriggerByte(int16_t value) {
    // Adding half the divisor rounds to nearest: 16384 gives (4177920 + 16383) / 32767 = 128, and
    // 32767 gives 255. The clamp comes first so that a negative reading becomes 0 instead of
    // wrapping to a large byte.
    return static_cast<uint8_t>((std::clamp<int32_t>(value, 0, 32767) * 255 + 32767 / 2) / 32767);
}

// Tested bit by bit because SDL reports a diagonal as two directions together: right and up sets
// both kHatRight and kHatUp.
uint32_t HatBits(uint8_t hat) {
    uint32_t bits = 0;
    if (hat & SDL_HAT_UP) bits |= kHatUp;
    if (hat & SDL_HAT_DOWN) bits |= kHatDown;
    if (hat & SDL_HAT_LEFT) bits |= kHatLeft;
    if (hat & SDL_HAT_RIGHT) bits |= kHatRight;
    return bits;
}

// Holds SDL's joystick lock for a scope, so that early returns release it too. The lock is
// recursive: SDL calls that take it themselves can be made inside.
class JoystickLock {
public:
    JoystickLock() { SDL_LockJoysticks(); }
    ~JoystickLock() { SDL_UnlockJoysticks(); }
};

}  // namespace

SdlPadInput::SdlPadInput() {
    mStarted = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (!mStarted) return;
    JoystickLock lock;
    // With events off, device state is brought up to date by the explicit SDL_JoystickUpdate calls
    // here and in Refresh.
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_JoystickUpdate();
    OpenNewPads();
    // The plain controllers are those present at start.
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        // These belong to OpenNewPads; skipping them keeps a device from appearing both as a pad
        // and as a joystick.
        if (SDL_IsGameController(index)) continue;
        Joystick entry;
        entry.joystick = SDL_JoystickOpen(index);
        if (!entry.joystick) continue;
        entry.instance = SDL_JoystickInstanceID(entry.joystick);
        // Limited to what JoystickState can hold, as ReadJoysticks writes this many axes. The
        // count in info further down is the device's own and may be larger.
        entry.numAxes = std::min(SDL_JoystickNumAxes(entry.joystick), JoystickState::kNumAxes);
        const char* name = SDL_JoystickName(entry.joystick);
        // The instance id serves as the handle: FindJoystick compares it with the one callers pass
        // back.
        entry.info.handle = entry.instance;
        entry.info.instanceName = name ? name : "";
        entry.info.productName = entry.info.instanceName;
        entry.info.vendor = SDL_JoystickGetVendor(entry.joystick);
        entry.info.product = SDL_JoystickGetProduct(entry.joystick);
        entry.info.numAxes = SDL_JoystickNumAxes(entry.joystick);
        entry.info.numButtons = SDL_JoystickNumButtons(entry.joystick);
        mJoysticks.push_back(entry);
    }
    // A first reading, so the getters can answer before the first Refresh; until it is read, a
    // joystick counts as not readable.
    ReadPads();
    ReadJoysticks();
}

SdlPadInput::~SdlPadInput() {
    if (!mStarted) return;
    {
        // The block releases the lock before the subsystem is shut down below.
        JoystickLock lock;
        for (Pad& pad : mPads)
            if (pad.controller) SDL_GameControllerClose(pad.controller);
        for (Joystick& entry : mJoysticks) SDL_JoystickClose(entry.joystick);
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SdlPadInput::Refresh() {
    if (!mStarted) return;
    JoystickLock lock;
    // The order matters: the update makes the attached flags current, dropping pads frees slots
    // that new pads can take in the same call, and reading comes last so that it covers the pads
    // just opened.
    SDL_JoystickUpdate();
    DropPulledPads();
    OpenNewPads();
    ReadPads();
    ReadJoysticks();
}

// Empty slots hold -1, which is no opened device's id, so they never count as a match for one.
bool SdlPadInput::HasPad(int32_t instance) const {
    return std::any_of(std::begin(mPads), std::end(mPads), [instance](const Pad& pad) { return pad.instance == instance; });
}

void SdlPadInput::DropPulledPads() {
    for (Pad& pad : mPads) {
        if (!pad.controller || SDL_GameControllerGetAttached(pad.controller)) continue;
        SDL_GameControllerClose(pad.controller);
        // Resetting the whole slot also clears the last state and the rumble, so the next pad in
        // it starts with neither. The controller is closed first because its pointer is lost here.
        pad = Pad();
        mScannedSignature = 0;  // a pad waiting for a free index may take this one
    }
}

void SdlPadInput::OpenNewPads() {
    // Telling a game controller from a joystick searches SDL's mapping list: only when the set of
    // joysticks changed. New joysticks get larger instance ids, so count and sum tell a change.
    const int count = SDL_NumJoysticks();
    // The low 1 keeps the signature from being 0, the value that forces a search. Joysticks 0 and
    // 1 give (2 << 32) + 1 + 1; if 0 is pulled and 2 plugged in, the count stays 2 but the sum
    // grows by 2.
    uint64_t signature = static_cast<uint64_t>(count) << 32 | 1u;
    for (int index = 0; index < count; ++index) signature += static_cast<uint32_t>(SDL_JoystickGetDeviceInstanceID(index));
    if (signature == mScannedSignature) return;
    // Stored before the search, so a controller that fails to open is not tried again on each
    // Refresh, only after the set changes or a pad is dropped.
    mScannedSignature = signature;
    for (int index = 0; index < count; ++index) {
        // The cheap id check comes first, sparing pads already open the mapping search.
        if (HasPad(SDL_JoystickGetDeviceInstanceID(index)) || !SDL_IsGameController(index)) continue;
        Pad* free = std::find_if(std::begin(mPads), std::end(mPads), [](const Pad& pad) { return !pad.controller; });
        // All slots are taken; DropPulledPads clears the signature when one becomes free, which
        // brings the waiting pad back here.
        if (free == std::end(mPads)) return;
        if (SDL_GameController* controller = SDL_GameControllerOpen(index)) {
            free->controller = controller;
            free->joystick = SDL_GameControllerGetJoystick(controller);
            free->instance = SDL_JoystickInstanceID(free->joystick);
            // A button mapped from a joystick button reads straight from it: SDL's own read of
            // a pad button searches the mapping each time.
            for (int32_t i = 0; i < kNumButtons; ++i) {
                // Button numbers from 128 up do not fit the int8_t and are read through the
                // controller, like buttons mapped from an axis or hat.
                const SDL_GameControllerButtonBind bind = SDL_GameControllerGetBindForButton(controller, kButtons[i].button);
                free->buttons[i] = bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON && bind.value.button < 128
                                       ? static_cast<int8_t>(bind.value.button)
                                       : int8_t{-1};
            }
        }
    }
}

void SdlPadInput::ReadPads() {
    for (Pad& pad : mPads) {
        if (!pad.controller) continue;
        SDL_GameController* controller = pad.controller;
        PadState state;
        for (int32_t i = 0; i < kNumButtons; ++i) {
            const bool down = pad.buttons[i] >= 0 ? SDL_JoystickGetButton(pad.joystick, pad.buttons[i]) != 0
                                                  : SDL_GameControllerGetButton(controller, kButtons[i].button) != 0;
            if (down) state.buttons |= kButtons[i].bit;
        }
        state.thumbLX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
        state.thumbLY = Upwards(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
        state.thumbRX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
        state.thumbRY = Upwards(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY));
        state.leftTrigger = TriggerByte(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        state.rightTrigger = TriggerByte(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        pad.state = state;
        // Both motors at 0 means no rumble to keep alive.
        if (!pad.rumble[0] && !pad.rumble[1]) continue;
        // A rumble is sent for 65535 ms and renewed once 30000 ms have passed, leaving about 35
        // seconds to spare. The renewal happens only here, so a long rumble depends on regular
        // Refresh calls.
        if (const uint64_t now = SDL_GetTicks64(); now - pad.rumbleSent >= kRumbleRenewMs) {
            SDL_GameControllerRumble(controller, pad.rumble[0], pad.rumble[1], kRumbleDurationMs);
            pad.rumbleSent = now;
        }
    }
}

void SdlPadInput::ReadJoysticks() {
    for (Joystick& entry : mJoysticks) {
        // A pulled joystick stays in the list, but its state is refused from here on.
        entry.readable = SDL_JoystickGetAttached(entry.joystick);
        if (!entry.readable) continue;
        JoystickState& state = entry.state;
        // Clears what the device lacks: axes, hats and buttons beyond its own counts read 0.
        std::memset(&state, 0, sizeof state);
        // SDL's -32768 to 32767 is shifted to 0 to 65535, the range GetJoystickAxisRange reports;
        // a centred stick reads 32768.
        for (int32_t axis = 0; axis < entry.numAxes; ++axis)
            state.axes[axis] = SDL_JoystickGetAxis(entry.joystick, axis) + 32768;
        const int hats = std::min(SDL_JoystickNumHats(entry.joystick), JoystickState::kNumHats);
        for (int hat = 0; hat < hats; ++hat) state.hats[hat] = HatBits(SDL_JoystickGetHat(entry.joystick, hat));
        const int buttons = std::min(SDL_JoystickNumButtons(entry.joystick), JoystickState::kNumButtons);
        for (int button = 0; button < buttons; ++button)
            state.buttons[button] = SDL_JoystickGetButton(entry.joystick, button) ? 0x80 : 0;
    }
}

// The index is checked before the slot is touched, so any user number may be passed.
bool SdlPadInput::IsPadConnected(uint32_t user) const { return user < kMaxPads && mPads[user].controller; }

bool SdlPadInput::GetPadState(uint32_t user, PadState& state) const {
    if (!IsPadConnected(user)) return false;
    state = mPads[user].state;
    return true;
}

int32_t SdlPadInput::SetPadRumble(uint32_t user, uint16_t left, uint16_t right) {
    if (!IsPadConnected(user)) return 1167;  // the platform's "device not connected"
    Pad& pad = mPads[user];
    pad.rumble[0] = left;
    pad.rumble[1] = right;
    // The strengths and the time are kept even if SDL refuses the call, so ReadPads sends them
    // again later. Setting both to 0 stops the rumble and its renewal.
    pad.rumbleSent = SDL_GetTicks64();
    JoystickLock lock;
    return SDL_GameControllerRumble(pad.controller, left, right, kRumbleDurationMs) == 0 ? 0 : 1;
}

std::vector<JoystickInfo> SdlPadInput::ListJoysticks() const {
    std::vector<JoystickInfo> list;
    for (const Joystick& entry : mJoysticks) list.push_back(entry.info);
    return list;
}

// The pointer stays valid because mJoysticks grows only in the constructor.
const SdlPadInput::Joystick* SdlPadInput::FindJoystick(int32_t handle) const {
    for (const Joystick& entry : mJoysticks)
        if (entry.instance == handle) return &entry;
    return nullptr;
}

// Reserves nothing: it only tells whether the joystick was attached at the last reading.
bool SdlPadInput::AcquireJoystick(int32_t handle) {
    const Joystick* entry = FindJoystick(handle);
    return entry && entry->readable;
}

bool SdlPadInput::GetJoystickAxisRange(int32_t handle, int32_t axis, int32_t& minimum, int32_t& maximum) const {
    const Joystick* entry = FindJoystick(handle);
    if (!entry || axis < 0 || axis >= entry->numAxes) return false;
    minimum = 0;
    maximum = 65535;
    return true;
}

// On false the caller's state is left as it was.
bool SdlPadInput::GetJoystickState(int32_t handle, JoystickState& state) const {
    const Joystick* entry = FindJoystick(handle);
    if (!entry || !entry->readable) return false;
    state = entry->state;
    return true;
}
