#pragma once
// WorldSim: one run of world generation. A new world is generated away from the simulation, on a
// thread of its own with a second Lua state (simlib/worldgenstate.h) that runs the recipe
// "scripts/worldgen_main.lua" to its end; the script's returned value becomes one text (the Lua
// source that rebuilds a returned table of chunks, a returned string or number, or an error
// chunk that yields the error message). The simulation polls the run once per frame and, once
// it has finished, hands the text to its completion on its own thread and destroys the run.
//
// States: created (state built, thread not started) -> running (Start) -> finished (the thread
// closed its state and cleared its running flag; the result is fixed) -> delivered (TakeResult,
// then destruction). The running flag is the only hand-over: the thread writes the result and
// closes its state before it clears the flag with release order, and IsFinished reads it with
// acquire order. Nothing cancels a run: destroying a running one waits for its script's end.
#include <cstdint>
#include <memory>
#include <string>

class Simulation;

class WorldSim {
public:
    static constexpr const char* kMainScript = "scripts/worldgen_main.lua";
    // Receives (object, result text, its length in bytes).
    using ResultFunction = void (*)(void* object, const char* text, uint32_t length);

    // Builds the run's whole Lua state now, on the calling thread, with the texts as the globals
    // GEN_PARAMETERS and GEN_MODDATA; the thread is not started. owner may be null (tools and
    // tests). script is the recipe to run, a data path.
    WorldSim(const char* parameters, const char* modData, Simulation* owner, void* callbackObject,
             ResultFunction callback, const char* script = kMainScript);
    // Waits without limit for a running script to end; the completion is not called.
    ~WorldSim();
    WorldSim(const WorldSim&) = delete;
    WorldSim& operator=(const WorldSim&) = delete;

    // Starts the thread; the run counts as running from this call on.
    void Start();
    // True once the thread's running flag is clear (also before Start).
    bool IsFinished() const;
    // Calls the completion with the result text. Only after IsFinished.
    void TakeResult();
    // What the run produced, for tools; only after IsFinished.
    bool IsResultSuccess() const;
    const std::string& GetResultText() const;

    class SimThread;

private:
    void* mCallbackObject;
    ResultFunction mCallback;
    std::unique_ptr<SimThread> mThread;
};

// The text of a failed run: "error = [[" message "]]return error", which run as Lua yields the
// message. The long brackets take the lowest level whose closing bracket occurs neither inside
// the message nor at its end, so any message survives ("[==[...]==]" where "]]" occurs).
std::string MakeWorldGenErrorChunk(const std::string& message);
