/*
 * Turns keyboard and mouse messages into events and frames. The window thread posts events at
 * once, queues key and button changes, and leaves pointer positions and wheel notches in atomics.
 * Sample, under the manager's lock, drains all this into the current states, lets an armed capture
 * look for a released input, and builds the frame through the mapping. It ends by copying the
 * current states to the previous ones, against which the next sample finds changes. Keys are
 * indexed by virtual key, buttons by their id minus MB_First.
 */
#include "inputlib/keyboardmousedevice.h"

#include <cstring>

#include "platform/gamewindow.h"
#include "platform/windowmessage.h"
#include "systemlib/assert.h"

namespace {

// The modifiers are a bit mask in the order of KeyCodes::kModifierVirtualKeys, 0 for a plain key.
// Slot 39 has 4, which is bit 2 alone, with key 76.
struct DefaultBinding {
    int32_t slot;
    int32_t id;
    int32_t modifiers;
};

// Virtual keys and mouse button ids. Slot 26 holds 45 (the Insert key's code, not 189) and slot
// 27 holds 61 (a code no key sends, not 187): saved controls compare against these.
constexpr DefaultBinding kDefaultBindings[] = {
    {2, 13, 0},   {3, 27, 0},    {4, 81, 0},    {7, 69, 0},   {10, 38, 0},  {11, 40, 0},   {12, 37, 0},
    {13, 39, 0},  {14, 77, 0},   {15, 27, 0},   {16, 49, 0},  {17, 50, 0},  {18, 51, 0},   {19, 52, 0},
    {20, 53, 0},  {21, 54, 0},   {22, 55, 0},   {23, 56, 0},  {24, 57, 0},  {25, 48, 0},   {26, 45, 0},
    {27, 61, 0},  {28, 1000, 0}, {29, 1001, 0}, {32, 164, 0}, {33, 162, 0}, {34, 160, 0},  {35, 162, 0},
    {36, 70, 0},  {37, 32, 0},   {38, 192, 0},  {39, 76, 4},  {40, 8, 0},   {41, 1004, 0}, {42, 1003, 0},
    {44, 67, 0},  {54, 1003, 0}, {55, 1004, 0}, {56, 219, 0}, {57, 221, 0}, {58, 1003, 0}, {59, 1004, 0},
    {61, 89, 0},  {62, 85, 0},   {63, 9, 0},    {64, 191, 0}, {70, 73, 0},  {71, 80, 0},   {72, 162, 0},
    {73, 188, 0}, {74, 190, 0},
};

// Analog slot: the key of the negative half, then of the positive half.
constexpr int32_t kDefaultAnalog[2][2] = {{65, 68}, {83, 87}};

// A source that cannot tell the sides of Shift, Control or Alt apart gives the left one.
uint32_t ResolveSide(uint32_t virtualKey) {
    // The default bindings name the left keys, so a plain 17 has to become 162 to reach slots 33,
    // 35 and 72. A code that already names a side, such as 163, passes unchanged.
    switch (virtualKey) {
        case 16:
            return 160;
        case 17:
            return 162;
        case 18:
            return 164;
        default:
            return virtualKey;
    }
}

// -1 for a button number that names no button.
int32_t ButtonId(uint8_t button) {
    switch (button) {
        case WindowMessage::Left:
            return Input::MB_Left;
        case WindowMessage::Right:
            return Input::MB_Right;
        case WindowMessage::Middle:
            return Input::MB_Middle;
        case WindowMessage::X1:
            return Input::MB_X1;
        case WindowMessage::X2:
            return Input::MB_X2;
        default:
            return -1;
    }
}

bool IsModifierKey(int32_t virtualKey) {
    for (uint8_t key : KeyCodes::kModifierVirtualKeys)
        if (key != KeyCodes::kNoModifierKey && key == virtualKey) return true;
    return false;
}

}  // namespace

KeyboardMouseDevice::KeyboardMouseDevice(Input::IInputManager* manager, int32_t deviceId)
    : InputDevice(manager, deviceId) {
    // The base class starts a device as disconnected; this one counts as connected from the start.
    // The default mapping is filled before the reset so that the reset finds it complete.
    mDisconnected = 0;
    FillDefaultMapping(mDefaultMapping);
    ResetMappingToDefault();
    ResetState();
}

// Clears nothing first, so slots missing from the table keep what the mapping held. Analog 0 gets
// key 65 for its negative half and 68 for its positive half; analogs 2 and 3 are not set.
void KeyboardMouseDevice::FillDefaultMapping(ControlMapping& mapping) {
    for (const DefaultBinding& binding : kDefaultBindings)
        mapping.SetControl(binding.slot, new DigitalBinding(binding.id, binding.modifiers));
    for (int32_t analog = 0; analog < 2; ++analog)
        for (int32_t half = 0; half < 2; ++half)
            mapping.SetAnalogControl(analog, half, new DigitalBinding(kDefaultAnalog[analog][half]));
}

// Both coordinates share one word so that a single atomic store or load keeps them together. The
// cast of y to 32 unsigned bits stops a negative y from spreading its sign into x: (0, -1) packs
// to 0x00000000FFFFFFFF.
uint64_t KeyboardMouseDevice::Pack(Position position) {
    return uint64_t{static_cast<uint32_t>(position.x)} << 32 | static_cast<uint32_t>(position.y);
}

KeyboardMouseDevice::Position KeyboardMouseDevice::Unpack(uint64_t packed) {
    return {static_cast<int32_t>(static_cast<uint32_t>(packed >> 32)),
            static_cast<int32_t>(static_cast<uint32_t>(packed))};
}

// --- Window thread ---

void KeyboardMouseDevice::HandleWindowMessage(GameWindow* window, const WindowMessage& message) {
    switch (message.kind) {
        case WindowMessage::KeyDown:
            OnKeyDown(ResolveSide(message.virtualKey));
            break;
        case WindowMessage::KeyUp:
            OnKeyUp(ResolveSide(message.virtualKey));
            break;
        case WindowMessage::MouseMove:
        case WindowMessage::MouseButtonDown:
        case WindowMessage::MouseButtonUp:
        case WindowMessage::MouseWheel:
            OnMouseMessage(window, message);
            break;
        default:
            break;
    }
}

void KeyboardMouseDevice::Post(int32_t type, int32_t code, float value) const {
    // This is the last position inside the client area, not the position of the message that
    // caused the event.
    const Position pointer = Unpack(mPointerPosition.load(std::memory_order_relaxed));
    InputEvent event;
    event.mType = type;
    event.mDeviceId = mDeviceId;
    event.mCode = code;
    event.mValue = value != 0.0f ? InputEvent::FloatValue(value) : 0;
    event.mX = pointer.x;
    event.mY = pointer.y;
    PostEvent(event);
}

void KeyboardMouseDevice::OnKeyDown(uint32_t virtualKey) {
    if (virtualKey >= kNumKeys) return;
    StateQueue& queue = mKeyQueues[virtualKey];
    // Auto-repeat (the key is down, or its press is still queued) queues nothing.
    const bool up = mCurrentKeys[virtualKey].load(std::memory_order_relaxed) == 0;
    // The current state changes only when a sample drains the queue, so a repeat that arrives
    // before that still reads the key as up; PressPending catches it.
    if (up && !queue.PressPending()) {
        queue.Push(1);
        Post(Input::KeyDown, KeyCodes::FromVirtualKey(virtualKey));
    } else {
        Post(Input::KeyRepeat, KeyCodes::FromVirtualKey(virtualKey));
    }
}

void KeyboardMouseDevice::OnKeyUp(uint32_t virtualKey) {
    if (virtualKey >= kNumKeys) return;
    mKeyQueues[virtualKey].Push(0);
    Post(Input::KeyUp, KeyCodes::FromVirtualKey(virtualKey));
}

void KeyboardMouseDevice::OnMouseMessage(GameWindow* window, const WindowMessage& message) {
    const uint64_t position = Pack({message.x, message.y});
    // The raw position follows every mouse message, even outside the client area, and serves only
    // to detect movement. The pointer position, which events and frames report, changes only on a
    // move inside.
    const bool moved = position != mRawPosition.load(std::memory_order_relaxed);
    if (moved) {
        mRawPosition.store(position, std::memory_order_relaxed);
        mActivity.store(0, std::memory_order_relaxed);
    }
    switch (message.kind) {
        case WindowMessage::MouseMove: {
            if (!moved || !window) return;
            // A client width of 1280 accepts x from 0 to 1279. A move outside leaves the pointer
            // at its last inside position and posts nothing.
            const bool inside = message.x >= 0 && static_cast<uint32_t>(message.x) < window->GetClientWidth() &&
                                message.y >= 0 && static_cast<uint32_t>(message.y) < window->GetClientHeight();
            if (!inside) return;
            mPointerPosition.store(position, std::memory_order_relaxed);
            Post(Input::MouseMove, message.heldButtons);
            return;
        }
        case WindowMessage::MouseButtonDown:
        case WindowMessage::MouseButtonUp: {
            const int32_t button = ButtonId(message.button);
            if (button < 0) return;
            const bool down = message.kind == WindowMessage::MouseButtonDown;
            if (window) window->SetMouseCapture(down);
            Post(down ? Input::MouseButtonDown : Input::MouseButtonUp, button);
            // The ids start at 1000, so MB_X1 (1005) goes to queue 5. ButtonId yields no wheel id,
            // so the wheel's queues get no entries here.
            mButtonQueues[button - Input::MB_First].Push(down ? 1 : 0);
            return;
        }
        case WindowMessage::MouseWheel: {
            const bool downwards = message.wheelDelta < 0;
            Post(Input::MouseWheel, downwards ? Input::MB_WheelDown : Input::MB_WheelUp,
                 static_cast<float>(message.wheelDelta) / static_cast<float>(WindowMessage::kWheelDelta));
            // Stores 1 instead of counting: three notches upwards between two samples post three
            // events but show as one press in the next frame.
            mWheelNotches[downwards ? 1 : 0].store(1, std::memory_order_release);
            return;
        }
        default:
            return;
    }
}

// --- Sampler (manager lock held) ---

bool KeyboardMouseDevice::Sample(bool active, InputFrame& frame) {
    // Counts the samples since the mouse was last active. A move sets it to 0, this step makes it
    // 1, and BuildFrame flags the mouse as active while it is below kActiveSamples.
    mActivity.fetch_add(1, std::memory_order_relaxed);
    // One exchange takes the notches: one that arrives later waits for the next sample.
    mCurrentButtons[kWheelUp] = mWheelNotches[0].exchange(0, std::memory_order_acquire);
    mCurrentButtons[kWheelDown] = mWheelNotches[1].exchange(0, std::memory_order_acquire);
    DrainQueues();
    if (IsCaptureArmed()) TryCapture();
    BuildFrame(frame);
    if (std::memcmp(mCurrentButtons, mPreviousButtons, sizeof mCurrentButtons) != 0)
        mActivity.store(0, std::memory_order_relaxed);
    for (int32_t key = 0; key < kNumKeys; ++key) mPreviousKeys[key] = mCurrentKeys[key].load(std::memory_order_relaxed);
    // The wheel entries are copied before the next line clears them. A notch thus stays 1 in the
    // previous states, and a following sample without a new notch sees it fall to 0, which
    // TryCapture takes as a release like that of any button.
    std::memcpy(mPreviousButtons, mCurrentButtons, sizeof mPreviousButtons);
    mCurrentButtons[kWheelUp] = mCurrentButtons[kWheelDown] = 0;
    return true;
}

void KeyboardMouseDevice::DrainQueues() {
    for (int32_t button = 0; button < kNumButtons; ++button)
        mButtonQueues[button].DrainInto(mPreviousButtons[button], mCurrentButtons[button]);
    for (int32_t key = 0; key < kNumKeys; ++key) {
        uint8_t state = 0;
        // Stored only when the queue reports a state; storing the initial 0 regardless would
        // release held keys that had no new message.
        if (mKeyQueues[key].DrainInto(mPreviousKeys[key], state)) mCurrentKeys[key].store(state, std::memory_order_relaxed);
    }
}

void KeyboardMouseDevice::TryCapture() {
    int32_t captured = -1;
    // An input is captured on its release, down at the last sample and up now, so that the
    // modifiers still held can be read with it. Buttons are searched first, so a button wins over
    // a key released in the same sample.
    for (int32_t button = 0; button < kNumButtons && captured < 0; ++button)
        if (mPreviousButtons[button] && !mCurrentButtons[button]) captured = Input::MB_First + button;
    for (int32_t key = 0; key < kNumKeys && captured < 0; ++key) {
        if (!mPreviousKeys[key] || mCurrentKeys[key].load(std::memory_order_relaxed)) continue;
        // A released modifier counts only while no key of a lower number is down.
        bool lowerDown = false;
        // Keeps a modifier that is let go first from becoming the binding: if 160 is a modifier
        // and key 65 is still down, the release of 160 is passed over and the search goes on with
        // the higher keys.
        if (IsModifierKey(key))
            for (int32_t lower = 0; lower < key && !lowerDown; ++lower)
                lowerDown = mCurrentKeys[lower].load(std::memory_order_relaxed) != 0;
        if (!lowerDown) captured = key;
    }
    if (captured < 0) return;
    int32_t modifiers = 0;
    int32_t added = 0;
    // Takes at most three held modifiers, lowest bits first, and leaves out the captured key
    // itself. Bits 0 and 2 held give a mask of 5.
    for (int32_t bit = 0; bit < KeyCodes::kNumModifiers && added < 3; ++bit) {
        const uint8_t key = KeyCodes::kModifierVirtualKeys[bit];
        if (key == KeyCodes::kNoModifierKey || key == captured) continue;
        if (!mCurrentKeys[key].load(std::memory_order_relaxed)) continue;
        modifiers |= 1 << bit;
        ++added;
    }
    DeliverCapture(new DigitalBinding(captured, modifiers));
}

// Ids are virtual keys below kNumKeys or mouse ids from 1000 to 1006; anything else reads as up. A
// wheel id reads as down only during the sample that took its notch.
bool KeyboardMouseDevice::IsInputDown(int32_t id) const {
    if (id >= 0 && id < kNumKeys) return mCurrentKeys[id].load(std::memory_order_relaxed) != 0;
    if (id >= Input::MB_First && id < Input::MB_Last) return mCurrentButtons[id - Input::MB_First] != 0;
    return false;
}

int32_t KeyboardMouseDevice::HeldModifiers() const {
    int32_t held = 0;
    for (int32_t bit = 0; bit < KeyCodes::kNumModifiers; ++bit) {
        const uint8_t key = KeyCodes::kModifierVirtualKeys[bit];
        if (key != KeyCodes::kNoModifierKey && mCurrentKeys[key].load(std::memory_order_relaxed)) held |= 1 << bit;
    }
    return held;
}

// The held mask comes from HeldModifiers once per frame. Slot 39's default, with modifiers 4,
// fires when the mask is 4 but not when a further modifier makes it 5.
bool KeyboardMouseDevice::IsBindingActive(const ControlBinding* binding, int32_t heldModifiers) const {
    if (!IsInputDown(binding->GetId())) return false;
    // A combination needs exactly its modifiers; a plain key fires whatever is held.
    return !binding->HasModifiers() || binding->GetModifiers() == heldModifiers;
}

// Works in two passes, because an active slot may suppress one with a lower number that was
// already visited. The first pass collects active inputs and their conflicts, the second writes
// what is left. A slot that is itself suppressed still suppresses others.
void KeyboardMouseDevice::BuildFrame(InputFrame& frame) const {
    const int32_t held = HeldModifiers();
    bool on[Input::NumMappedInputs] = {};
    bool suppressed[Input::NumMappedInputs] = {};
    float analog[Input::NumInputs] = {};
    // The mask has 32 bits for 84 inputs, so a bit stands for every input with that remainder: bit
    // 16 marks digital slots 16 and 48 and input 80, which is analog 0.
    auto suppress = [&suppressed](uint32_t mask) {
        if (!mask) return;
        for (int32_t slot = 0; slot < Input::NumMappedInputs; ++slot)
            if (mask & (1u << (slot % 32))) suppressed[slot] = true;
    };
    for (int32_t slot = 0; slot < Input::NumDigitalInputs; ++slot) {
        const ControlBinding* binding = mMapping.GetDigital(slot);
        if (!binding || !IsBindingActive(binding, held)) continue;
        on[slot] = true;
        suppress(mMapping.GetConflictMask(slot));
    }
    for (int32_t axis = 0; axis < Input::NumInputs; ++axis) {
        const ControlBinding* negative = mMapping.GetAnalog(axis, 0);
        const ControlBinding* positive = mMapping.GetAnalog(axis, 1);
        if (!negative || !positive) continue;
        // Both keys held cancel to 0, and the axis is then skipped, so it suppresses nothing
        // either.
        const float value =
            (IsBindingActive(positive, held) ? 1.0f : 0.0f) - (IsBindingActive(negative, held) ? 1.0f : 0.0f);
        if (value == 0.0f) continue;
        analog[axis] = value;
        suppress(mMapping.GetConflictMask(Input::NumDigitalInputs + axis));
    }
    // Only active inputs are written and nothing is reset, so the frame must arrive zeroed.
    for (int32_t slot = 0; slot < Input::NumDigitalInputs; ++slot)
        if (on[slot] && !suppressed[slot]) frame.SetDigital(slot);
    for (int32_t axis = 0; axis < Input::NumInputs; ++axis)
        if (analog[axis] != 0.0f && !suppressed[Input::NumDigitalInputs + axis]) frame.mAnalog[axis] = analog[axis];

    const Position pointer = Unpack(mPointerPosition.load(std::memory_order_relaxed));
    const bool recent = mActivity.load(std::memory_order_relaxed) < kActiveSamples;
    // Only pointer slot 0 is filled. At (300, 200) x becomes 0x812C while the mouse is active and
    // 0x012C later; y is 0x80C8 in both cases.
    frame.mPointerX[0] =
        static_cast<uint16_t>((pointer.x & InputFrame::kPointerMask) | (recent ? InputFrame::kPointerFlag : 0));
    frame.mPointerY[0] = static_cast<uint16_t>((pointer.y & InputFrame::kPointerMask) | InputFrame::kPointerFlag);
}

// --- Resets (manager lock held) ---

void KeyboardMouseDevice::ClearStates() {
    // Queued changes go too, or the next sample would bring them back. Clearing the previous
    // states along with the current ones leaves no change from down to up that TryCapture could
    // mistake for a release.
    for (StateQueue& queue : mKeyQueues) queue.Discard();
    for (StateQueue& queue : mButtonQueues) queue.Discard();
    for (auto& key : mCurrentKeys) key.store(0, std::memory_order_relaxed);
    std::memset(mPreviousKeys, 0, sizeof mPreviousKeys);
    std::memset(mCurrentButtons, 0, sizeof mCurrentButtons);
    std::memset(mPreviousButtons, 0, sizeof mPreviousButtons);
    for (auto& notches : mWheelNotches) notches.store(0, std::memory_order_relaxed);
}

void KeyboardMouseDevice::ResetState() {
    ClearStates();
    // With the raw position at 0, the next mouse message counts as movement unless it lies at (0,
    // 0).
    mRawPosition.store(0, std::memory_order_relaxed);
    mPointerPosition.store(0, std::memory_order_relaxed);
}

void KeyboardMouseDevice::BeginMapControl(const MapControlRequest& request) {
    LockManager();
    // Clears the held states but keeps the pointer where it is, unlike ResetState. Clearing and
    // arming share one hold of the lock, so no sample can match the new request against earlier
    // presses.
    ClearStates();
    mCapture = request;
    UnlockManager();
}

void KeyboardMouseDevice::DescribeBinding(const ControlBinding& binding, InputDescription& description) const {
    const ControlBinding* input = &binding;
    ORVU_ASSERT(Input::Digital == input->GetType());
    description.mDeviceType = Input::KeyboardMouse;
    description.mInputType = binding.GetType();
    const int32_t id = binding.GetId();
    // Mouse ids stay as they are, while a virtual key is turned into the engine's key code, the
    // same form that events carry.
    description.mId =
        id >= Input::MB_First && id < Input::MB_Last ? id : KeyCodes::FromVirtualKey(static_cast<uint32_t>(id));
    description.mNumModifiers = 0;
    if (!binding.HasModifiers()) return;
    // Modifiers are listed from the lowest bit up without gaps: a mask of 5 writes the key codes
    // of bits 0 and 2 to entries 0 and 1 and leaves the count at 2.
    for (int32_t bit = 0; bit < KeyCodes::kNumModifiers; ++bit)
        if (binding.GetModifiers() & (1 << bit))
            description.mModifiers[description.mNumModifiers++] = KeyCodes::ModifierKeyCode(bit);
}
