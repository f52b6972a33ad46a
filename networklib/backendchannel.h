#pragma once
// The line channel between a cloud server and the hosting backend that started it: a Unix-domain
// stream socket the backend listens on. The server writes its status lines and the replies of
// remote commands to it; the remote command interface reads the backend's command lines from it.
// Every write goes out whole under one lock, so lines of different threads never interleave.
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

class BackendChannel {
public:
    // The environment variable naming the backend's socket.
    static constexpr const char* kSocketVariable = "GLR_BACKEND_SOCKET";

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
    // Writes the text as it stands; false when the channel does not take writes (any more).
    bool Write(std::string_view text);
    // The line and one line feed, in one write.
    bool WriteLine(std::string_view line);

    // The descriptor the reader polls and reads; -1 without a channel. One reader only.
    int GetReadDescriptor() const { return mDescriptor.load(std::memory_order_acquire); }
    // The reader saw the end of the channel: it is closed and takes no more writes.
    void End();

private:
    std::mutex mWriteLock;
    std::atomic<int> mDescriptor{-1};
    std::atomic<bool> mWritable{false};
};
