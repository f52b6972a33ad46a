/*
 * Hands resource commands from producer threads to the render thread through two vectors that swap
 * roles each frame. Push fills the one at mWriteIndex; CloseWriteBuffer, TakePending, ExecuteAll
 * and ReleaseExecuted then follow in that order on the render thread. mMutex guards the write
 * index, the pending list and the pushes, while mBusy marks a buffer from its closing to its
 * release, so commands execute without the lock and may push new ones.
 */
#include "renderlib/renderbuffercommandqueue.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "renderlib/renderbuffercommand.h"
#include "renderlib/renderer.h"
#include "systemlib/assert.h"

RenderBufferCommandQueue::RenderBufferCommandQueue(size_t capacity) {
    mBuffers[0].reserve(capacity);
    mBuffers[1].reserve(capacity);
}

RenderBufferCommandQueue::~RenderBufferCommandQueue() {
    for (auto& buffer : mBuffers) {
        for (RenderBufferCommand* command : buffer) delete command;
        buffer.clear();
    }
}

void RenderBufferCommandQueue::Push(RenderBufferCommand* command) {
    if (!command) return;
    if (mDiscard.load(std::memory_order_relaxed)) {
        delete command;
        return;
    }
    // Producers push while the render thread switches buffers at its frame start.
    std::lock_guard<Mutex> lock(mMutex);
    mBuffers[mWriteIndex].push_back(command);
}

size_t RenderBufferCommandQueue::GetWriteCount() {
    std::lock_guard<Mutex> lock(mMutex);
    return mBuffers[mWriteIndex].size();
}

void RenderBufferCommandQueue::CloseWriteBuffer() {
    // The lock is not held during the wait, so producers can go on pushing. Two closings without a
    // release between them never get past it: the first marks buffer 0 busy, the second waits for
    // buffer 0.
    int other;
    {
        std::lock_guard<Mutex> lock(mMutex);
        other = 1 - mWriteIndex;
    }
    while (mBusy[other].load(std::memory_order_acquire) != 0) std::this_thread::yield();

    std::lock_guard<Mutex> lock(mMutex);
    mBusy[mWriteIndex].store(1, std::memory_order_release);
    ORVU_ASSERT(mFreeIndex < MaxNumElements);
    if (mFreeIndex < MaxNumElements) {
        for (int i = mFreeIndex; i > 0; --i) mPending[i] = mPending[i - 1];
        mPending[0] = mWriteIndex;
        ++mFreeIndex;
    }
    mWriteIndex = 1 - mWriteIndex;
}

void RenderBufferCommandQueue::TakePending() {
    mExecutingIndex = -1;
    mExecuting = nullptr;
    std::lock_guard<Mutex> lock(mMutex);
    if (mFreeIndex == 0) return;
    // Entries are newest first, so the last is the oldest: with two pending, mPending[1] is taken.
    mExecutingIndex = mPending[--mFreeIndex];
    mExecuting = &mBuffers[mExecutingIndex];
}

bool RenderBufferCommandQueue::ExecuteAll(Renderer& renderer) {
    if (!mExecuting) return true;
    std::vector<RenderBufferCommand*>& commands = *mExecuting;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (commands[i]->Execute(renderer)) continue;

        char text[256];
        std::snprintf(text, sizeof text, "Error processing render buffer command %s", commands[i]->GetName());
        renderer.ShowMessageBox("Graphics Error", text);
        // What ran (the failed command included) may have freed its data: it never runs again.
        for (size_t done = 0; done <= i; ++done) delete commands[done];
        // With A, B, C, D queued and B failing, i is 1: A and B are deleted, C and D go ahead of
        // whatever was pushed meanwhile, which keeps the queue order.
        std::lock_guard<Mutex> lock(mMutex);
        std::vector<RenderBufferCommand*>& write = mBuffers[mWriteIndex];
        write.insert(write.begin(), commands.begin() + static_cast<std::ptrdiff_t>(i) + 1, commands.end());
        commands.clear();
        return false;
    }
    for (RenderBufferCommand* command : commands) delete command;
    commands.clear();
    return true;
}

void RenderBufferCommandQueue::ReleaseExecuted() {
    // No buffer was taken, or it has been handed back already.
    if (mExecutingIndex < 0) return;
    std::lock_guard<Mutex> lock(mMutex);
    mBusy[mExecutingIndex].store(0, std::memory_order_release);
    mExecutingIndex = -1;
    mExecuting = nullptr;
}
