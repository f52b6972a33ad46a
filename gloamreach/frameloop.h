#pragma once
// The game's part of one frame on the main thread: the window's messages, the game's update and
// the frame's drawing.
//
// Threaded, the update of frame n+1 runs on the SimUpdateThread while the RenderThread draws
// frame n: each frame collects the update the previous frame's drawing started. The first frame
// updates on the main thread, after one advance signal of the frame semaphore. Not threaded,
// everything runs here, in the same order.
class cGame;

class FrameLoop {
public:
    explicit FrameLoop(bool threaded) : mThreaded(threaded) {}

    bool IsThreaded() const { return mThreaded; }
    // Render command 5. True when the window system asked the program to end; the caller gives
    // the scripts their RequestShutdown once the update has been collected.
    bool PumpMessages(cGame* game);
    // The frame's update: 0 go on, 2 quit. A restart request restarts the game here; a restart
    // that fails makes it 2.
    int UpdateGame(cGame* game, float dt);
    // Whether the frame skips drawing because the simulation is being replaced (read after the update).
    static bool ShouldSkipRender(cGame* game);
    // Caches and draws the frame: render command 6 when threaded (which also starts the next
    // update), else the same steps here.
    void Render(cGame* game, float dt, bool skipRender);
    // Waits for the update the last frame started, if it has not been collected. The game must
    // not go while it runs.
    void FinishPendingUpdate();
    bool IsUpdatePending() const { return mUpdatePending; }

private:
    int RestartIfRequested(cGame* game, int result, bool inlineUpdate);

    bool mThreaded;
    bool mUpdatePending = false;
};
