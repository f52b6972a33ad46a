// Resource work of other threads: queued, run once at the start of the next render frame, and
// after a failure never run again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "renderlib/renderbuffercommand.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "support/object_device.h"
#include "support/test_support.h"

namespace {

// Commands built minus commands destroyed, atomic because they are created on producer threads.
// The fixture expects 0 at the end, which catches both leaks and double deletes.
std::atomic<int> gLiveCommands{0};

// Counts its runs in a slot of its own; fails when told to.
class CountedCommand : public RenderBufferCommand {
public:
    CountedCommand(std::atomic<int>* runs, bool fails = false) : mRuns(runs), mFails(fails) { ++gLiveCommands; }
    ~CountedCommand() override { --gLiveCommands; }
    bool Execute(Renderer&) override {
        // Counted before the result is returned, so a failing run shows up as well.
        ++*mRuns;
        return !mFails;
    }
    const char* GetName() const override { return "Counted"; }

private:
    // Owned by the test and touched only in Execute; deleting a command that never ran does not
    // need it.
    std::atomic<int>* mRuns;
    bool mFails;
};

class CommandQueueTest : public testing::Test {
protected:
    CommandQueueTest() {
        auto owned = std::make_unique<testsupport::ObjectDevice>();
        // Taken before ownership moves to the renderer, and valid only until the renderer is
        // reset.
        device = owned.get();
        renderer = std::make_unique<Renderer>(std::move(owned));
        renderer->CreateResourceManagers();
    }
    ~CommandQueueTest() override {
        // Must come before the count, because destroying the renderer deletes the commands still
        // queued.
        renderer.reset();
        EXPECT_EQ(gLiveCommands.load(), 0);
    }
    void Frame() {
        renderer->BeginFrame();
        renderer->EndFrame();
    }
    // Runs fn on a thread that is not the render thread.
    template <typename Fn>
    void Elsewhere(Fn fn) {
        // Joining at once means that everything fn pushed is queued before the test goes on.
        std::thread(fn).join();
    }

    testsupport::LogCapture log;
    testsupport::ObjectDevice* device = nullptr;
    std::unique_ptr<Renderer> renderer;
};

TEST_F(CommandQueueTest, AVertexBufferMadeElsewhereGetsItsObjectAtTheNextFrameStart) {
    const float vertices[6] = {0, 1, 2, 3, 4, 5};
    ResourceHandle onRenderThread = renderer->CreateVertexBuffer(BufferUsage::Static, 2, 12, vertices);
    // On the render thread there is no wait for a frame: the device object exists when the call
    // returns.
    EXPECT_NE(renderer->GetVertexBufferManager()->GetResource(onRenderThread)->GetDeviceId(), 0u);

    ResourceHandle made = INVALID_RESOURCE_HANDLE;
    Elsewhere([&] { made = renderer->CreateVertexBuffer(BufferUsage::Stream, 2, 12, vertices); });
    HWBuffer* buffer = renderer->GetVertexBufferManager()->GetResource(made);
    ASSERT_NE(buffer, nullptr);
    // The handle and the description are usable at once; only the device object waits for the next
    // BeginFrame.
    EXPECT_EQ(buffer->GetDeviceId(), 0u);
    EXPECT_EQ(buffer->NumElements(), 2u);
    EXPECT_EQ(buffer->Usage(), BufferUsage::Stream);
    EXPECT_TRUE(renderer->BeginFrame());
    EXPECT_NE(buffer->GetDeviceId(), 0u);
    renderer->EndFrame();
    // One upload made directly and one from the queue.
    EXPECT_EQ(device->uploads.load(), 2u);
}

TEST_F(CommandQueueTest, AFailedUploadStopsTheRunOnceAndTheRestRunsAtTheNextFrame) {
    std::atomic<int> before{0}, after{0};
    const float vertices[3] = {};
    Elsewhere([&] {
        // The order matters: one command ahead of the upload that will fail and one behind it.
        renderer->PushCommand(new CountedCommand(&before));
        renderer->CreateVertexBuffer(BufferUsage::Static, 1, 12, vertices);
        renderer->PushCommand(new CountedCommand(&after));
    });
    device->failUploads = true;
    EXPECT_FALSE(renderer->BeginFrame());
    renderer->EndFrame();
    EXPECT_EQ(log.Count("Error processing render buffer command CreateVB"), 1u);
    EXPECT_EQ(before.load(), 1);
    EXPECT_EQ(after.load(), 0);

    device->failUploads = false;
    std::atomic<int> later{0};
    Elsewhere([&] { renderer->PushCommand(new CountedCommand(&later)); });
    // The first frame clears the queue; the other two would reveal a command that runs again.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(renderer->BeginFrame());
        renderer->EndFrame();
    }
    EXPECT_EQ(before.load(), 1);  // nothing reruns
    EXPECT_EQ(after.load(), 1);   // the rest ran, in its place before what came later
    EXPECT_EQ(later.load(), 1);
    // The failed upload is dropped, not retried, even though the device would accept it now.
    EXPECT_EQ(device->uploads.load(), 0u);
    EXPECT_EQ(log.Count("Error processing"), 1u);
}

TEST_F(CommandQueueTest, RenderTargetAndRenderBufferCommandsNameThemselvesCreateIB) {
    // The failure message prints this name, so "CreateIB" in the log can mean either of these
    // commands.
    EXPECT_STREQ(CreateRenderTargetCommand(0, 0).GetName(), "CreateIB");
    EXPECT_STREQ(CreateRenderBufferCommand(0, 1, 2, 2).GetName(), "CreateIB");
    ResourceHandle target = INVALID_RESOURCE_HANDLE;
    Elsewhere([&] {
        target =
            renderer->CreateRenderTarget(INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE);
    });
    // The command waits in the write buffer until the frame start takes it.
    EXPECT_EQ(renderer->GetCommandQueue().GetWriteCount(), 1u);
    Frame();
    EXPECT_EQ(renderer->GetCommandQueue().GetWriteCount(), 0u);
    renderer->ReleaseRenderTarget(target);
}

TEST_F(CommandQueueTest, CommandsLeftAtShutdownAreDeletedUnrun) {
    std::atomic<int> runs{0};
    Elsewhere([&] { renderer->PushCommand(new CountedCommand(&runs)); });
    renderer->BeginFrame();  // the write buffer closes while the next command is queued
    Elsewhere([&] { renderer->PushCommand(new CountedCommand(&runs)); });
    renderer->EndFrame();
    // The first command ran in BeginFrame. The second was queued after that and is still waiting,
    // so it is deleted here without running.
    renderer.reset();
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(CommandQueueTest, ProducersPushingDuringFrameStartsGetEachCommandRunOnce) {
    constexpr int kProducers = 3, kPerProducer = 400;
    // One counter per command: producer 2's command 5 uses slot 2 * 400 + 5 = 805. The size is
    // fixed up front because the commands keep pointers into the vector.
    std::vector<std::atomic<int>> runs(kProducers * kPerProducer);
    std::atomic<int> producing{kProducers};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                renderer->PushCommand(new CountedCommand(&runs[p * kPerProducer + i]));
            // Lowered after the producer's last push, so when the loop below sees 0, all commands
            // are queued.
            --producing;
        });
    }
    while (producing.load() > 0) Frame();
    for (std::thread& producer : producers) producer.join();
    // Runs what was pushed while the loop's last frame was already under way.
    Frame();
    Frame();
    // A 0 would mean a lost command, a 2 one that ran twice.
    for (const std::atomic<int>& count : runs) ASSERT_EQ(count.load(), 1);
}

}  // namespace
