/*
 * Starts Xvfb in a forked child and learns its display number through a pipe: the server writes
 * the number and a newline to descriptor 3, and the constructor reads up to that newline. mPid
 * above 0 means there is a child to signal and reap.
 */
#include "support/own_xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

namespace {

constexpr auto kStartBound = std::chrono::seconds(60);

}  // namespace

OwnXServer::OwnXServer(const char* screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    mPid = ::fork();
    if (mPid == 0) {
        // Only calls that are safe between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid shows that case.
        if (::getppid() != parent) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
        ::closefrom(4);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (mPid > 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fds[0], POLLIN, 0};
        // The short poll lets the loop look at the deadline ten times a second.
        if (::poll(&readable, 1, 100) <= 0) continue;
        char c = 0;
        // A child that dies closes the last write end, so read returns 0 and the wait ends early.
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) mName = ":" + number;
}

OwnXServer::~OwnXServer() { Kill(); }

void OwnXServer::Signal(int signal) const {
    if (mPid > 0) ::kill(mPid, signal);
}

void OwnXServer::Kill() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    ::waitpid(mPid, nullptr, 0);
    // After the reap the pid may be given to another process, so neither Signal nor a second Kill
    // may use it.
    mPid = -1;
}

}  // namespace testsupport
