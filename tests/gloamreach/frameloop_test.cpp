// The frame loop and the render-thread command protocol, driven with a game that records what
// runs where. Each test runs threaded (the two worker threads) and, where it says so, inline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "gloamreach/frameloop.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/windowmanager.h"
#include "simlib/processsettings.h"
#include "simlib/simulationlock.h"
#include "support/test_support.h"
#include "systemlib/orvusemaphore.h"
#include "systemlib/thread.h"

namespace {

// Limit for waits on things that should happen. Such a wait ends as soon as the event arrives, so
// the full ten seconds pass only when something is wrong.
constexpr auto kBound = std::chrono::seconds(10);

// Events with the thread that made them.
class Recorder {
public:
    struct Event {
        std::string what;
        uint32_t thread;
    };
    // Stores the calling thread's id with the text, so it has to be called on the thread whose
    // work is being checked. The notification wakes any WaitFor.
    void Record(const std::string& what) {
        std::lock_guard<std::mutex> guard(mLock);
        mEvents.push_back({what, Thread::GetCurrentId()});
        mChanged.notify_all();
    }
    // Returns a copy, so callers can go through the events without the lock while other threads
    // keep recording.
    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mEvents;
    }
    // The texts of the events whose text starts with the prefix, in order.
    std::vector<std::string> Texts(const std::string& prefix = "") const {
        std::vector<std::string> texts;
        // rfind with position 0 matches at the start of the text and nowhere else: "update" finds
        // "update 2" but not "post-update 2". An empty prefix matches everything.
        for (const Event& e : Events())
            if (e.what.rfind(prefix, 0) == 0) texts.push_back(e.what);
        return texts;
    }
    // Gives the index of the first match, or the number of events when there is none. A missing
    // event therefore compares as later than the others, so an order check on its own does not
    // prove that the later event happened.
    size_t IndexOf(const std::string& what) const {
        std::vector<Event> events = Events();
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].what == what) return i;
        return events.size();
    }
    // Waits, bounded, until the event is there.
    bool WaitFor(const std::string& what, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mLock);
        // The condition is tested before sleeping, so an event recorded earlier counts at once. On
        // timeout the result is false.
        return mChanged.wait_for(lock, bound, [&] {
            for (const Event& e : mEvents)
                if (e.what == what) return true;
            return false;
        });
    }

private:
    mutable std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Event> mEvents;
};

// Stands in for the real window. Swaps and start-up go to the recorder, while mode changes and
// peeks are kept in its own fields under its own lock, since the render thread writes them and the
// test reads them.
class RecordingWindow : public WindowManager {
public:
    explicit RecordingWindow(Recorder& recorder) : mRecorder(recorder) {}
    bool Initialize() override {
        mRecorder.Record("window initialize");
        return true;
    }
    bool SetDisplayMode(uint32_t display, uint32_t mode, bool fullscreen) override {
        std::lock_guard<std::mutex> guard(mLock);
        modes.emplace_back(display, mode);
        return true;
    }
    void Swap() override { mRecorder.Record("swap"); }
    bool PeekMessage(WindowMessage& message) override {
        std::lock_guard<std::mutex> guard(mLock);
        // Counted before the empty check, so a pump that finds no message still adds one peek.
        ++peeks;
        if (messages.empty()) return false;
        message = messages.front();
        messages.pop_front();
        return true;
    }
    bool IsActive() const override { return active; }

    std::mutex mLock;
    std::vector<std::pair<uint32_t, uint32_t>> modes;
    std::deque<WindowMessage> messages;
    int peeks = 0;
    bool active = true;

private:
    Recorder& mRecorder;
};

// A game whose update and frame steps only record. Its update behaves as the simulation's does
// with the threaded renderer: its first post-update waits for the frame semaphore.
class FakeGame : public cGame {
public:
    FakeGame() : window(recorder) {
        SetWindowManager(&window);
        SetRenderer(&renderer);
    }
    // Both pointers are cleared here because window and renderer are destroyed before the base
    // class destructor runs.
    ~FakeGame() override {
        SetWindowManager(nullptr);
        SetRenderer(nullptr);
    }

    int32_t Update(float dt) override {
        // Atomic because the first update runs on the main thread and later ones on the update
        // thread.
        const int n = ++mUpdates;
        recorder.Record("update " + std::to_string(n));
        // Runs after "update n" is recorded, so another thread can wait for that event while the
        // hook holds the update back.
        if (onUpdate) onUpdate(n);
        // A restart request ends the update before the simulation steps.
        if (n == restartAtUpdate) return 1;
        // Sits between the two events, so "post-update n" cannot appear before the semaphore has
        // been signalled. An update that asks for a restart has already returned and takes no
        // count.
        if (waitInPostUpdate && IsThreadedRendererEnabled()) GetFrameSemaphore().Wait();
        recorder.Record("post-update " + std::to_string(n));
        return 0;
    }
    bool StartPlaying() override {
        recorder.Record("start playing");
        return true;
    }
    bool ShutdownRenderer() override {
        recorder.Record("shutdown renderer");
        // Releasing the buffers posts a render command of its own, so this also exercises posting
        // from inside a handler.
        ReleaseRenderBuffers();
        return true;
    }
    bool RequestShutdown() override {
        recorder.Record("request shutdown");
        return true;
    }
    void OnTextInput(const char* text) override { recorder.Record(std::string("text ") + text); }
    bool DoGameSpecificInitialize() override {
        recorder.Record("game-specific initialize");
        return true;
    }
    // Counts the frames. The draw that follows reports the same number, and as both run on the
    // render side a plain int is enough.
    void ActualCacheRender(RenderFrameData*, float) override { recorder.Record("cache " + std::to_string(++mFrames)); }
    void DrawCacheRender(RenderFrameData*) override {
        // The hook comes before the event, so a hook that blocks also holds back "draw n".
        if (onDraw) onDraw(mFrames);
        recorder.Record("draw " + std::to_string(mFrames));
    }
    bool CreateRenderBuffers() override {
        recorder.Record("targets");
        return true;
    }

    // Must stay declared before window, which keeps a reference to it: members are built in this
    // order and destroyed in reverse.
    Recorder recorder;
    RecordingWindow window;
    GameRenderer renderer;
    std::function<void(int)> onUpdate;
    std::function<void(int)> onDraw;
    bool waitInPostUpdate = true;
    // Updates are numbered from 1, so -1 never matches and no restart is asked for.
    int restartAtUpdate = -1;

private:
    std::atomic<int> mUpdates{0};
    int mFrames = 0;
};

class FrameLoopTest : public ::testing::Test {
protected:
    // Either starts the worker threads or makes render commands run at once on the thread that
    // posts them. mThreaded tells TearDown whether there are threads to stop.
    void Start(bool threaded) {
        mThreaded = threaded;
        SetThreadedRendererEnabled(threaded);
        if (threaded) {
            StartRenderThreads();
        } else {
            SetRenderCommandsInline(true);
        }
    }
    // Stops the threads before the modes they run under are reset. One test also calls this by
    // hand between its two runs, so it has to leave a state from which Start works again.
    void TearDown() override {
        if (mThreaded) StopRenderThreads();
        SetRenderCommandsInline(false);
        SetThreadedRendererEnabled(false);
        // No test leaves counts for the next.
        while (GetFrameSemaphore().WaitFor(0)) {}
    }
    // One frame as the application runs it, without the platform.
    static int Frame(FrameLoop& loop, FakeGame& game) {
        const bool quit = loop.PumpMessages(&game);
        const int result = loop.UpdateGame(&game, 1.0f / 60.0f);
        // The quit is noted while pumping but answered after UpdateGame, which has by then
        // collected the update the previous frame started.
        if (quit) game.RequestShutdown();
        // A result of 2 means that this frame is not rendered.
        if (result != 2) loop.Render(&game, 1.0f / 60.0f, FrameLoop::ShouldSkipRender(&game));
        return result;
    }

    bool mThreaded = false;
    testsupport::LogCapture log;
};

// Start-up, three frames, a restart, two more frames and the end.
std::vector<Recorder::Event> RunSequence(FakeGame& game, bool threaded) {
    FrameLoop loop(threaded);
    // Update 3 returns 1 and so never records "post-update 3". The loop answers by shutting the
    // renderer down and starting play again; UpdateGame still returns 0 and frame 3 is drawn.
    game.restartAtUpdate = 3;
    EXPECT_TRUE(game.InitializeOnMainThread(0));
    EXPECT_TRUE(game.InitializeOffMainThread());
    EXPECT_TRUE(game.StartPlaying());
    for (int i = 0; i < 5; ++i) {
        const int result = loop.UpdateGame(&game, 1.0f / 60.0f);
        EXPECT_EQ(result, 0);
        loop.Render(&game, 1.0f / 60.0f, false);
    }
    // Threaded, the fifth Render has started update 6, and its events must be in the recorder
    // before the copy is taken.
    loop.FinishPendingUpdate();
    return game.recorder.Events();
}

TEST_F(FrameLoopTest, OneSequenceRunsTheSameThreadedAndInline) {
    const uint32_t mainThread = Thread::GetCurrentId();
    Start(false);
    FakeGame inlineGame;
    std::vector<Recorder::Event> inlineEvents = RunSequence(inlineGame, false);
    // Resets the inline mode by hand so that the same test can start again with threads. The
    // fixture's own TearDown then ends the second run.
    TearDown();
    Start(true);
    FakeGame threadedGame;
    std::vector<Recorder::Event> threadedEvents = RunSequence(threadedGame, true);

    // Render-side and update-side events each keep their order; threaded, the two sides overlap.
    auto side = [](const std::vector<Recorder::Event>& events, bool updateSide) {
        std::vector<std::string> texts;
        for (const auto& e : events)
            if ((e.what.rfind("update", 0) == 0 || e.what.rfind("post-update", 0) == 0) == updateSide)
                texts.push_back(e.what);
        return texts;
    };
    EXPECT_EQ(side(inlineEvents, false), side(threadedEvents, false));
    // Threaded, the last frame has started one more update, which the end collects.
    std::vector<std::string> inlineUpdates = side(inlineEvents, true);
    // UpdateGame runs update 1 itself, and each of the five Render calls starts the next one,
    // which gives 2 to 6. Inline, each UpdateGame runs one update and the count stops at 5.
    inlineUpdates.insert(inlineUpdates.end(), {"update 6", "post-update 6"});
    EXPECT_EQ(inlineUpdates, side(threadedEvents, true));
    EXPECT_EQ(side(inlineEvents, false), (std::vector<std::string>{"window initialize",
                                                                   "targets",
                                                                   "game-specific initialize",
                                                                   "start playing",
                                                                   "cache 1",
                                                                   "draw 1",
                                                                   "swap",
                                                                   "cache 2",
                                                                   "draw 2",
                                                                   "swap",
                                                                   "shutdown renderer",
                                                                   "start playing",
                                                                   "cache 3",
                                                                   "draw 3",
                                                                   "swap",
                                                                   "cache 4",
                                                                   "draw 4",
                                                                   "swap",
                                                                   "cache 5",
                                                                   "draw 5",
                                                                   "swap"}));

    for (const auto& e : inlineEvents) EXPECT_EQ(e.thread, mainThread) << e.what;
    // The ids are read while both threads are still running, before TearDown stops them.
    const uint32_t renderThread = GetRenderThread().GetThreadId();
    const uint32_t updateThread = GetSimUpdateThread().GetThreadId();
    for (const auto& e : threadedEvents) {
        if (e.what == "start playing") continue;  // the game's own step on the main thread
        const bool updateSide = e.what.rfind("update", 0) == 0 || e.what.rfind("post-update", 0) == 0;
        // Looking at the last character is enough while the numbers stay below 11: "update 11"
        // would pass for the first update.
        if (updateSide && e.what.back() == '1') {
            // The first update runs on the main thread.
            EXPECT_EQ(e.thread, mainThread) << e.what;
        } else {
            EXPECT_EQ(e.thread, updateSide ? updateThread : renderThread) << e.what;
        }
    }
}

TEST_F(FrameLoopTest, TheNextUpdateRunsWhileTheFrameDraws) {
    Start(true);
    FakeGame game;
    FrameLoop loop(true);
    bool overlapped = false;
    game.onDraw = [&](int frame) {
        // Holds frame 1 on the render thread until update 2 has begun. A loop that started the
        // update after the drawing would run into the time limit and leave the flag false.
        if (frame == 1) overlapped = game.recorder.WaitFor("update 2", kBound);
    };
    Frame(loop, game);
    Frame(loop, game);
    loop.FinishPendingUpdate();
    EXPECT_TRUE(overlapped);
}

TEST_F(FrameLoopTest, TheFirstPostUpdateWaitsUntilTheFrameIsDrawnAndUnlocked) {
    Start(true);
    FakeGame game;
    FrameLoop loop(true);
    // Starts as true, so the test fails if the hook never runs or its assertion leaves early,
    // since a failed ASSERT returns from the lambda alone.
    bool postUpdateBeforeDraw = true;
    game.onDraw = [&](int frame) {
        if (frame != 1) return;
        // Update 2 has started and reached its wait; it must not get past it while frame 1 draws.
        ASSERT_TRUE(game.recorder.WaitFor("update 2", kBound));
        // This wait is meant to time out, so it is short: a passing run spends the full 100 ms
        // here. The long limit above is for an event that must come.
        postUpdateBeforeDraw = game.recorder.WaitFor("post-update 2", std::chrono::milliseconds(100));
    };
    Frame(loop, game);
    Frame(loop, game);
    loop.FinishPendingUpdate();
    EXPECT_FALSE(postUpdateBeforeDraw);
    EXPECT_LT(game.recorder.IndexOf("draw 1"), game.recorder.IndexOf("post-update 2"));
}

TEST_F(FrameLoopTest, ConcurrentPostersEachGetTheirOwnCommand) {
    Start(true);
    FakeGame game;
    constexpr uint32_t kPosts = 200;
    std::thread other([&] {
        for (uint32_t i = 0; i < kPosts; ++i) {
            // A new block on the stack for each post, which needs PostRenderCommand to return only
            // after the command has been handled.
            RenderThreadArgs args;
            args.command = kRenderCommandDisplayMode;
            args.windowManager = &game.window;
            // The same counter in both fields lets the check at the end prove that no command was
            // lost, doubled or reordered: entry i must be the pair (i, i).
            args.display = i;
            args.mode = i;
            PostRenderCommand(args);
            EXPECT_EQ(args.command, kRenderCommandDisplayMode);
        }
    });
    for (uint32_t i = 0; i < kPosts; ++i) {
        RenderThreadArgs args;
        args.command = kRenderCommandMessagePump;
        args.game = &game;
        PostRenderCommand(args);
        // If the two posters shared one block, this one could come back holding the display-mode
        // command of the other thread.
        EXPECT_EQ(args.command, kRenderCommandMessagePump);
    }
    other.join();
    std::lock_guard<std::mutex> guard(game.window.mLock);
    ASSERT_EQ(game.window.modes.size(), kPosts);
    for (uint32_t i = 0; i < kPosts; ++i) EXPECT_EQ(game.window.modes[i], std::make_pair(i, i));
    // The queue is empty throughout, so each of the 200 pumps peeks once and stops.
    EXPECT_EQ(game.window.peeks, static_cast<int>(kPosts));
}

TEST_F(FrameLoopTest, ACommandPostedInsideAHandlerRunsAtOnceWithItsOwnBlock) {
    Start(true);
    FakeGame game;
    RenderThreadArgs args;
    args.command = kRenderCommandRendererShutdown;
    args.game = &game;
    args.renderer = &game.renderer;
    args.runInline = true;    // no frame was drawn, so nothing to wait for
    PostRenderCommand(args);  // its ShutdownRenderer posts command 9 from the RenderThread
    EXPECT_EQ(args.command, kRenderCommandRendererShutdown);
    std::vector<Recorder::Event> events = game.recorder.Events();
    ASSERT_EQ(game.recorder.Texts("shutdown renderer").size(), 1u);
    // The inner command is posted while the render thread is busy with the outer one. Had it been
    // queued and waited for, the thread would wait for itself and the post above would not return.
    EXPECT_EQ(events[game.recorder.IndexOf("shutdown renderer")].thread, GetRenderThread().GetThreadId());
}

TEST_F(FrameLoopTest, FramesGoOnWhenTheFrameSemaphoreIsFull) {
    Start(true);
    FakeGame game;
    game.waitInPostUpdate = false;  // updates that leave every signal behind
    // Fills the semaphore to its limit, so the signal each frame gives must fail. This comes
    // before the assertion counter is created, so only the failures caused by the frames are
    // counted.
    for (int i = 0; i < OrvuSemaphore::kMaxCount; ++i) GetFrameSemaphore().Signal();
    testsupport::AssertCounter asserts;
    FrameLoop loop(true);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Frame(loop, game), 0);
    loop.FinishPendingUpdate();
    EXPECT_EQ(game.recorder.Texts("draw").size(), 3u);
    // Four from three frames: update 1 by the first UpdateGame, and one more started by each
    // Render.
    EXPECT_EQ(game.recorder.Texts("post-update").size(), 4u);
    // At least one failed signal for each of the three frames, and none of them stopped the loop.
    EXPECT_GE(asserts.Count(), 3u);
    EXPECT_TRUE(log.Contains("::ReleaseSemaphore GetLastError"));
}

TEST_F(FrameLoopTest, ShutdownWaitsForTheUpdateTheLastFrameStarted) {
    Start(true);
    FakeGame game;
    FrameLoop loop(true);
    std::atomic<bool> finishing{false};
    // Keeps update 2, which the first frame's Render starts, running until the main thread sets
    // the flag. The deadline keeps a broken loop from hanging the test.
    game.onUpdate = [&](int n) {
        if (n != 2) return;
        // Runs on until the main thread is about to wait for it.
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (!finishing.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        game.recorder.Record("update 2 finished");
    };
    Frame(loop, game);
    ASSERT_TRUE(loop.IsUpdatePending());
    // Set before FinishPendingUpdate because that call blocks. In the opposite order the update
    // would spin until its deadline.
    finishing.store(true);
    loop.FinishPendingUpdate();
    // An index below the number of events means that the event was recorded, so the call did not
    // return while the update was still running.
    EXPECT_EQ(game.recorder.IndexOf("update 2 finished") < game.recorder.Events().size(), true);
    EXPECT_FALSE(loop.IsUpdatePending());
}

TEST_F(FrameLoopTest, AWindowQuitIsAnsweredOnTheMainThreadAfterTheUpdate) {
    Start(true);
    FakeGame game;
    FrameLoop loop(true);
    Frame(loop, game);
    // Queued between two frames, so the pump of the second frame is the one that finds it.
    game.window.messages.push_back(WindowMessage::Of(WindowMessage::Quit));
    Frame(loop, game);
    loop.FinishPendingUpdate();
    std::vector<Recorder::Event> events = game.recorder.Events();
    const size_t request = game.recorder.IndexOf("request shutdown");
    ASSERT_LT(request, events.size());
    EXPECT_EQ(events[request].thread, Thread::GetCurrentId());
    // Update 2 was started by the first frame and is collected inside the second, before the quit
    // is answered.
    EXPECT_LT(game.recorder.IndexOf("post-update 2"), request);
}

// The scripts' full-screen switch and a resize, both raised on the update thread: the window's
// mode and the game's targets are made on the render thread, and the switch returns once done.
TEST_F(FrameLoopTest, AModeSwitchAndTheTargetsOfAResizeAreTheRenderThreads) {
    Start(true);
    FakeGame game;
    // Listens for the apply-mode event and records which mode was asked for, along with the thread
    // that delivered it.
    class ModeLog : public cEventListener {
    public:
        explicit ModeLog(Recorder& recorder) : mRecorder(recorder) {}
        bool HandleEvent(const cEvent& event) override {
            mRecorder.Record(event.mDown ? "full screen" : "windowed");
            return true;
        }

    private:
        Recorder& mRecorder;
    } modes(game.recorder);
    game.GetSecondEventDispatcher()->AddListener(&modes, kWindowEventApplyMode);
    // A thread that is neither the main nor the render thread plays the update thread. Work
    // recorded under the render thread's id must therefore have been handed over.
    std::thread update([&] {
        game.RequestWindowMode(true);
        game.recorder.Record("switch returned");
        game.GetSecondEventDispatcher()->Dispatch(MakeWindowEvent(kWindowEventResized, 800, 450));
    });
    update.join();
    const std::vector<Recorder::Event> events = game.recorder.Events();
    ASSERT_EQ(game.recorder.Texts("full screen").size(), 1u);
    ASSERT_EQ(game.recorder.Texts("targets").size(), 1u);
    // RequestWindowMode has to block until the render thread has applied the mode. If it merely
    // posted the request, "switch returned" could come first.
    EXPECT_LT(game.recorder.IndexOf("full screen"), game.recorder.IndexOf("switch returned"));
    for (const char* what : {"full screen", "targets"})
        EXPECT_EQ(events[game.recorder.IndexOf(what)].thread, GetRenderThread().GetThreadId()) << what;
}

TEST_F(FrameLoopTest, TypedTextBecomesTextInputOnlyWhileTheWindowIsActive) {
    // Inline, so messages are handled on the calling thread and no wait is needed before reading
    // the events.
    Start(false);
    for (bool active : {true, false}) {
        FakeGame game;
        game.window.active = active;
        WindowMessage text = WindowMessage::Of(WindowMessage::Text);
        // UTF-8 for a three-letter word in five bytes, which must arrive unchanged. The plain t is
        // not a hex digit, so it ends the escape before it.
        std::strcpy(text.text, "\xC3\xA9t\xC3\xA9");
        game.window.messages.push_back(text);
        // A second message of another kind: the pump has to get past it, and it must add no text.
        game.window.messages.push_back(WindowMessage::Of(WindowMessage::Window));
        FrameLoop loop(false);
        // The result reports a quit message, and none was queued.
        EXPECT_FALSE(loop.PumpMessages(&game));
        std::vector<std::string> texts = game.recorder.Texts("text ");
        if (active) {
            EXPECT_EQ(texts, std::vector<std::string>{"text \xC3\xA9t\xC3\xA9"});
        } else {
            EXPECT_TRUE(texts.empty());
        }
    }
}

}  // namespace
