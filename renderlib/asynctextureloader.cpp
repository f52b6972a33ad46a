/*
 * Runs texture requests on two worker threads and completes them on the thread that calls
 * ProcessAsyncQueueResults. QueueLoad makes a request and passes its ownership to a thread's
 * pending list; Main runs the job and moves the request to the finished list; the collecting call
 * completes and deletes it. Each list has its own lock, and neither is held while a job or a
 * completion runs.
 */
#include "renderlib/asynctextureloader.h"

#include <atomic>

#include "systemlib/assert.h"
#include "util/profiler.h"

namespace {
std::atomic<AsyncTextureLoader*> gLoader{nullptr};
}  // namespace

// The acquire pairs with the release in the setter, so a thread that sees the pointer also sees
// the loader fully built. The global does not own it.
AsyncTextureLoader* GetAsyncTextureLoader() { return gLoader.load(std::memory_order_acquire); }
void SetAsyncTextureLoader(AsyncTextureLoader* loader) { gLoader.store(loader, std::memory_order_release); }

AsyncTextureLoadthread::AsyncTextureLoadthread()
    : Thread("AsynTextureLoadthread", 0),
      mQueueLock(CriticalSection::kDefaultSpinCount),
      mResultsLock(CriticalSection::kDefaultSpinCount) {}

AsyncTextureLoadthread::~AsyncTextureLoadthread() {
    // Main uses both lists until the thread ends, so the join comes before the deletes, which then
    // need no lock.
    Join();
    for (AsyncTextureLoadRequest* request : mPending) delete request;
    for (AsyncTextureLoadRequest* request : mFinished) delete request;
}

void AsyncTextureLoadthread::QueueRequest(AsyncTextureLoadRequest* request, bool atFront) {
    {
        CriticalSectionLock lock(mQueueLock);
        if (atFront)
            mPending.push_front(request);
        else
            mPending.push_back(request);
    }
    // Signalled after the lock is let go, so the woken thread does not run straight into it.
    mWake.Signal();
}

size_t AsyncTextureLoadthread::GetPendingCount() const {
    CriticalSectionLock lock(mQueueLock);
    return mPending.size();
}

void AsyncTextureLoadthread::Main() {
    while (IsRunning()) {
        AsyncTextureLoadRequest* request = nullptr;
        {
            CriticalSectionLock lock(mQueueLock);
            if (!mPending.empty()) {
                request = mPending.front();
                mPending.pop_front();
            }
        }
        if (!request) {
            // The wait is bounded so that the loop looks at IsRunning and the queue again after 16
            // ms, even without a signal.
            mWake.WaitFor(kIdleWaitMs);
            continue;
        }
        {
            ProfileScope scope("AsyncTextureLoadRequest::DoJob", __FILE__, __LINE__);
            request->DoJob();
        }
        CriticalSectionLock lock(mResultsLock);
        mFinished.push_back(request);
    }
}

void AsyncTextureLoadthread::ProcessAsyncQueueResults() {
    ProfileScope scope("AsyncTextureLoadthread::ProcessAsyncQueueResults", __FILE__, __LINE__);
    std::vector<AsyncTextureLoadRequest*> finished;
    {
        CriticalSectionLock lock(mResultsLock);
        // The swap keeps the lock short; a request that finishes during the completions waits for
        // the next call.
        finished.swap(mFinished);
    }
    // Completed outside the results lock: the completion takes the texture manager's lock,
    // which the threads that queue requests hold while they do.
    for (AsyncTextureLoadRequest* request : finished) {
        request->Complete();
        delete request;
    }
}

AsyncTextureLoader::AsyncTextureLoader()
    : mFileThread(std::make_unique<AsyncTextureLoadthread>()),
      mArchiveThread(std::make_unique<AsyncTextureLoadthread>()) {
    mFileThread->Start();
    mArchiveThread->Start();
}

AsyncTextureLoader::~AsyncTextureLoader() {
    // Cleared before the threads go, so that new lookups find no loader; another loader installed
    // meanwhile is left in place.
    if (GetAsyncTextureLoader() == this) SetAsyncTextureLoader(nullptr);
    mFileThread.reset();
    mArchiveThread.reset();
}

void AsyncTextureLoader::ProcessAsyncQueueResults() {
    mFileThread->ProcessAsyncQueueResults();
    mArchiveThread->ProcessAsyncQueueResults();
}

void AsyncTextureLoader::QueueLoad(TextureManager* manager, int kind, const char* textureName,
                                   const TextureLoadRequest* data) {
    AsyncTextureLoadRequest* request = nullptr;
    switch (kind) {
        case kTextureRequestFile:
            request = new FileTextureRequest(manager, textureName);
            break;
        case kTextureRequestDynamic:
            ORVU_ASSERT(data);
            if (data) request = new DynamicTextureRequest(manager, textureName, *data);
            break;
        case kTextureRequestArchive:
            ORVU_ASSERT(data);
            if (data) request = new ArchiveTextureRequest(manager, textureName, *data);
            break;
        default:
            // request is still null here, so this assertion reports an unknown kind, and the test
            // below returns without queueing.
            ORVU_ASSERT(request);
            break;
    }
    if (!request) return;
    // Dynamic textures stand in for art being drawn already: they go first.
    if (kind == kTextureRequestFile)
        mFileThread->QueueRequest(request, false);
    else
        mArchiveThread->QueueRequest(request, kind == kTextureRequestDynamic);
}
