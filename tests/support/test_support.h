#pragma once
// Helpers every test suite shares: capturing log lines, counting assertion reports and
// making temporary storage roots.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "systemlib/logger.h"

namespace testsupport {

struct CapturedLine {
    int level;
    uint32_t channels;
    std::string text;  // without the elapsed-time prefix
};

// Captures every line logged while it lives. Installs a process-wide logger when none exists
// (and removes it again); otherwise listens to the one that is there.
class LogCapture {
public:
    explicit LogCapture(bool echoToStdout = false);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> Lines() const;
    std::vector<std::string> Texts() const;
    bool Contains(const std::string& fragment) const;
    size_t Count(const std::string& fragment) const;
    void Clear();
    Logger& logger() { return *mLogger; }

private:
    mutable std::mutex mMutex;
    std::vector<CapturedLine> mLines;
    std::unique_ptr<Logger> mOwned;
    Logger* mLogger = nullptr;
    bool mPrevStdout = true;
};

// Sets the continue-after-assertion flag while it lives and counts the reports made meanwhile.
class AssertCounter {
public:
    AssertCounter();
    ~AssertCounter();
    uint64_t Count() const;

private:
    uint64_t mStart;
    bool mPrevious;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return mPath; }
    // Path() + "/" + relative
    std::string Sub(const std::string& relative) const { return mPath + "/" + relative; }
    // Writes a file (creating its folders) and returns its full path.
    std::string Write(const std::string& relative, const std::string& content) const;

private:
    std::string mPath;
};

std::string ReadFile(const std::string& path);

// Polls the condition every millisecond until it holds (true) or the bound has passed (false).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);
// The fixture folder tests/data of the source tree.
std::string TestDataDir();
// Whether two JSON texts hold the same value (object key order aside); a text that does not
// parse equals nothing.
bool JsonEqual(const std::string& a, const std::string& b);

}  // namespace testsupport
