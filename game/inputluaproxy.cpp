/*
 * Lets Lua scripts query and steer the game's input through functions of one shape: check the
 * arguments, act on the handler behind the proxy, push the answers and return how many were
 * pushed. A return of 0 gives the script nothing, which it sees as nil. Queries about one slot
 * look the device up through SlotDevice, which turns a missing input manager into an empty slot.
 * Slot 0 counts as an input device but not as a controller, so the controller searches leave it
 * out. The table at the end ties each function to its script name.
 */
#include "game/inputluaproxy.h"

#include <string>

#include "game/gloamreachinputhandler.h"
#include "inputlib/inputdevice.h"
#include "inputlib/inputmanager.h"
#include "platform/gamewindow.h"
#include "platform/store/storeutils.h"
#include "simlib/luaargs.h"
#include "systemlib/assert.h"

namespace {

using Handler = GloamreachInputHandler;

// The device of a slot argument; null for an empty slot or one out of range (reported).
InputDevice* SlotDevice(Handler& handler, uint32_t index) {
    ORVU_ASSERT(Input::IInputManager::MaxDeviceId > index);
    // Without an input manager the slot reads as empty, so the queries below answer with neutral
    // values instead of following a null pointer.
    Input::IInputManager* input = handler.GetInputManager();
    return input ? input->GetDevice(index) : nullptr;
}

// Accepts null, so the result of a device lookup can be passed straight in.
bool IsConnected(const InputDevice* device) { return device && !device->IsDisconnected(); }
// Being enabled is not enough: a device that is enabled but disconnected does not count as active.
bool IsActive(const InputDevice* device) { return IsConnected(device) && device->IsEnabled(); }

// The 0 returned without an input manager is what allows the loops over slots to use
// GetInputManager unchecked: their bodies then never run.
uint32_t DeviceCount(Handler& handler) {
    Input::IInputManager* input = handler.GetInputManager();
    return input ? input->GetNumDevices() : 0;
}

// Whether some slot from first up to the device count holds a device that passes the test.
template <class Test>
bool AnyDevice(Handler& handler, uint32_t first, Test&& test) {
    // Stops at the first device that passes. With first = 1 and a single device no slot is tried
    // and the answer is false. Empty slots reach the test as null, so the test must accept that.
    for (uint32_t slot = first; slot < DeviceCount(handler); ++slot)
        if (test(handler.GetInputManager()->GetDevice(slot))) return true;
    return false;
}

// A proxy is of no use without its handler, so the methods take a reference and do not test it
// again. The input manager and the window obtained from the handler can still be null and need
// their own checks.
Handler& Of(InputProxy& self) {
    ORVU_ASSERT(NULL != self.GetHandler());
    return *self.GetHandler();
}

// GetInputDeviceCount() -> number
int GetInputDeviceCount(InputProxy& self, lua_State* L) {
    lua_pushnumber(L, DeviceCount(Of(self)));
    return 1;
}

// GetInputDeviceName(slot) -> string
int GetInputDeviceName(InputProxy& self, lua_State* L) {
    const InputDevice* device = SlotDevice(Of(self), CheckUInt32(L, 1));
    // An empty slot gives an empty string instead of nil, so the script gets text in both cases.
    lua_pushstring(L, device ? device->GetName() : "");
    return 1;
}

// GetInputDeviceType(slot) -> number
int GetInputDeviceType(InputProxy& self, lua_State* L) {
    const InputDevice* device = SlotDevice(Of(self), CheckUInt32(L, 1));
    // Input::NoDevice marks an empty slot, so the script gets a number in both cases.
    lua_pushnumber(L, device ? device->GetDeviceType() : Input::NoDevice);
    return 1;
}

// GetLastActiveControllerIndex() -> number | nothing
int GetLastActiveControllerIndex(InputProxy& self, lua_State* L) {
    Handler& handler = Of(self);
    // Last means the highest slot number here, not the most recent use. The condition compares the
    // old value and then lowers it: with 3 devices slots 2 and 1 are tried, and with 1 or none the
    // body is not entered, although slot is unsigned.
    for (uint32_t slot = DeviceCount(handler); slot-- > 1;) {
        if (!IsActive(handler.GetInputManager()->GetDevice(slot))) continue;
        lua_pushnumber(L, slot);
        return 1;
    }
    return 0;
}

// IsAnyControllerActive() -> boolean
int IsAnyControllerActive(InputProxy& self, lua_State* L) {
    lua_pushboolean(L, AnyDevice(Of(self), 1, IsActive));
    return 1;
}

// IsAnyControllerConnected() -> boolean
int IsAnyControllerConnected(InputProxy& self, lua_State* L) {
    lua_pushboolean(L, AnyDevice(Of(self), 1, IsConnected));
    return 1;
}

// IsAnyInputDeviceConnected() -> boolean
int IsAnyInputDeviceConnected(InputProxy& self, lua_State* L) {
    // Starts at slot 0, unlike the two controller queries above.
    lua_pushboolean(L, AnyDevice(Of(self), 0, IsConnected));
    return 1;
}

// IsInputDeviceConnected(slot) -> boolean
int IsInputDeviceConnected(InputProxy& self, lua_State* L) {
    lua_pushboolean(L, IsConnected(SlotDevice(Of(self), CheckUInt32(L, 1))));
    return 1;
}

// IsInputDeviceEnabled(slot) -> boolean
int IsInputDeviceEnabled(InputProxy& self, lua_State* L) {
    const InputDevice* device = SlotDevice(Of(self), CheckUInt32(L, 1));
    // Asks for the enabled state alone; unlike IsActive, this makes no separate test of the
    // connection.
    lua_pushboolean(L, device && device->IsEnabled());
    return 1;
}

// EnableInputDevice(slot, enabled)
int EnableInputDevice(InputProxy& self, lua_State* L) {
    // Reading the slot in a statement of its own fixes the order of the checks, since C++ does not
    // fix the order in which the arguments of one call are evaluated. Both are checked before the
    // handler changes anything.
    const uint32_t slot = CheckUInt32(L, 1);
    Of(self).EnableInputDevice(slot, CheckBoolean(L, 2));
    return 0;
}

// StartMappingControls()
int StartMappingControls(InputProxy& self, lua_State*) {
    Of(self).GetControlMapper().Start();
    return 0;
}

// StopMappingControls()
int StopMappingControls(InputProxy& self, lua_State*) {
    Of(self).GetControlMapper().Stop();
    return 0;
}

// GetLocalizedControl(slot, control, defaultMapping, workingMapping) -> kind, count, code1-4[, extra] | nothing
int GetLocalizedControl(InputProxy& self, lua_State* L) {
    const uint32_t slot = CheckUInt32(L, 1);
    const int32_t control = CheckInt32(L, 2);
    const bool defaultMapping = CheckBoolean(L, 3);
    const bool workingMapping = CheckBoolean(L, 4);
    Handler::LocalizedControl answer;
    // The handler fills answer and reports success; on failure nothing has been pushed yet, so
    // returning 0 is enough.
    if (!Of(self).GetLocalizedControl(slot, control, defaultMapping, workingMapping, answer)) return 0;
    lua_pushnumber(L, answer.kind);
    lua_pushnumber(L, answer.count);
    // All the codes are pushed whatever the count says, which keeps the extra value in seventh
    // place. The 6 below is kind, count and four codes, so it has to change if the array ever
    // does.
    for (int32_t code : answer.codes) lua_pushnumber(L, code);
    if (!answer.hasExtra) return 6;
    lua_pushnumber(L, answer.extra);
    return 7;
}

// MapControl(slot, control): the answer comes through OnControlMapped.
int MapControl(InputProxy& self, lua_State* L) {
    const uint32_t slot = CheckUInt32(L, 1);
    Of(self).MapControl(slot, CheckInt32(L, 2));
    return 0;
}

// CancelMapping()
int CancelMapping(InputProxy& self, lua_State*) {
    ControlMapper& mapper = Of(self).GetControlMapper();
    // A script may cancel when the mapper is not initialized; the call then does nothing.
    if (mapper.IsInitialized()) mapper.CancelMapping();
    return 0;
}

// UnMapControl(slot, control) -> boolean
int UnMapControl(InputProxy& self, lua_State* L) {
    const uint32_t slot = CheckUInt32(L, 1);
    lua_pushboolean(L, Of(self).UnMapControl(slot, CheckInt32(L, 2)));
    return 1;
}

// HasMappingChanged(slot, control) -> boolean | nothing without an input manager
int HasMappingChanged(InputProxy& self, lua_State* L) {
    const uint32_t slot = CheckUInt32(L, 1);
    const int32_t control = CheckInt32(L, 2);
    Handler& handler = Of(self);
    // Returning nothing sets this case apart from a real false: the script sees nil here and a
    // boolean otherwise.
    if (!handler.GetInputManager()) return 0;
    lua_pushboolean(L, handler.HasMappingChanged(slot, control));
    return 1;
}

// LoadCurrentControlMapping()
int LoadCurrentControlMapping(InputProxy& self, lua_State*) {
    Of(self).GetControlMapper().LoadCurrent();
    return 0;
}

// LoadDefaultControlMapping()
int LoadDefaultControlMapping(InputProxy& self, lua_State*) {
    Of(self).GetControlMapper().LoadDefault();
    return 0;
}

// ApplyControlMapping()
int ApplyControlMapping(InputProxy& self, lua_State*) {
    Of(self).GetControlMapper().Apply();
    return 0;
}

// LoadControls(nameHash, text, enable)
int LoadControls(InputProxy& self, lua_State* L) {
    // The three arguments have the order of SaveControls' results, so a script can keep those
    // values and hand them back unchanged.
    const uint32_t hash = ToBits32(luaL_checknumber(L, 1));
    const std::string_view text = CheckText(L, 2);
    const bool enable = CheckBoolean(L, 3);
    // A string_view owns no memory, so the handler is given a string of its own.
    Of(self).LoadControls(hash, std::string(text), enable);
    return 0;
}

// SaveControls(slot) -> nameHash, text, enabled | nothing without an input manager
int SaveControls(InputProxy& self, lua_State* L) {
    const uint32_t slot = CheckUInt32(L, 1);
    // The slot has been checked by now, so a wrong argument is treated alike with and without an
    // input manager.
    if (!Of(self).GetInputManager()) return 0;
    const Handler::SavedControls saved = Of(self).SaveControls(slot);
    lua_pushnumber(L, saved.nameHash);
    PushText(L, saved.text);
    lua_pushboolean(L, saved.enabled);
    return 3;
}

// FlushInput()
int FlushInput(InputProxy& self, lua_State*) {
    Of(self).FlushInput();
    return 0;
}

// SetCursorVisible(visible)
int SetCursorVisible(InputProxy& self, lua_State* L) {
    const bool visible = CheckBoolean(L, 1);
    // The argument is checked even when there is no window to apply it to.
    if (GameWindow* window = Of(self).GetWindow()) window->SetCursorVisible(visible);
    return 0;
}

// GetOSCursorPos() -> x, y (y from the bottom) | nothing without the focus
int GetOSCursorPos(InputProxy& self, lua_State* L) {
    GameWindow* window = Of(self).GetWindow();
    // Scripts have to expect nil for both values, since losing the keyboard focus is enough to end
    // up here.
    if (!window || !window->HasKeyboardFocus()) return 0;
    int32_t x = 0;
    int32_t y = 0;
    window->GetOSCursorPos(x, y);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 2;
}

// SetOSCursorPos(x, y): y from the bottom; the input update runs at once, so "OnPosition" may
// run inside the call. Called from inside that update (a script function it runs), the cursor
// moves and the update waits for the next frame.
int SetOSCursorPos(InputProxy& self, lua_State* L) {
    const int32_t x = CheckInt32(L, 1);
    const int32_t y = CheckInt32(L, 2);
    Handler& handler = Of(self);
    GameWindow* window = handler.GetWindow();
    // Without the focus the cursor is in use elsewhere, so it is neither moved nor is an update
    // run.
    if (!window || !window->HasKeyboardFocus()) return 0;
    window->SetOSCursorPos(x, y);
    // Without this test an "OnPosition" function that sets the cursor would enter Update again
    // from inside Update.
    if (!handler.IsUpdating()) handler.Update();
    return 0;
}

// AddVibration(id, duration, magnitude, persistent)
int AddVibration(InputProxy& self, lua_State* L) {
    // The first three arguments are read in order into locals and the fourth inside the call, so
    // all four are checked before the handler starts.
    const uint32_t id = CheckUInt32(L, 1);
    const double duration = luaL_checknumber(L, 2);
    const double magnitude = luaL_checknumber(L, 3);
    Of(self).AddVibration(id, duration, magnitude, CheckBoolean(L, 4));
    return 0;
}

// Null on the dedicated server, which has no input manager: the call then does nothing.
Input::IInputManager* CheckedInput(InputProxy& self) { return Of(self).GetInputManager(); }

// RemoveVibration(id)
int RemoveVibration(InputProxy& self, lua_State* L) {
    const uint32_t id = CheckUInt32(L, 1);
    // The manager is fetched once and tested in the same condition, so the pointer used is the one
    // that was checked.
    if (Input::IInputManager* input = CheckedInput(self)) input->RemoveVibrationAll(id);
    return 0;
}

// StopVibration()
int StopVibration(InputProxy& self, lua_State*) {
    if (Input::IInputManager* input = CheckedInput(self)) input->StopVibrationAll();
    return 0;
}

// EnableVibration(enabled)
int EnableVibration(InputProxy& self, lua_State* L) {
    const bool enabled = CheckBoolean(L, 1);
    if (Input::IInputManager* input = CheckedInput(self)) input->EnableVibrationAll(enabled);
    return 0;
}

// OpenVirtualKeyboard(x, y, width, height, multiLine?) -> boolean
int OpenVirtualKeyboard(InputProxy& self, lua_State* L) {
    const int32_t x = CheckInt32(L, 1);
    const int32_t y = CheckInt32(L, 2);
    const int32_t width = CheckInt32(L, 3);
    const int32_t height = CheckInt32(L, 4);
    // The absence test comes first, so leaving the argument out or passing nil means a single line
    // and never reaches CheckBoolean. Other values have to pass that check.
    const bool multiLine = !lua_isnoneornil(L, 5) && CheckBoolean(L, 5);
    const StoreKeyboardMode mode = multiLine ? StoreKeyboardMode::kMultipleLines : StoreKeyboardMode::kSingleLine;
    lua_pushboolean(L, StoreShowFloatingKeyboard(mode, x, y, width, height));
    return 1;
}

// CloseVirtualKeyboard()
int CloseVirtualKeyboard(InputProxy&, lua_State*) {
    // Neither the proxy nor the Lua stack is used: the keyboard belongs to the store layer, so
    // this works without touching the handler.
    StoreDismissFloatingKeyboard();
    return 0;
}

// The table has static storage, so the span handed out by Methods stays valid for the whole run of
// the program. A new method needs its function above, a row here and a new count below.
constexpr LuaBinderMethod<InputProxy> kMethods[] = {
    {"GetInputDeviceCount", &GetInputDeviceCount},
    {"GetInputDeviceName", &GetInputDeviceName},
    {"GetInputDeviceType", &GetInputDeviceType},
    {"GetLastActiveControllerIndex", &GetLastActiveControllerIndex},
    {"IsAnyControllerActive", &IsAnyControllerActive},
    {"IsAnyControllerConnected", &IsAnyControllerConnected},
    {"IsAnyInputDeviceConnected", &IsAnyInputDeviceConnected},
    {"IsInputDeviceConnected", &IsInputDeviceConnected},
    {"IsInputDeviceEnabled", &IsInputDeviceEnabled},
    {"EnableInputDevice", &EnableInputDevice},
    {"StartMappingControls", &StartMappingControls},
    {"StopMappingControls", &StopMappingControls},
    {"GetLocalizedControl", &GetLocalizedControl},
    {"MapControl", &MapControl},
    {"CancelMapping", &CancelMapping},
    {"UnMapControl", &UnMapControl},
    {"HasMappingChanged", &HasMappingChanged},
    {"LoadCurrentControlMapping", &LoadCurrentControlMapping},
    {"LoadDefaultControlMapping", &LoadDefaultControlMapping},
    {"ApplyControlMapping", &ApplyControlMapping},
    {"LoadControls", &LoadControls},
    {"SaveControls", &SaveControls},
    {"FlushInput", &FlushInput},
    {"SetCursorVisible", &SetCursorVisible},
    {"GetOSCursorPos", &GetOSCursorPos},
    {"SetOSCursorPos", &SetOSCursorPos},
    {"AddVibration", &AddVibration},
    {"RemoveVibration", &RemoveVibration},
    {"StopVibration", &StopVibration},
    {"EnableVibration", &EnableVibration},
    {"OpenVirtualKeyboard", &OpenVirtualKeyboard},
    {"CloseVirtualKeyboard", &CloseVirtualKeyboard},
};
// Stops the build when a row is lost or added without the count being changed along with it.
static_assert(std::size(kMethods) == 32);

}  // namespace

std::span<const LuaBinderMethod<InputProxy>> InputProxy::Methods() { return kMethods; }
