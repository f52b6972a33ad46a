// The input handler's side of control remapping, the display form of bindings, and vibration.
#include "game/gloamreachinputhandler.h"

#include <algorithm>
#include <iterator>

#include "gamelib/game.h"
#include "inputlib/inputdevice.h"
#include "inputlib/inputmanager.h"
#include "inputlib/vibration.h"
#include "renderlib/windowmanager.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

namespace {

// Pad codes of the pad button masks (kinds 2 and 11).
int32_t PadCode(int32_t mask) {
    // Matches a single bit; a mask with two bits set, such as 0x0003, falls to 0. The codes run on
    // without a gap although 0x0400 and 0x0800 have no entry: 0x0200 gives 10 and 0x1000 gives 11.
    switch (mask) {
        case 0x0001: return 1;
        case 0x0002: return 2;
        case 0x0004: return 3;
        case 0x0008: return 4;
        case 0x0010: return 5;
        case 0x0020: return 6;
        case 0x0040: return 7;
        case 0x0080: return 8;
        case 0x0100: return 9;
        case 0x0200: return 10;
        case 0x1000: return 11;
        case 0x2000: return 12;
        case 0x4000: return 13;
        case 0x8000: return 14;
        default: return 0;
    }
}

// DualShock codes by button index (kind 8).
constexpr int32_t kDualShockCodes[] = {13, 11, 12, 14, 9, 10, 21, 23, 6, 5, 7, 8};

// A hat direction's code counted from first (up, down, left, right); 0 for another direction.
int32_t PovCode(int32_t direction, int32_t first) {
    // A combined value such as 9 (1 and 8) matches no case and gives 0. With first = 2, direction
    // 4 gives 4.
    switch (direction) {
        case 1: return first;
        case 2: return first + 1;
        case 4: return first + 2;
        case 8: return first + 3;
        default: return 0;
    }
}

// Two codes per axis, the higher one for direction 1: with first = 15, axis 2 gives 20 for
// direction 1 and 19 for any other direction.
int32_t AxisCode(int32_t first, const InputDescription& input) { return first + 2 * input.mId + (input.mDirection == 1 ? 1 : 0); }

}  // namespace

// Returns a pointer into mControls, so it holds only as long as that container is left alone. Null
// means no entry carries the id, which can happen for an id within range too.
const GloamreachInputHandler::InputControl* GloamreachInputHandler::FindControl(int32_t controlId) const {
    for (const InputControl& control : mControls)
        if (control.mControlId == controlId) return &control;
    return nullptr;
}

GameWindow* GloamreachInputHandler::GetWindow() const { return mGame.GetWindowManager(); }

// Without an input manager (the dedicated server) no session ever has copies: that is no fault.
void GloamreachInputHandler::MapControl(uint32_t slot, int32_t controlId) {
    ORVU_ASSERT(NumControls > controlId);
    ORVU_ASSERT(!mInput || mControlMapper.IsInitialized());
    // The assert on the id checks its upper bound alone, so a negative id is turned away here.
    if (controlId < 0 || controlId >= NumControls) return;
    if (const InputControl* control = FindControl(controlId)) mControlMapper.MapControl(slot, *control);
}

bool GloamreachInputHandler::UnMapControl(uint32_t slot, int32_t controlId) {
    ORVU_ASSERT(NumControls > controlId);
    ORVU_ASSERT(!mInput || mControlMapper.IsInitialized());
    if (controlId < 0 || controlId >= NumControls) return false;
    const InputControl* control = FindControl(controlId);
    return control && mControlMapper.UnMapControl(slot, *control);
}

bool GloamreachInputHandler::HasMappingChanged(uint32_t slot, int32_t controlId) {
    ORVU_ASSERT(NumControls > controlId);
    const InputControl* control = controlId >= 0 && controlId < NumControls ? FindControl(controlId) : nullptr;
    if (!mInput || !control) return false;
    // A device may deliver a capture into the copies meanwhile, under the manager's lock.
    mInput->Lock();
    const bool changed = mControlMapper.HasMappingChanged(slot, *control);
    mInput->Unlock();
    return changed;
}

// Picks one mapping for the device, looks up the control's binding in it and turns that into
// display codes. True means out was filled, also for an unbound control; on false, out is left as
// the caller passed it.
bool GloamreachInputHandler::GetLocalizedControl(uint32_t slot, int32_t controlId, bool defaultMapping,
                                                 bool workingMapping, LocalizedControl& out) {
    const uint32_t deviceId = slot;
    ORVU_ASSERT(Input::IInputManager::MaxDeviceId > deviceId);
    ORVU_ASSERT(NumControls > controlId);
    const InputControl* control = controlId >= 0 && controlId < NumControls ? FindControl(controlId) : nullptr;
    if (!control || deviceId >= Input::IInputManager::MaxDeviceId || !mInput) return false;
    InputDevice* device = mInput->GetDevice(slot);
    ORVU_ASSERT(NULL != device);
    if (!device) return false;
    out = LocalizedControl();
    // Captures write into the working copies under the manager's lock.
    mInput->Lock();
    const ControlMapping* mapping = nullptr;
    // The default flag wins over workingMapping. While the mapper is not initialized, a request
    // for the working copy falls back on the device's current mapping.
    if (defaultMapping)
        mapping = &device->GetDefaultMapping();
    else if (!workingMapping || !mControlMapper.IsInitialized())
        mapping = &device->GetMapping();
    else
        mapping = mControlMapper.GetWorkingMapping(slot);  // none past the session's devices
    const ControlBinding* binding = nullptr;
    if (mapping && control->mType == Input::Digital)
        binding = mapping->GetDigital(control->mIndex);
    else if (mapping && control->mType == Input::Analog)
        binding = mapping->GetAnalog(control->mIndex, control->mDirection);
    else if (mapping)
        ORVU_ASSERT(0);
    if (!binding) {
        // Also reached when the mapping itself is null. The kind stays that of a fresh
        // LocalizedControl, so this 2 must not be read as a pad code.
        out.codes[0] = 2;  // unbound
    } else {
        InputDescription input = {};
        device->DescribeBinding(*binding, input);
        DescribeControl(input, out);
    }
    // Held until here because binding points into a mapping that a capture could rewrite while it
    // is being described.
    mInput->Unlock();
    return true;
}

// A code has a meaning only together with its kind: 1 is the lowest pad mask under kind 2, but any
// button under kind 3. Expects a freshly reset out, since some branches leave fields untouched.
void GloamreachInputHandler::DescribeControl(const InputDescription& input, LocalizedControl& out) {
    switch (input.mDeviceType) {
        case Input::KeyboardMouse: {
            out.kind = 1;
            ORVU_ASSERT(3 >= input.mNumModifiers);
            ORVU_ASSERT(Input::Digital == input.mInputType);
            // Modifiers come first and the key last: two modifiers fill codes[0] and codes[1], the
            // key goes to codes[2] and count is 3. The clamp keeps the key at codes[3] at the
            // furthest.
            const int32_t modifiers = std::min<int32_t>(input.mNumModifiers, 3);
            for (int32_t index = 0; index < modifiers; ++index) out.codes[index] = input.mModifiers[index];
            out.codes[modifiers] = input.mId;
            out.count = modifiers + 1;
            return;
        }
        case Input::Xbox360:
        case Input::SteamDeck: {
            const bool deck = input.mDeviceType == Input::SteamDeck;
            out.kind = deck ? 11 : 2;
            if (!deck) ORVU_ASSERT(0 == input.mNumModifiers);
            if (input.mInputType == Input::Digital) {
                const int32_t code = PadCode(input.mId);
                // On the deck an id that PadCode does not know passes through unchanged: 0x0400
                // gives 1024 there and 0 under kind 2.
                out.codes[0] = deck && code == 0 ? input.mId : code;
            } else if (input.mInputType == Input::Analog) {
                out.codes[0] = AxisCode(15, input);
            } else {
                ORVU_ASSERT(0);
            }
            return;
        }
        case Input::DualShock4: {
            out.kind = 8;
            ORVU_ASSERT(0 == input.mNumModifiers);
            ORVU_ASSERT(Input::DualShock4 == input.mDeviceType);
            if (input.mInputType == Input::Digital) {
                // Checked at both ends before indexing: button 6 gives 21, while button 12 is past
                // the table and gives 0.
                const bool known = input.mId >= 0 && input.mId < static_cast<int32_t>(std::size(kDualShockCodes));
                out.codes[0] = known ? kDualShockCodes[input.mId] : 0;
                if (!known) LOG(0, 1, "Unmapped control.");
            } else if (input.mInputType == Input::POV) {
                if (const int32_t code = PovCode(input.mDirection, 1)) out.codes[0] = code;
            } else if (input.mInputType == Input::Analog) {
                out.codes[0] = AxisCode(15, input);
            } else {
                ORVU_ASSERT(0);
            }
            return;
        }
        case Input::GenericPad: {
            out.kind = 3;
            if (input.mInputType == Input::Digital) {
                // All buttons share code 1 and the button number travels in extra. Hat directions
                // take 2 to 5 and axes start at 6, so the ranges do not meet.
                out.codes[0] = 1;
                out.hasExtra = true;
                out.extra = input.mId;
            } else if (input.mInputType == Input::POV) {
                out.codes[0] = PovCode(input.mDirection, 2);
                // The hat's id is written to extra even for an unknown direction, so hasExtra has
                // to be looked at first.
                out.hasExtra = out.codes[0] != 0;
                out.extra = input.mId;
            } else if (input.mInputType == Input::Analog) {
                out.codes[0] = AxisCode(6, input);
            } else {
                ORVU_ASSERT(0);
            }
            return;
        }
        default:
            return;
    }
}

void GloamreachInputHandler::AddVibration(uint32_t id, double duration, double magnitude, bool persistent) {
    if (mInput) mInput->AddVibrationAll(Vibration(id, duration, magnitude, persistent));
}
