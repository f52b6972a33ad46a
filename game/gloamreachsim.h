#pragma once
// The game's simulation: the simulation core with what is particular to this game. Its
// constructor files the pools of the game's 42 component types and their update passes; each new
// script state gets the game's script classes and globals; each reset installs a fresh game
// camera and debug camera and binds the input handler to the new script state; its post-update
// step updates the input handler and refreshes the world-space transforms when the game camera
// turned. The game's system and game services (the application's) are bound to each new script
// state and released when the simulation goes.
#include "game/gloamreachinputhandler.h"
#include "simlib/simulation.h"

class cGame;
class FreeCameraController;
class GloamreachGameService;
class GloamreachSystemService;

class GloamreachSim : public Simulation {
public:
    explicit GloamreachSim(cGame* game);
    ~GloamreachSim() override;

    // Both do nothing while no debug camera is installed (before the first reset).
    void SetDebugCameraTarget(const Vector3& target) override;
    // Degrees; the debug camera keeps radians.
    void SetDebugCameraRotation(float degrees) override;

    IInputListener* GetInputHandler() override { return &mInputHandler; }
    GloamreachInputHandler& GetGameInputHandler() { return mInputHandler; }
    // Owned by the simulation as its second camera controller; null before the first reset and
    // while a reset has not installed a new one.
    FreeCameraController* GetDebugCameraController() const;
    // Degrees: the game camera's heading at the last post-update.
    float GetLastCameraHeading() const { return mLastCameraHeading; }

protected:
    // The game's script classes and globals, at the end of every script set-up; the scripts'
    // print goes to the game's.
    void RegisterScriptBindings() override;
    bool ResetSubclass() override;
    void DoPostUpdate() override;

private:
    // The game's 42 component pools in the factory, then the update passes of their types
    // (gloamreachsim_components.cpp).
    void RegisterComponentPools();
    void RegisterUpdatePasses();
    // The component classes with their Entity "Add" methods, then the service globals and the
    // remaining classes (gloamreachsim_scriptclasses.cpp).
    void RegisterLuaClasses();
    // Every awake Transform refreshes its facing once the game camera's heading changed.
    void RefreshTransformsForCameraHeading();

    cGame& mGameObject;
    GloamreachInputHandler mInputHandler;
    // The game object's, not owned; null in a game without them (tests, tools).
    GloamreachSystemService* mSystemService;
    GloamreachGameService* mGameService;
    FreeCameraController* mDebugCameraController = nullptr;
    float mLastCameraHeading = 0.0f;
};
