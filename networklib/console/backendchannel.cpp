/*
 * Queues text for a Unix-domain stream socket and sends it without blocking. Connect opens the
 * socket and gives it to Adopt, which starts with an empty queue; Write appends, then tries to
 * send, and Flush retries what the socket refused. The queue, its start offset and the drop
 * counters are touched only under the write lock, which SendQueuedLocked expects its caller to
 * hold. A failed send ends writing but leaves the descriptor open for the reader until End, Adopt
 * or the destructor closes it.
 */
#include "networklib/console/backendchannel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "systemlib/logger.h"

BackendChannel::~BackendChannel() {
    // What still waits goes as far as the socket takes it now; nothing waits for the backend.
    std::lock_guard<std::mutex> guard(mWriteLock);
    if (mWritable.load(std::memory_order_acquire)) SendQueuedLocked();
    const int descriptor = mDescriptor.exchange(-1);
    if (descriptor >= 0) ::close(descriptor);
}

bool BackendChannel::Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    int descriptor = -1;
    int error = ENAMETOOLONG;
    // The path must leave room for the terminating zero, which the zeroed address supplies.
    if (path.size() < sizeof(address.sun_path)) {
        std::memcpy(address.sun_path, path.data(), path.size());
        descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor >= 0 && ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            Adopt(descriptor);
            return true;
        }
        // Kept before close can change errno, so the log names the real cause.
        error = errno;
    }
    if (descriptor >= 0) ::close(descriptor);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "[Error] Cannot connect to the hosting backend at %s: %s", path.c_str(),
        std::strerror(error));
    return false;
}

void BackendChannel::Adopt(int descriptor) {
    std::lock_guard<std::mutex> guard(mWriteLock);
    const int previous = mDescriptor.exchange(descriptor, std::memory_order_acq_rel);
    if (previous >= 0) ::close(previous);
    // Bytes left from the previous connection, perhaps the tail of a half-sent line, must not
    // reach the new one.
    mQueue.clear();
    mQueueStart = 0;
    mWritable.store(descriptor >= 0, std::memory_order_release);
}

bool BackendChannel::Write(std::string_view text) {
    std::lock_guard<std::mutex> guard(mWriteLock);
    if (!mWritable.load(std::memory_order_acquire)) return false;
    // Only unsent bytes count against the limit of 262144: with 262100 waiting, a text of 50 is
    // dropped and one of 44 still fits.
    if (mQueue.size() - mQueueStart + text.size() > kQueueBytes) {
        // A line goes whole or not at all: a part of one would run into the next.
        ++mDropped;
        // True although the text was dropped: the result tells whether the channel still takes
        // writes, not whether this text went out.
        return true;
    }
    // Sent bytes are cut off only once they make up half the buffer, so a cut never moves more
    // than was sent: with 60 of 100 bytes sent, 40 move.
    if (mQueueStart > 0 && mQueueStart >= mQueue.size() / 2) {
        mQueue.erase(0, mQueueStart);
        mQueueStart = 0;
    }
    mQueue.append(text);
    SendQueuedLocked();
    return mWritable.load(std::memory_order_acquire);
}

bool BackendChannel::WriteLine(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    return Write(text);
}

void BackendChannel::SendQueuedLocked() {
    const int descriptor = mDescriptor.load(std::memory_order_acquire);
    while (mQueueStart < mQueue.size()) {
        // Never waits; a backend that went away must not end the process with SIGPIPE.
        const ssize_t sent =
            ::send(descriptor, mQueue.data() + mQueueStart, mQueue.size() - mQueueStart, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        // The socket is full: mQueueStart stays at the first unsent byte, where the next Write or
        // Flush resumes.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (sent <= 0) {
            mWritable.store(false, std::memory_order_release);
            mQueue.clear();
            mQueueStart = 0;
            return;
        }
        mQueueStart += static_cast<size_t>(sent);
    }
    mQueue.clear();
    mQueueStart = 0;
}

void BackendChannel::Flush() {
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(mWriteLock);
        if (mWritable.load(std::memory_order_acquire)) SendQueuedLocked();
        const auto now = std::chrono::steady_clock::now();
        // Drops inside the interval stay counted for a later report: with 5 dropped and 3
        // reported, the next one tells of 2.
        if (mDropped == mDroppedReported || now - mLastDropReport < kDropReportInterval) return;
        dropped = mDropped - mDroppedReported;
        mDroppedReported = mDropped;
        mLastDropReport = now;
    }
    // Logged after the lock is released, so writers do not wait for the logger.
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
        "[Warning] The hosting backend does not read: %llu lines to it were dropped",
        static_cast<unsigned long long>(dropped));
}

uint64_t BackendChannel::GetDroppedCount() const {
    std::lock_guard<std::mutex> guard(mWriteLock);
    return mDropped;
}

size_t BackendChannel::GetQueuedBytes() const {
    std::lock_guard<std::mutex> guard(mWriteLock);
    return mQueue.size() - mQueueStart;
}

void BackendChannel::End() {
    std::lock_guard<std::mutex> guard(mWriteLock);
    mWritable.store(false, std::memory_order_release);
    mQueue.clear();
    mQueueStart = 0;
    const int descriptor = mDescriptor.exchange(-1, std::memory_order_acq_rel);
    if (descriptor >= 0) ::close(descriptor);
}
