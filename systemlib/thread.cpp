#include "systemlib/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "systemlib/assert.h"
#include "systemlib/logger.h"

namespace {
// The kernel keeps at most 15 characters of a thread name.
constexpr size_t kMaxThreadNameLength = 15;
}  // namespace

Thread::Thread(const char* name, int priorityLevel) : mPriorityLevel(priorityLevel), mName(name ? name : "") {}

Thread::~Thread() {
    if (mThread.joinable()) {
        // The derived part is gone already, so its Main must not outlive this object: waiting is
        // the only safe choice left.
        ORVU_BREAK_AT_MSG("thread destroyed before it was joined");
        mRunning.store(false, std::memory_order_release);
        WaitForEnd();
    }
}

void Thread::Start() {
    if (IsRunning()) return;
    // A thread whose Main has returned but that was never joined: collect it before starting anew.
    WaitForEnd();
    mRunning.store(true, std::memory_order_release);
    OnStart();
    try {
        mThread = std::thread(&Thread::Entry, this);
    } catch (const std::system_error&) {
        mRunning.store(false, std::memory_order_release);
        ::ReportAssertFailure("mHandle", __LINE__, __FILE__);
        if (!gContinueAfterAssert.load(std::memory_order_relaxed)) ::BreakIfDebuggerAttached();
    }
}

void Thread::Entry(Thread* thread) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "THREAD - started '%s' (%u)", thread->mName.c_str(), GetCurrentId());
    std::string shortName = thread->mName.substr(0, kMaxThreadNameLength);
    pthread_setname_np(pthread_self(), shortName.c_str());
    thread->Main();
    thread->mRunning.store(false, std::memory_order_release);
}

void Thread::Stop() {
    if (!IsRunning()) return;
    mRunning.store(false, std::memory_order_release);
    OnStop();
}

void Thread::Join() {
    Stop();
    WaitForEnd();
    OnJoined();
}

void Thread::JoinIfRunning() {
    if (IsRunning()) Join();
}

void Thread::WaitForEnd() {
    if (!mThread.joinable()) return;
    if (mThread.get_id() == std::this_thread::get_id()) {
        // A thread cannot wait for itself; let it end on its own.
        ORVU_BREAK_AT_MSG("thread joined from itself");
        mThread.detach();
        return;
    }
    mThread.join();
}

uint32_t Thread::GetCurrentId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

void Thread::Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
