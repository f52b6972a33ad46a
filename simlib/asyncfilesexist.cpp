#include "simlib/asyncfilesexist.h"

#include <chrono>

#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "systemlib/orvufile.h"
#include "util/profiler.h"

FilesExistAsyncThread::FilesExistAsyncThread() : Thread("FilesExistAsyncThread", 1) {}

FilesExistAsyncThread::~FilesExistAsyncThread() {
    Abort();
    // A worker that ended on its own is still to be collected before the base is destroyed.
    Join();
}

FilesExistAsyncThread& FilesExistAsyncThread::Get() {
    static FilesExistAsyncThread instance;
    return instance;
}

void FilesExistAsyncThread::Queue(const std::string& path) {
    std::lock_guard<Mutex> lock(mLock);
    mQueue.push_back(path);
}

void FilesExistAsyncThread::QueueAndStart(const std::string& path) {
    Queue(path);
    Start();
}

size_t FilesExistAsyncThread::GetQueueLength() {
    std::lock_guard<Mutex> lock(mLock);
    return mQueue.size();
}

void FilesExistAsyncThread::SetPaused(bool paused) {
    if (paused && GetQueueLength() == 0) return;
    {
        std::lock_guard<std::mutex> lock(mPauseMutex);
        mPaused.store(paused, std::memory_order_release);
    }
    mPauseChanged.notify_all();
}

void FilesExistAsyncThread::Abort() {
    {
        std::lock_guard<Mutex> lock(mLock);
        if (!mQueue.empty()) {
            mQueue.clear();
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "FilesExistAsyncThread aborted.");
        }
        // Lifted even with an empty queue: a pause accepted just before the worker took the last
        // path would otherwise keep it asleep forever and the join below would never return.
        std::lock_guard<std::mutex> pauseLock(mPauseMutex);
        mPaused.store(false, std::memory_order_release);
    }
    mPauseChanged.notify_all();
    JoinIfRunning();
}

void FilesExistAsyncThread::WaitWhilePaused() {
    std::unique_lock<std::mutex> lock(mPauseMutex);
    while (mPaused.load(std::memory_order_acquire) && IsRunning()) {
        mPauseChanged.wait_for(lock, std::chrono::milliseconds(kPauseSleepMs));
    }
}

void FilesExistAsyncThread::Main() {
    {
        std::lock_guard<Mutex> lock(mLock);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "FilesExistAsyncThread started (%d files)...",
            static_cast<int>(mQueue.size()));
    }
    ProfileScope zone("FilesExistAsyncThread", __FILE__, __LINE__);
    for (;;) {
        WaitWhilePaused();
        mLock.Lock();
        if (mQueue.empty()) break;  // leaves holding the lock, see below
        std::string path = std::move(mQueue.front());
        mQueue.pop_front();
        mLock.Unlock();

        FileHandle* handle = OrvuFile::OpenStreamOn(path.c_str(), kFileModeBinary, "DEV");
        uint32_t status = OrvuFile::WaitForFile(handle);
        OrvuFile::Close(handle);
        if (status == kFileStatusNotFound) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Error: Could not find file: %s", path.c_str());
            ORVU_ASSERT(false && "Could not find file");
        }
    }
    // Marked stopped while the queue is still locked: a path queued meanwhile is then either
    // taken above or left for a start that sees the worker stopped and runs a new one.
    Stop();
    mLock.Unlock();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "... FilesExistAsyncThread complete");
}
