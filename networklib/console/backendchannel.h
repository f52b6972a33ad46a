#pragma once
// The line channel between a cloud server and the hosting backend that started it: a Unix-domain
// stream socket the backend listens on. The server writes its status lines and the replies of
// remote commands to it; the remote command interface reads the backend's command lines from it.
//
// A write never waits for the backend: what the socket does not take at once waits in a bounded
// queue, sent on with the next write or Flush, and a text that does not fit is dropped whole and
// counted. A backend that stops reading therefore can hold neither the frame nor the remote
// command interface (which writes while it holds the game's script lock). Texts go into the queue
// whole under one lock, so lines of different threads never interleave.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class BackendChannel {
public:
    // The environment variable naming the backend's socket.
    static constexpr const char* kSocketVariable = "GLR_BACKEND_SOCKET";
    // The most that waits for the backend to read.
    static constexpr size_t kQueueBytes = 256 * 1024;
    // Dropped texts are told at most this often.
    static constexpr std::chrono::seconds kDropReportInterval{10};

    BackendChannel() = default;
    ~BackendChannel();
    BackendChannel(const BackendChannel&) = delete;
    BackendChannel& operator=(const BackendChannel&) = delete;

    // Connects to the socket at the path; false, with one error line naming it, when it cannot.
    bool Connect(const std::string& path);
    // Takes over a connected stream socket (a test's end of a socket pair).
    void Adopt(int descriptor);

    // True while the channel takes writes: connected, not ended, no write failed.
    bool IsWritable() const { return mWritable.load(std::memory_order_acquire); }
    // Sends or queues the text as it stands (or drops it whole when the queue has no room for
    // it); false when the channel does not take writes (any more).
    bool Write(std::string_view text);
    // The line and one line feed, as one text.
    bool WriteLine(std::string_view line);
    // Sends on what waits, as far as the socket takes it now, and tells of texts dropped since
    // the last report once the report interval has passed. The frame calls it.
    void Flush();
    // Texts dropped since the channel was made; bytes waiting to be sent.
    uint64_t GetDroppedCount() const;
    size_t GetQueuedBytes() const;

    // The descriptor the reader polls and reads; -1 without a channel. One reader only.
    int GetReadDescriptor() const { return mDescriptor.load(std::memory_order_acquire); }
    // The reader saw the end of the channel: it is closed and takes no more writes.
    void End();

private:
    // Under the lock: sends what the socket takes without waiting.
    void SendQueuedLocked();

    mutable std::mutex mWriteLock;
    std::atomic<int> mDescriptor{-1};
    std::atomic<bool> mWritable{false};
    std::string mQueue;  // bytes from mQueueStart on wait to be sent
    size_t mQueueStart = 0;
    uint64_t mDropped = 0;
    uint64_t mDroppedReported = 0;
    std::chrono::steady_clock::time_point mLastDropReport{};
};
