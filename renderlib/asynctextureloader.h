#pragma once
// The asynchronous texture loader of texture streaming: two threads named "AsynTextureLoadthread",
// one reading texture files (kind 1), the other atlases held in archives (kind 2 ahead of what
// waits, kind 3 behind it). Each runs its texture requests (texturerequests.h) one by one and parks
// the finished ones until the thread that owns the textures completes them
// (ProcessAsyncQueueResults), so texture objects are only made there. It exists only while
// streaming is on; the process reaches it through a global.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "renderlib/texturerequests.h"
#include "systemlib/criticalsection.h"
#include "systemlib/orvusemaphore.h"
#include "systemlib/thread.h"

class AsyncTextureLoadthread : public Thread {
public:
    static constexpr uint32_t kIdleWaitMs = 16;

    AsyncTextureLoadthread();
    // Stops and joins the thread; requests still queued or unfinished are deleted unrun.
    ~AsyncTextureLoadthread() override;

    // Takes the request: at the head of the pending list when atFront, else at its tail.
    void QueueRequest(AsyncTextureLoadRequest* request, bool atFront);
    // Completes and deletes every finished request, in finishing order.
    void ProcessAsyncQueueResults();

    size_t GetPendingCount() const;

protected:
    void Main() override;
    void OnStop() override { mWake.Signal(); }

private:
    mutable CriticalSection mQueueLock;
    std::deque<AsyncTextureLoadRequest*> mPending;
    OrvuSemaphore mWake;
    CriticalSection mResultsLock;
    std::vector<AsyncTextureLoadRequest*> mFinished;
};

class AsyncTextureLoader {
public:
    // Starts the file thread, then the archive thread.
    AsyncTextureLoader();
    // Joins the file thread, then the archive thread; what they had not run is dropped.
    ~AsyncTextureLoader();

    // Makes the request of the kind for the texture and queues it: kind 1 on the file thread,
    // kind 2 at the front and kind 3 at the back of the archive thread's queue. Kinds 2 and 3 need
    // the atlas and archive of data ("data" is reported without them); another kind is reported
    // ("request") and nothing is queued.
    void QueueLoad(TextureManager* manager, int kind, const char* textureName, const TextureLoadRequest* data);
    // Completes what the file thread, then what the archive thread has finished.
    void ProcessAsyncQueueResults();
    AsyncTextureLoadthread& GetFileThread() { return *mFileThread; }
    AsyncTextureLoadthread& GetArchiveThread() { return *mArchiveThread; }

private:
    std::unique_ptr<AsyncTextureLoadthread> mFileThread;
    std::unique_ptr<AsyncTextureLoadthread> mArchiveThread;
};

// The process's loader; null while texture streaming is off.
AsyncTextureLoader* GetAsyncTextureLoader();
void SetAsyncTextureLoader(AsyncTextureLoader* loader);
