#pragma once
// The game's input handler: once per game update it reads the input devices and calls the
// scripts' input functions. The game simulation embeds it, binds it to each new script state and
// calls Update from its post-update step. No input device exists yet, so it reads nothing and
// calls no script.
class cGame;
class Simulation;
struct lua_State;

class GloamreachInputHandler {
public:
    explicit GloamreachInputHandler(cGame& game) : mGame(game) {}
    GloamreachInputHandler(const GloamreachInputHandler&) = delete;
    GloamreachInputHandler& operator=(const GloamreachInputHandler&) = delete;

    // Keeps the simulation and its script state; both must exist.
    void SetSimulation(Simulation* sim);
    // Forgets the simulation and its script state; before the simulation destroys the handler.
    void ReleaseLuaRefs();
    void Update();

    Simulation* GetSimulation() const { return mSim; }

private:
    cGame& mGame;
    Simulation* mSim = nullptr;
    lua_State* mLua = nullptr;
};
