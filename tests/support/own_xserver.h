#pragma once
// An Xvfb of the test's own, on a display number it picks itself (-displayfd), so that no other
// test or program can take it. It never resets (a connection made while an X server resets after
// its last client left is refused), holds none of the test's descriptors (its output goes nowhere,
// so no pipe of ctest's is kept open by it), and ends with the test: killed by its destructor, or
// by its death signal when the test process dies first.
#include <sys/types.h>

#include <string>

namespace testsupport {

class OwnXServer {
public:
    // screen: Xvfb's "WIDTHxHEIGHTxDEPTH" of its one screen.
    explicit OwnXServer(const char* screen = "1280x800x24");
    ~OwnXServer();
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // ":<number>"; empty when the server did not start within a minute.
    const std::string& Name() const { return mName; }
    void Signal(int signal) const;
    void Kill();

private:
    pid_t mPid = -1;
    std::string mName;
};

}  // namespace testsupport
