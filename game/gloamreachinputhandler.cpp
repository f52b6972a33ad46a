/*
 * Turns sampled device state and queued device events into script calls, engine events and the
 * states that queries read. Each Update drains the input manager's frames, comparing each with the
 * one before so that scripts hear of changes, then handles the key, button and mouse events that
 * devices queued under a lock. Script functions are registry references taken in SetSimulation and
 * dropped in ReleaseLuaRefs; without them the script calls do nothing while the states still
 * update. The developer UI's capture flags hold back presses, but releases of presses the game saw
 * still pass. Device mappings are saved and restored as Base64 text.
 */
#include "game/gloamreachinputhandler.h"

#include <cfloat>
#include <cstring>
#include <lua.hpp>

#include "game/developeruicapture.h"
#include "gamelib/game.h"
#include "inputlib/inputdevice.h"
#include "inputlib/inputmanager.h"
#include "simlib/entity.h"
#include "simlib/networkowner.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "util/binarystream.h"
#include "util/compressedstring.h"
#include "util/event.h"
#include "util/profiler.h"

namespace {

// Engine input events, by type id.
constexpr int32_t kEventPointer = 0;
constexpr int32_t kEventKey = 1;
constexpr int32_t kEventMouseButton = 3;

// The order must match the ScriptFunction enum: SetSimulation indexes this table and mScriptRefs
// with the same number, so a name moved here alone would send calls to the wrong function.
constexpr const char* kScriptFunctionNames[] = {"OnPosition",    "OnControl",   "OnInputKey",
                                                "OnMouseButton", "OnMouseMove", "OnControlMapped"};

// One row of the control table: a control id and the sampled input that feeds it. Two analog rows
// may share an input with opposite directions, as controls 47 and 48 do on input 2, which splits
// one axis into two controls.
struct ControlEntry {
    int32_t control;
    int32_t index;      // digital input, or analog input for an analog entry
    int32_t direction;  // -1 digital; 0 the negative side, 1 the positive side
};

// Lies outside the two analog sides 0 and 1, so the direction field alone tells a digital row from
// an analog one.
constexpr int32_t kDigital = -1;

// The game's controls in the order they are processed (and reported) each update. Control 37
// has no entry.
constexpr ControlEntry kControlList[] = {
    {2, 36, kDigital},  {4, 37, kDigital},  {56, 48, kDigital}, {57, 49, kDigital}, {58, 52, kDigital},
    {59, 53, kDigital}, {60, 54, kDigital}, {61, 55, kDigital}, {3, 0, kDigital},   {29, 2, kDigital},
    {30, 3, kDigital},  {45, 43, kDigital}, {46, 44, kDigital}, {74, 72, kDigital}, {75, 73, kDigital},
    {76, 74, kDigital}, {47, 2, 0},         {48, 2, 1},         {50, 3, 0},         {49, 3, 1},
    {54, 46, kDigital}, {53, 50, kDigital}, {51, 51, kDigital}, {52, 45, kDigital}, {55, 47, kDigital},
    {25, 10, kDigital}, {26, 11, kDigital}, {27, 12, kDigital}, {28, 13, kDigital}, {33, 56, kDigital},
    {34, 57, kDigital}, {31, 58, kDigital}, {32, 59, kDigital}, {13, 15, kDigital}, {14, 14, kDigital},
    {73, 71, kDigital}, {5, 1, 1},          {6, 1, 0},          {7, 0, 0},          {8, 0, 1},
    {11, 4, kDigital},  {12, 7, kDigital},  {10, 41, kDigital}, {9, 42, kDigital},  {62, 60, kDigital},
    {63, 61, kDigital}, {64, 62, kDigital}, {67, 63, kDigital}, {66, 65, kDigital}, {65, 64, kDigital},
    {15, 16, kDigital}, {16, 17, kDigital}, {17, 18, kDigital}, {18, 19, kDigital}, {19, 20, kDigital},
    {20, 21, kDigital}, {21, 22, kDigital}, {22, 23, kDigital}, {23, 24, kDigital}, {24, 25, kDigital},
    {77, 75, kDigital}, {78, 76, kDigital}, {79, 77, kDigital}, {80, 78, kDigital}, {81, 79, kDigital},
    {0, 28, kDigital},  {1, 29, kDigital},  {35, 30, kDigital}, {36, 31, kDigital}, {38, 32, kDigital},
    {39, 33, kDigital}, {40, 34, kDigital}, {41, 35, kDigital}, {42, 38, kDigital}, {43, 39, kDigital},
    {44, 40, kDigital}, {68, 66, kDigital}, {69, 67, kDigital}, {70, 68, kDigital}, {71, 69, kDigital},
    {72, 70, kDigital},
};
// Ids run from 0 to 81, which makes 82, and 37 is absent, so 81 rows remain.
static_assert(std::size(kControlList) == 81);

// Room enough that a busy update queues its events without growing the queue.
constexpr size_t kQueueReserve = 64;

// The simulation's view of input names the same keys and buttons as the devices.
static_assert(IInputListener::kLastKey == Input::LastKeyCode);
// The button arrays are sized with the listener's constants but indexed with the device's, so a
// mismatch would put an index outside them.
static_assert(IInputListener::kFirstMouseButton == Input::MB_First &&
              IInputListener::kMouseButtonEnd == Input::MB_Last);
static_assert(IInputListener::kMouseLeft == Input::MB_Left && IInputListener::kMouseRight == Input::MB_Right);
static_assert(IInputListener::kMouseWheelUp == Input::MB_WheelUp &&
              IInputListener::kMouseWheelDown == Input::MB_WheelDown);

// MB_Last is one past the last button. Code that passes this test can subtract MB_First and stay
// inside the button arrays.
bool IsButton(int32_t button) { return button >= Input::MB_First && button < Input::MB_Last; }

}  // namespace

GloamreachInputHandler::GloamreachInputHandler(cGame& game)
    : mGame(game), mInput(game.GetInputManager()), mEvents(game.GetEventDispatcher()), mControlMapper(mInput) {
    ORVU_ASSERT(NULL != mEvents);
    // The array has no initializer, and zero would not do: ReleaseLuaRefs and PushScriptFunction
    // test for exactly LUA_NOREF.
    for (int& reference : mScriptRefs) reference = LUA_NOREF;
    mControls.reserve(NumControls);
    for (const ControlEntry& entry : kControlList) {
        const bool digital = entry.direction == kDigital;
        // An analog row keeps its side, so {48, 2, 1} becomes an analog control on input 2 with
        // direction 1. A digital row's -1 is only a marker and is stored as 0.
        mControls.push_back({entry.control, digital ? Input::Digital : Input::Analog, entry.index,
                             digital ? 0 : entry.direction, false, 0.0f});
    }
    // With both frames cleared, the first sample reports only the inputs that differ from the
    // cleared state.
    mFrame.Clear();
    mPreviousFrame.Clear();
    mQueue.reserve(kQueueReserve);
    mHandling.reserve(kQueueReserve);
    // Comes last, when the queue and the control list are ready, because QueueEvent may be called
    // from another thread from here on.
    if (mInput) mInput->SetEventCallback(&GloamreachInputHandler::QueueEvent, this);
}

GloamreachInputHandler::~GloamreachInputHandler() {
    // Withdrawn first, since the manager was given a raw pointer to this handler.
    if (mInput) mInput->SetEventCallback(nullptr, nullptr);
    ReleaseLuaRefs();
    mControlMapper.Stop();
}

// --- Scripts ---

void GloamreachInputHandler::SetSimulation(Simulation* sim) {
    ORVU_ASSERT(NULL != sim);
    // Both early returns come before the release below, so a failed attach leaves the earlier
    // simulation and its functions in place.
    if (!sim) return;
    ORVU_ASSERT(NULL != sim->GetLuaState());
    if (!sim->GetLuaState()) return;
    // Attaching again lets go of the references the last state holds first.
    ReleaseLuaRefs();
    mSim = sim;
    mLua = sim->GetLuaState();
    for (int function = 0; function < kNumScriptFunctions; ++function) {
        lua_getglobal(mLua, kScriptFunctionNames[function]);
        // luaL_ref pops the function and keeps it in the registry. A nil global yields LUA_REFNIL,
        // which differs from LUA_NOREF and so still counts as a reference.
        mScriptRefs[function] = luaL_ref(mLua, LUA_REGISTRYINDEX);
    }
}

// The references belong to the registry of mLua, so this has to run while that state is still
// open. A second call finds LUA_NOREF and null pointers and does nothing, which lets the
// destructor follow an explicit release.
void GloamreachInputHandler::ReleaseLuaRefs() {
    for (int& reference : mScriptRefs) {
        if (mLua && reference != LUA_NOREF) luaL_unref(mLua, LUA_REGISTRYINDEX, reference);
        reference = LUA_NOREF;
    }
    mSim = nullptr;
    mLua = nullptr;
}

// On true the function lies on the stack and the caller must push its arguments and finish with
// CallScript, or the stack is left unbalanced.
bool GloamreachInputHandler::PushScriptFunction(int reference) const {
    if (!mLua || reference == LUA_NOREF) return false;
    // A global the scripts never defined is the nil reference: calling it is an ordinary script
    // error, reported by the guarded call.
    lua_rawgeti(mLua, LUA_REGISTRYINDEX, reference);
    return true;
}

// The count must equal the number of values pushed since PushScriptFunction. mSim is set and
// cleared together with mLua, so a successful push means it is not null.
void GloamreachInputHandler::CallScript(int arguments) const { mSim->CallLua(arguments, 0); }

void GloamreachInputHandler::CallPosition(float x, float y) const {
    if (!PushScriptFunction(mScriptRefs[kOnPosition])) return;
    lua_pushnumber(mLua, x);
    lua_pushnumber(mLua, y);
    CallScript(2);
}

void GloamreachInputHandler::CallControl(const InputControl& control) const {
    if (!PushScriptFunction(mScriptRefs[kOnControl])) return;
    lua_pushnumber(mLua, control.mControlId);
    lua_pushboolean(mLua, control.mDown);
    lua_pushnumber(mLua, control.mValue);
    CallScript(3);
}

void GloamreachInputHandler::CallKey(int32_t code, bool down) const {
    if (!PushScriptFunction(mScriptRefs[kOnInputKey])) return;
    lua_pushnumber(mLua, code);
    lua_pushboolean(mLua, down);
    CallScript(2);
}

void GloamreachInputHandler::CallMouseButton(int32_t button, bool down, float x, float y) const {
    if (!PushScriptFunction(mScriptRefs[kOnMouseButton])) return;
    lua_pushnumber(mLua, button);
    lua_pushboolean(mLua, down);
    lua_pushnumber(mLua, x);
    lua_pushnumber(mLua, y);
    CallScript(4);
}

void GloamreachInputHandler::CallMouseMove(float x, float y) const {
    if (!PushScriptFunction(mScriptRefs[kOnMouseMove])) return;
    lua_pushnumber(mLua, x);
    lua_pushnumber(mLua, y);
    CallScript(2);
}

void GloamreachInputHandler::CallControlMapped() const {
    if (!PushScriptFunction(mScriptRefs[kOnControlMapped])) return;
    const ControlMapper::Mapping& mapping = mControlMapper.GetMapping();
    lua_pushnumber(mLua, mapping.mDeviceId);
    lua_pushnumber(mLua, mapping.mControl.mControlId);
    lua_pushnumber(mLua, mControlMapper.GetMappedInputId());
    // Sent as the number 1 or 0, not as a boolean. Lua treats 0 as true, so a script has to
    // compare the value instead of testing it.
    lua_pushnumber(mLua, mControlMapper.GetMappingChanged() ? 1 : 0);
    CallScript(4);
}

void GloamreachInputHandler::Dispatch(int32_t type, int32_t value, bool down, float x, float y) const {
    if (!mEvents) return;
    cEvent event;
    event.type = type;
    event.mValue = value;
    event.mDown = down;
    event.mX = x;
    event.mY = y;
    mEvents->Dispatch(event);
}

// --- The update ---

bool GloamreachInputHandler::DeveloperUiWantsMouse() const { return mDeveloperUi && mDeveloperUi->WantCaptureMouse(); }

bool GloamreachInputHandler::DeveloperUiWantsKeyboard() const {
    return mDeveloperUi && mDeveloperUi->WantCaptureKeyboard();
}

bool GloamreachInputHandler::DeveloperUiWantsInput() const { return DeveloperUiWantsKeyboard() || DeveloperUiWantsMouse(); }

// Asked of the game on each use instead of being kept, so the y flip follows the height the game
// reports at that moment.
float GloamreachInputHandler::WindowHeight() const { return mGame.GetWindowHeight(); }

void GloamreachInputHandler::Update() {
    // Without an input manager (the dedicated server) nothing is ever sampled or queued.
    if (!mInput) return;
    ProfileScope zone("GloamreachInputHandler::Update", __FILE__, __LINE__);
    mUpdating = true;
    // Presses last from one update to the next: they are cleared here and set again by
    // ProcessEvents at the end, so WasMouseButtonPressed answers for the latest batch of events.
    std::memset(mButtonPressed, 0, sizeof mButtonPressed);
    bool reported = false;
    // Runs at least once and again while the manager has frames left, so a press and a release in
    // separate frames of one update are both reported.
    do {
        if (mInput) mInput->Update(mFrame);
        ProcessPointer();
        // One comparison of the whole digital block lets the loop below pass over the digital
        // controls when none of their inputs changed.
        const bool digitalChanged = std::memcmp(mFrame.mDigital, mPreviousFrame.mDigital, sizeof mFrame.mDigital) != 0;
        // Analog values are compared as numbers and not as bytes, so 0.0 and -0.0 count as equal.
        bool analogChanged = false;
        for (int32_t axis = 0; axis < Input::NumInputs; ++axis)
            analogChanged |= !(mFrame.mAnalog[axis] == mPreviousFrame.mAnalog[axis]);  // NaN counts as changed
        for (InputControl& control : mControls) {
            if (control.mType == Input::Digital && digitalChanged)
                reported |= ProcessDigitalControl(control);
            else if (control.mType == Input::Analog && analogChanged)
                reported |= ProcessAnalogControl(control);
        }
        // Copied inside the loop so that the next pass compares with its direct predecessor, not
        // with the last frame of the previous update.
        mPreviousFrame = mFrame;
    } while (mInput && mInput->HasMoreFrames());
    // Only digital and analog control changes set this flag; pointer moves and queued events leave
    // it alone. The timer is reset once, however many controls changed.
    if (reported) ResetLocalPlayerIdleTimer();
    if (mControlMapper.IsMappingDone()) {
        ORVU_ASSERT_TEXT(!mControlMapper.IsMapping(), "!mControlMapper.mIsMapping");
        CallControlMapped();
        // Must follow the script call, which still reads the finished mapping from the mapper.
        mControlMapper.ResetRecord();
    }
    // Handled after the frames, so within one update scripts get OnPosition and OnControl before
    // the key and button calls, and the pointer event carries the position just sampled.
    ProcessEvents();
    mUpdating = false;
}

// Goes from the local player's entity to its network owner and resets that client's timer. It ends
// quietly when the simulation, the entity or the owner is missing, or when the owner is still
// unassigned.
void GloamreachInputHandler::ResetLocalPlayerIdleTimer() const {
    if (!mSim) return;
    NetworkService& net = mSim->GetNetworkService();
    const Entity* player = net.GetLocalPlayerEntity();
    const NetworkOwner* owner = player ? player->GetNetworkOwner() : nullptr;
    if (owner && owner->GetOwner() != NetworkOwner::kUnassignedOwner) net.ResetUserIdleTimer(owner->GetOwner());
}

void GloamreachInputHandler::ProcessPointer() {
    const bool moved = std::memcmp(mFrame.mPointerX, mPreviousFrame.mPointerX, sizeof mFrame.mPointerX) != 0 ||
                       std::memcmp(mFrame.mPointerY, mPreviousFrame.mPointerY, sizeof mFrame.mPointerY) != 0;
    if (!moved) return;
    const auto x = static_cast<float>(mFrame.mPointerX[0] & InputFrame::kPointerMask);
    const auto rawY = static_cast<float>(mFrame.mPointerY[0] & InputFrame::kPointerMask);
    // The raw origin is reported even while the developer UI holds the mouse.
    if (DeveloperUiWantsMouse() && x * x + rawY * rawY > FLT_EPSILON) return;
    // Measures y from the opposite edge: with a window height of 720, a raw y of 100 becomes 620
    // and the raw origin becomes (0, 720).
    const float y = WindowHeight() - rawY;
    CallPosition(x, y);
    // Stored after the script call, so GetPosition asked from within OnPosition still returns the
    // previous position.
    mPosition = Vector2(x, y);
}

bool GloamreachInputHandler::ProcessDigitalControl(InputControl& control) {
    const bool down = mFrame.GetDigital(control.mIndex);
    if (down == control.mDown) return false;
    control.mDown = down;
    control.mValue = down ? 1.0f : 0.0f;
    // Under capture the change goes out as up with value 0, so a control pressed before the UI
    // took the input is let go. If the input is in fact held, mDown now differs from the sample,
    // and the next frame with a digital change looks at it again.
    if (DeveloperUiWantsInput()) {
        control.mDown = false;
        control.mValue = 0.0f;
    }
    CallControl(control);
    // True even when the developer UI swallowed a press, so it still counts as activity for the
    // idle timer.
    return true;
}

bool GloamreachInputHandler::ProcessAnalogControl(InputControl& control) {
    ORVU_ASSERT(control.mIndex < Input::NumInputs);
    const float value = mFrame.GetAnalogSide(control.mIndex, control.mDirection);
    // Strictly above half: a value of exactly 0.5 leaves the control up.
    const bool down = value > 0.5f;
    const bool changed = down != control.mDown;
    // Stored before the early return, so GetAnalogControl follows the stick between crossings.
    // Values of 0.3, 0.7 and 0.9 call OnControl once, with 0.7, and leave 0.9 here.
    control.mValue = value;
    control.mDown = down;
    // Reported only when the threshold is crossed, with the value of that moment.
    if (!changed) return false;
    // As with digital controls, a crossing under capture is reported as up with 0, whichever way
    // the threshold was crossed.
    if (DeveloperUiWantsInput()) {
        control.mDown = false;
        control.mValue = 0.0f;
    }
    CallControl(control);
    return true;
}

// --- Device events ---

void GloamreachInputHandler::QueueEvent(void* handler, const InputEvent* event) {
    // The pointer is the one handed to SetEventCallback in the constructor.
    auto* self = static_cast<GloamreachInputHandler*>(handler);
    CriticalSectionLock lock(self->mQueueLock);
    // The event is copied, so the caller's object need not outlive this call. This is all the
    // posting thread does under the lock.
    self->mQueue.push_back(*event);
}

void GloamreachInputHandler::ProcessEvents() {
    // The scripts run without the lock: a device posting meanwhile, or a script that waits on
    // the window thread, must not wait for them.
    {
        CriticalSectionLock lock(mQueueLock);
        // The swap takes the whole batch at once and gives the devices the emptied vector with its
        // storage, so the two buffers take turns. Events posted after this wait for the next
        // update.
        mHandling.swap(mQueue);
    }
    for (const InputEvent& event : mHandling) HandleEvent(event);
    // Keeps the storage but must empty the vector: events left here would return to mQueue with
    // the next swap and be handled twice.
    mHandling.clear();
}

void GloamreachInputHandler::HandleEvent(const InputEvent& event) {
    const float x = static_cast<float>(event.mX);
    const float y = WindowHeight() - static_cast<float>(event.mY);
    const int32_t code = event.mCode;
    switch (event.mType) {
        case Input::KeyDown:
        case Input::KeyRepeat:
        case Input::KeyUp: {
            // mKeyDown has kLastKey + 1 entries, so this bound has to come before the code is used
            // as an index.
            if (code < 0 || code > kLastKey) return;
            // A repeat counts as down, so a held key calls OnInputKey with true again for each
            // repeat event.
            const bool down = event.mType != Input::KeyUp;
            // Typed into a developer window, the key is the window's; a release still ends a
            // press the game saw.
            if (DeveloperUiWantsKeyboard() && (down || !mKeyDown[code])) return;
            // Set before the calls below, so a script that asks IsKeyDown from within OnInputKey
            // gets the new state.
            mKeyDown[code] = down;
            CallKey(code, down);
            Dispatch(kEventKey, code, down, 0.0f, 0.0f);
            return;
        }
        case Input::MouseButtonDown:
        case Input::MouseWheel:
        case Input::MouseButtonUp: {
            if (!IsButton(code)) return;
            // A wheel turn is treated as a press of its button code, so it also shows up in
            // WasMouseButtonPressed.
            const bool down = event.mType != Input::MouseButtonUp;
            // A click or a wheel turn in a developer window is the window's; a release still
            // ends a press the game saw.
            if (DeveloperUiWantsMouse() && (down || !mButtonDown[code - Input::MB_First])) return;
            mButtonDown[code - Input::MB_First] = down;
            // Kept apart from mButtonDown: a press and release within one batch leave the button
            // up, yet this still records the press.
            if (down) mButtonPressed[code - Input::MB_First] = true;
            CallMouseButton(code, down, x, y);
            Dispatch(kEventMouseButton, code, down, x, y);
            return;
        }
        case Input::MouseMove:
            // The engine event carries the position kept by ProcessPointer, while the script call
            // gets the coordinates of the event itself. The engine is told first here, the reverse
            // of the key and button cases.
            Dispatch(kEventPointer, 0, false, mPosition.x, mPosition.y);
            CallMouseMove(x, y);
            return;
        default:
            return;  // pad button events
    }
}

// --- Queries ---

void GloamreachInputHandler::ResetState() {
    // Covers the pointer, button and key states; controls and frames are left to FlushInput. A key
    // still held reads as up until its next press or repeat event arrives.
    mPosition = Vector2();
    std::memset(mButtonDown, 0, sizeof mButtonDown);
    std::memset(mButtonPressed, 0, sizeof mButtonPressed);
    std::memset(mKeyDown, 0, sizeof mKeyDown);
}

float GloamreachInputHandler::GetAnalogControl(int32_t control) const {
    // The list is in processing order, so an id is not an index and has to be searched for. An id
    // without an entry, such as 37, reads as 0.
    for (const InputControl& entry : mControls)
        if (entry.mControlId == control) return entry.mValue;
    return 0.0f;
}

bool GloamreachInputHandler::GetDigitalControl(int32_t control) const {
    // For an analog control the answer is whether its side stood above 0.5, as last stored by
    // ProcessAnalogControl.
    for (const InputControl& entry : mControls)
        if (entry.mControlId == control) return entry.mDown;
    return false;
}

bool GloamreachInputHandler::IsKeyDown(int32_t key) const {
    if (key < 0 || key > kLastKey) return false;
    // Codes 400, 401 and 402 stand for groups: each is down when its own entry or either of two
    // others is, so 400 also answers for 307 and 308.
    switch (key) {
        case 400:
            return mKeyDown[400] || mKeyDown[308] || mKeyDown[307];
        case 401:
            return mKeyDown[401] || mKeyDown[306] || mKeyDown[305];
        case 402:
            return mKeyDown[402] || mKeyDown[304] || mKeyDown[303];
        default:
            return mKeyDown[key];
    }
}

bool GloamreachInputHandler::GetMouseButtonState(int32_t button) const {
    ORVU_ASSERT((Input::MB_First <= button) && (Input::MB_Last > button));
    // IsButton is tested again after the assert, so a button out of range reads as up instead of
    // indexing outside the array.
    return IsButton(button) && mButtonDown[button - Input::MB_First];
}

bool GloamreachInputHandler::WasMouseButtonPressed(int32_t button) const {
    ORVU_ASSERT((Input::MB_First <= button) && (Input::MB_Last > button));
    return IsButton(button) && mButtonPressed[button - Input::MB_First];
}

// --- Devices and saved controls ---

GloamreachInputHandler::SavedControls GloamreachInputHandler::SaveControls(uint32_t slot) const {
    SavedControls saved;
    InputDevice* device = mInput && slot < mInput->GetNumDevices() ? mInput->GetDevice(slot) : nullptr;
    // Slot 0 is saved as enabled even when it holds no device, in line with LoadControls, which
    // never disables it.
    saved.enabled = slot == 0 || (device && device->IsEnabled());
    if (!device) return saved;
    ByteSink sink(kSavedControlsCapacity);
    BinaryWriter writer(&sink);
    // Written ahead of the mapping so that LoadControls can refuse a record before the device
    // reads any of it.
    writer.WriteInt32(kSavedControlsTag);
    device->SaveMapping(writer);
    saved.nameHash = device->GetNameHash();
    // Encodes only up to the writer's position, not the sink's full capacity of 4096 bytes.
    saved.text = Base64Encode(sink.GetData(), writer.GetPosition());
    return saved;
}

int32_t GloamreachInputHandler::FindDeviceByNameHash(uint32_t nameHash) const {
    if (!mInput) return -1;
    for (uint32_t slot = 0; slot < mInput->GetNumDevices(); ++slot)
        if (InputDevice* device = mInput->GetDevice(slot); device && device->GetNameHash() == nameHash)
            return static_cast<int32_t>(slot);
    return -1;
}

void GloamreachInputHandler::LoadControls(uint32_t nameHash, const std::string& text, bool enable) {
    const int32_t slot = FindDeviceByNameHash(nameHash);
    if (slot < 0) return;
    const std::vector<uint8_t> bytes = Base64Decode(text);
    BinaryReader reader(static_cast<int32_t>(bytes.size()), bytes.data());
    int32_t tag = 0;
    reader.ReadInt32(tag);
    // Only the tag is checked here; the bytes after it are left to the device's LoadMapping.
    if (!reader.Failed() && tag == kSavedControlsTag)
        mInput->GetDevice(static_cast<uint32_t>(slot))->LoadMapping(reader);
    // Runs even when the record was refused, so the enabled state is applied without a new
    // mapping.
    EnableInputDevice(static_cast<uint32_t>(slot), enable || slot == 0);
}

void GloamreachInputHandler::EnableInputDevice(uint32_t slot, bool enabled) {
    const uint32_t index = slot;
    ORVU_ASSERT(Input::IInputManager::MaxDeviceId > index);
    InputDevice* device = mInput ? mInput->GetDevice(slot) : nullptr;
    if (!device) return;
    device->SetEnabled(enabled);
    // The manager is told only when a device is switched on, and after the device itself has been
    // enabled.
    if (enabled) mInput->OnDeviceEnabled(slot);
}

void GloamreachInputHandler::FlushInput() {
    // The frames are cleared along with the controls so that an input still held differs from the
    // previous frame at the next sample and is reported as down afresh. With the controls alone
    // cleared, equal frames would hide it until some other input changed.
    mFrame.Clear();
    mPreviousFrame.Clear();
    for (InputControl& control : mControls) {
        control.mDown = false;
        control.mValue = 0.0f;
    }
}
