#pragma once
// The double-buffered queue of render-buffer commands. Producers on any thread append to the
// write buffer; at the start of a render frame the render thread closes that buffer (writes go
// to the other one from then on), executes it, and hands it back at the end of the frame. A
// queued command therefore runs at the start of the first render frame that begins after it was
// queued, and runs once.
//
// Every frame start (CloseWriteBuffer) needs its frame end (ReleaseExecuted) before the next one:
// closing waits until the other buffer has been handed back.
#include <atomic>
#include <cstddef>
#include <vector>

#include "systemlib/mutex.h"

class RenderBufferCommand;
class Renderer;

class RenderBufferCommandQueue {
public:
    // Both buffers reserve room for capacity commands (they grow beyond it when needed).
    explicit RenderBufferCommandQueue(size_t capacity);
    // Deletes every command still in either buffer.
    ~RenderBufferCommandQueue();
    RenderBufferCommandQueue(const RenderBufferCommandQueue&) = delete;
    RenderBufferCommandQueue& operator=(const RenderBufferCommandQueue&) = delete;

    // Appends the command to the write buffer; with commands discarded (a device without
    // objects) the command is deleted unrun.
    void Push(RenderBufferCommand* command);
    void SetDiscardCommands(bool discard) { mDiscard = discard; }

    // Frame start, render thread: the write buffer becomes pending, writes switch buffers.
    void CloseWriteBuffer();
    // The oldest pending buffer becomes the executing one.
    void TakePending();
    // Runs the executing buffer's commands in order and deletes them. The first that fails stops
    // the run with "Error processing render buffer command <name>" (caption "Graphics Error")
    // and false: it and the commands before it are deleted, the rest move to the front of the
    // write buffer and run at the next frame start.
    bool ExecuteAll(Renderer& renderer);
    // Frame end: the executing buffer may be written again.
    void ReleaseExecuted();

    // Commands waiting in the write buffer.
    size_t GetWriteCount();

private:
    static constexpr int MaxNumElements = 2;

    std::vector<RenderBufferCommand*> mBuffers[2];
    std::atomic<int> mBusy[2] = {0, 0};
    Mutex mMutex;
    int mWriteIndex = 0;
    int mExecutingIndex = -1;
    std::vector<RenderBufferCommand*>* mExecuting = nullptr;
    int mPending[MaxNumElements] = {-1, -1};  // newest first
    int mFreeIndex = 0;                       // entries in mPending
    std::atomic<bool> mDiscard{false};
};
