/*
 * Gives tests control of process-wide state and of temporary files, undoing the changes when the
 * helper object dies. A log capture hooks a sink into the current logger, or into one it installs,
 * and its queries read the collected lines under a mutex because other threads may log meanwhile.
 * The remaining helpers compare JSON, read files and wait for a condition with a time limit.
 */
#include "support/test_support.h"

#include <jansson.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "systemlib/assert.h"
#include "systemlib/peerlog.h"

namespace testsupport {

namespace {
// A capture's own logger is withdrawn when the capture ends but kept until the process exits: a
// thread the test left running (a network or worker thread on its way out) may have read the
// process-wide logger just before the withdrawal and still write its line through it.
void RetireLogger(std::unique_ptr<Logger> logger) {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<Logger>> retired;
    // Captures may end on different threads, so the shared list needs its own lock.
    std::lock_guard<std::mutex> guard(mutex);
    retired.push_back(std::move(logger));
}
}  // namespace

LogCapture::LogCapture(bool echoToStdout) {
    // Each capture sees its own peers' lines: the peers of every test share the loopback address.
    GetPeerLogLimiter().Reset();
    // A logger that already exists is borrowed: its stdout setting is saved and put back. mOwned
    // stays empty then, which tells the destructor not to withdraw it.
    mLogger = GetLogger();
    if (!mLogger) {
        mOwned = std::make_unique<Logger>();
        mLogger = mOwned.get();
        SetLogger(mLogger);
    }
    mPrevStdout = mLogger->IsStdoutEnabled();
    mLogger->SetStdoutEnabled(echoToStdout);
    mLogger->SetLineSink([this](int level, uint32_t channels, const char* line) {
        std::lock_guard<std::mutex> guard(mMutex);
        std::string text(line);
        // A line shorter than the prefix is kept whole, as substr would throw on a start beyond
        // the end.
        mLines.push_back(
            {level, channels, text.size() >= Logger::kPrefixLength ? text.substr(Logger::kPrefixLength) : text});
    });
}

LogCapture::~LogCapture() {
    // The sink captures this object, so it is removed before the members it writes to are
    // destroyed.
    mLogger->SetLineSink(nullptr);
    mLogger->SetStdoutEnabled(mPrevStdout);
    if (mOwned) {
        SetLogger(nullptr);
        RetireLogger(std::move(mOwned));
    }
}

std::vector<CapturedLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mLines;
}

std::vector<std::string> LogCapture::Texts() const {
    std::vector<std::string> texts;
    for (const CapturedLine& line : Lines()) texts.push_back(line.text);
    return texts;
}

bool LogCapture::Contains(const std::string& fragment) const { return Count(fragment) > 0; }

// Counts lines, not occurrences: a line holding the fragment twice adds one, and an empty fragment
// matches each line.
size_t LogCapture::Count(const std::string& fragment) const {
    std::lock_guard<std::mutex> guard(mMutex);
    size_t n = 0;
    for (const CapturedLine& line : mLines)
        if (line.text.find(fragment) != std::string::npos) ++n;
    return n;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> guard(mMutex);
    mLines.clear();
}

// The global failure count is not reset; the count is the difference from the start, so 7 at the
// start and 9 now gives 2.
AssertCounter::AssertCounter() : mStart(GetAssertFailureCount()), mPrevious(gContinueAfterAssert.load()) {
    gContinueAfterAssert = true;
}
AssertCounter::~AssertCounter() { gContinueAfterAssert = mPrevious; }
uint64_t AssertCounter::Count() const { return GetAssertFailureCount() - mStart; }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "glr-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending
    // in a zero byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    mPath = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(mPath, ignored);
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
    std::filesystem::path full = std::filesystem::path(mPath) / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    return full.string();
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TestDataDir() { return GLR_TEST_DATA_DIR; }

bool JsonEqual(const std::string& a, const std::string& b) {
    // JSON_DECODE_ANY also admits a bare value such as 5 or "x" at the top level. A failed parse
    // gives null, which json_decref accepts.
    json_t* left = json_loads(a.c_str(), JSON_DECODE_ANY, nullptr);
    json_t* right = json_loads(b.c_str(), JSON_DECODE_ANY, nullptr);
    const bool equal = left && right && json_equal(left, right);
    json_decref(left);
    json_decref(right);
    return equal;
}

}  // namespace testsupport

bool testsupport::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the deadline, so it runs at least once even with a bound of
    // zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
