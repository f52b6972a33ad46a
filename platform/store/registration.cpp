#include "platform/store/registration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>

bool IsStaleRegistration(const std::string& path) {
    std::ifstream in(path);
    unsigned number = 0;
    long pid = 0;
    if (!(in >> number >> pid) || pid <= 0) return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool TakeRegistration(const std::string& path, unsigned number) {
    int file = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (file < 0 && errno == EEXIST && IsStaleRegistration(path)) {
        ::unlink(path.c_str());
        file = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    }
    if (file < 0) return false;
    const std::string text = std::to_string(number) + " " + std::to_string(::getpid()) + "\n";
    const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(file);
    if (!written) ::unlink(path.c_str());
    return written;
}
