/*
 * Carries text to a Unix-domain stream socket and hands the same descriptor to a reader. Connect
 * opens the socket and passes it to Adopt, which makes the channel writable; Write then sends
 * until the text is gone or a send fails. Adopt, Write and End share the write lock, so the
 * descriptor is not swapped or closed by them in the middle of a text.
 */
#include "networklib/backendchannel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "systemlib/logger.h"

BackendChannel::~BackendChannel() {
    const int descriptor = mDescriptor.exchange(-1);
    if (descriptor >= 0) ::close(descriptor);
}

bool BackendChannel::Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    int descriptor = -1;
    int error = ENAMETOOLONG;
    // Strictly shorter, so the zeroed address keeps a terminating zero: with a 108-byte sun_path,
    // 107 characters fit and 108 give ENAMETOOLONG.
    if (path.size() < sizeof(address.sun_path)) {
        std::memcpy(address.sun_path, path.data(), path.size());
        descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor >= 0 && ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            Adopt(descriptor);
            return true;
        }
        // Saved at once, because the close below may overwrite errno.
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
    mWritable.store(descriptor >= 0, std::memory_order_release);
}

bool BackendChannel::Write(std::string_view text) {
    std::lock_guard<std::mutex> guard(mWriteLock);
    if (!mWritable.load(std::memory_order_acquire)) return false;
    const int descriptor = mDescriptor.load(std::memory_order_acquire);
    while (!text.empty()) {
        // A backend that went away must not end the process with SIGPIPE.
        const ssize_t sent = ::send(descriptor, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
            // Only writing stops here; the descriptor stays open for the reader until End, Adopt
            // or the destructor closes it.
            mWritable.store(false, std::memory_order_release);
            return false;
        }
        // A stream socket may take part of the text: if 4 of 10 bytes went, the loop sends the
        // other 6.
        text.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

bool BackendChannel::WriteLine(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    return Write(text);
}

void BackendChannel::End() {
    std::lock_guard<std::mutex> guard(mWriteLock);
    mWritable.store(false, std::memory_order_release);
    const int descriptor = mDescriptor.exchange(-1, std::memory_order_acq_rel);
    if (descriptor >= 0) ::close(descriptor);
}
