/*
 * Hands members from a calling thread to one writer thread through a queue guarded by mMutex.
 * Write blocks while too many bytes are pending, Run takes members from the front and writes them
 * with the lock released, and Finish closes the queue and joins the thread. The two waiting flags
 * are themselves the wait conditions: whoever wakes a sleeper clears its flag first, under the
 * lock.
 */
#include "systemlib/modfilewriter.h"

#include <pthread.h>

#include <utility>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/workshopmod.h"

// mThread is declared last in the class, so the queue, mutex and flags are constructed before Run
// can touch them.
ModFileWriter::ModFileWriter(std::string target) : mTarget(std::move(target)), mThread([this] { Run(); }) {}

ModFileWriter::~ModFileWriter() { Finish(); }

bool ModFileWriter::Write(std::string name, std::vector<uint8_t> bytes) {
    std::unique_lock lock(mMutex);
    // With 10 MiB pending, a 7 MiB member exceeds the 16 MiB limit and waits until at most 8 MiB
    // are pending. An empty queue takes a member of whatever size.
    if (!mPending.empty() && mPendingBytes + bytes.size() > kMaxPendingBytes) {
        // Full: the caller waits until half of it is written, not for each member; a member larger
        // than the allowance is then taken all the same.
        mCallerWaiting = true;
        mTaken.wait(lock, [&] { return mFailed || !mCallerWaiting; });
    }
    if (mFailed) return false;
    mPendingBytes += bytes.size();
    mPending.push_back({std::move(name), std::move(bytes)});
    if (mWriterWaiting) {
        mWriterWaiting = false;
        mQueued.notify_one();
    }
    return true;
}

bool ModFileWriter::Finish() {
    {
        std::lock_guard lock(mMutex);
        mClosed = true;
        // Without this the writer's wait condition would stay false after the notify, and the join
        // below would never return.
        mWriterWaiting = false;
    }
    mQueued.notify_one();
    if (mThread.joinable()) mThread.join();
    std::lock_guard lock(mMutex);
    return !mFailed;
}

void ModFileWriter::Run() {
    pthread_setname_np(pthread_self(), "ModFileWriter");
    for (;;) {
        Member member;
        {
            std::unique_lock lock(mMutex);
            if (mPending.empty() && !mClosed) {
                mWriterWaiting = true;
                mQueued.wait(lock, [&] { return !mWriterWaiting; });
            }
            // An empty queue here means Finish has closed it; members queued before that are still
            // written first.
            if (mPending.empty()) return;
            member = std::move(mPending.front());
            mPending.pop_front();
            mPendingBytes -= member.bytes.size();
            if (mCallerWaiting && mPendingBytes <= kMaxPendingBytes / 2) {
                mCallerWaiting = false;
                mTaken.notify_one();
            }
        }
        if (WriteMember(member)) continue;
        std::lock_guard lock(mMutex);
        mFailed = true;
        // Releases a caller blocked in Write, which then sees mFailed and returns false.
        mCallerWaiting = false;
        mPending.clear();
        mPendingBytes = 0;
        mTaken.notify_one();
        return;
    }
}

bool ModFileWriter::WriteMember(const Member& member) {
    // Members of one folder come together: its folders are made once.
    const std::string parent = FileUtil::GetParentPath(member.name);
    if (parent != mMadeFolder) {
        if (!EnsurePathExists(mTarget, member.name)) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Could not create folders for file [%s] [%s]", mTarget.c_str(),
                member.name.c_str());
            return false;
        }
        mMadeFolder = parent;
    }
    if (parent == member.name) return true;
    if (WriteFileFromMemory(mTarget + "/" + member.name, member.bytes.data(), member.bytes.size())) return true;
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error writing [%s] [%s]", mTarget.c_str(), member.name.c_str());
    return false;
}
