#pragma once
// The game's input handler: once per game update it samples the input manager, tells the
// scripts' global input functions what changed ("OnPosition", "OnControl", "OnInputKey",
// "OnMouseButton", "OnMouseMove") and sends the engine's input events, and it keeps the states
// the simulation's queries read. It saves and loads each device's controls as text. The game
// simulation embeds it and calls Update from its post-update step; without an input manager
// (the dedicated server) it samples nothing and everything stays up.
#include <cstdint>
#include <string>
#include <vector>

#include "game/controlmapper.h"
#include "game/inputcontrol.h"
#include "inputlib/inputevent.h"
#include "inputlib/inputframe.h"
#include "simlib/inputlistener.h"
#include "systemlib/criticalsection.h"

class cEventDispatcher;
class cGame;
class DeveloperUiCapture;
class GameWindow;
class Simulation;
struct InputDescription;
struct lua_State;

namespace Input {
class IInputManager;
}

class GloamreachInputHandler : public IInputListener {
public:
    // Control ids run from 0 below NumControls.
    static constexpr int32_t NumControls = 82;
    // The tag written before a device's mapping in its saved controls.
    static constexpr int32_t kSavedControlsTag = 10;
    static constexpr uint32_t kSavedControlsCapacity = 4096;

    using InputControl = ::InputControl;

    // How the scripts show one control's binding: a kind, a count, four codes and, for some
    // kinds, an extra number.
    struct LocalizedControl {
        int32_t kind = 9;
        int32_t count = 1;
        int32_t codes[4] = {1, 0, 0, 0};
        bool hasExtra = false;
        int32_t extra = 0;
    };

    struct SavedControls {
        uint32_t nameHash = 0;  // 0 when the slot has no device
        std::string text;       // Base64; empty when the slot has no device
        bool enabled = false;
    };

    // Reads the game's window height, input manager (may be null) and event dispatcher.
    explicit GloamreachInputHandler(cGame& game);
    ~GloamreachInputHandler() override;
    GloamreachInputHandler(const GloamreachInputHandler&) = delete;
    GloamreachInputHandler& operator=(const GloamreachInputHandler&) = delete;

    // Takes the scripts' input functions once: a later redefinition does not reach the handler.
    void SetSimulation(Simulation* sim);
    // Forgets the simulation and its functions; before the simulation destroys the handler.
    void ReleaseLuaRefs();
    // The developer UI whose capture flags keep input from the game; null for none.
    void SetDeveloperUi(const DeveloperUiCapture* ui) { mDeveloperUi = ui; }

    // IInputListener
    void ResetState() override;
    void Update() override;
    Vector2 GetPosition() const override { return mPosition; }
    float GetAnalogControl(int32_t control) const override;
    bool GetDigitalControl(int32_t control) const override;
    bool IsKeyDown(int32_t key) const override;
    bool GetMouseButtonState(int32_t button) const override;
    bool WasMouseButtonPressed(int32_t button) const override;

    // What the scripts reach through TheInputProxy.
    SavedControls SaveControls(uint32_t slot) const;
    // Loads into the first device of that name hash (a record with another tag, or damaged text,
    // leaves its mapping as it was), then enables or disables it; slot 0 is never disabled.
    void LoadControls(uint32_t nameHash, const std::string& text, bool enable);
    // -1 when no device has that name hash.
    int32_t FindDeviceByNameHash(uint32_t nameHash) const;
    void EnableInputDevice(uint32_t slot, bool enabled);
    // Forgets the frames and every control's state without telling the scripts.
    void FlushInput();

    // The control-remapping session (the mapper's, looked up by control id here).
    ControlMapper& GetControlMapper() { return mControlMapper; }
    void MapControl(uint32_t slot, int32_t controlId);
    bool UnMapControl(uint32_t slot, int32_t controlId);
    bool HasMappingChanged(uint32_t slot, int32_t controlId);
    // The control's binding in the device's default, current or working mapping, for display;
    // false when there is nothing to describe.
    bool GetLocalizedControl(uint32_t slot, int32_t controlId, bool defaultMapping, bool workingMapping,
                             LocalizedControl& out);
    static void DescribeControl(const InputDescription& input, LocalizedControl& out);

    // Vibration of every device.
    void AddVibration(uint32_t id, double duration, double magnitude, bool persistent);
    Input::IInputManager* GetInputManager() const { return mInput; }
    // The game's window (the cursor's); null when the game has none.
    GameWindow* GetWindow() const;
    // Whether Update is running (a script it calls may ask for another).
    bool IsUpdating() const { return mUpdating; }

    // The list entry of a control id; null for none.
    const InputControl* FindControl(int32_t controlId) const;

    const std::vector<InputControl>& GetControls() const { return mControls; }

private:
    static constexpr int32_t kNumKeyStates = kLastKey + 1;
    static constexpr int32_t kNumButtons = kMouseButtonEnd - kFirstMouseButton;

    // The manager's event callback, on the thread that posted the event.
    static void QueueEvent(void* handler, const InputEvent* event);
    void ProcessEvents();
    void HandleEvent(const InputEvent& event);
    void ProcessPointer();
    bool ProcessDigitalControl(InputControl& control);
    bool ProcessAnalogControl(InputControl& control);
    bool DeveloperUiWantsMouse() const;
    bool DeveloperUiWantsKeyboard() const;
    bool DeveloperUiWantsInput() const;
    float WindowHeight() const;

    // Pushes the script function of the reference; false (nothing pushed) without a simulation.
    bool PushScriptFunction(int reference) const;
    void CallScript(int arguments) const;
    void CallPosition(float x, float y) const;
    void CallControl(const InputControl& control) const;
    void CallKey(int32_t code, bool down) const;
    void CallMouseButton(int32_t button, bool down, float x, float y) const;
    void CallMouseMove(float x, float y) const;
    void CallControlMapped() const;
    // Step 3 of the update: the local player's client was active.
    void ResetLocalPlayerIdleTimer() const;
    void Dispatch(int32_t type, int32_t value, bool down, float x, float y) const;

    const cGame& mGame;
    Input::IInputManager* mInput;
    cEventDispatcher* mEvents;
    const DeveloperUiCapture* mDeveloperUi = nullptr;

    Simulation* mSim = nullptr;
    lua_State* mLua = nullptr;
    enum ScriptFunction {
        kOnPosition,
        kOnControl,
        kOnInputKey,
        kOnMouseButton,
        kOnMouseMove,
        kOnControlMapped,
        kNumScriptFunctions
    };
    int mScriptRefs[kNumScriptFunctions];

    std::vector<InputControl> mControls;
    InputFrame mFrame;
    InputFrame mPreviousFrame;
    Vector2 mPosition;
    bool mButtonDown[kNumButtons] = {};
    bool mButtonPressed[kNumButtons] = {};
    bool mKeyDown[kNumKeyStates] = {};

    // Events queued by the devices; handled in order on the update thread, outside the lock.
    CriticalSection mQueueLock;
    std::vector<InputEvent> mQueue;
    std::vector<InputEvent> mHandling;

    ControlMapper mControlMapper;
    bool mUpdating = false;
};
