#pragma once
// The report file of a helper program that a test runs as a process of its own: one line per
// event, flushed as it happens, in a temporary folder that the program may use for the rest of
// its files. Reads take the file as it stands; waits poll it until their line is there or their
// limit has passed.
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

class ReportFile {
public:
    ReportFile() : mPath(mDir.Sub("report.txt")) {}

    const std::string& Path() const { return mPath; }
    const TempDir& Dir() const { return mDir; }

    std::vector<std::string> Lines() const {
        std::istringstream in(ReadFile(mPath));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool HasLine(const std::string& wanted) const {
        for (const std::string& line : Lines())
            if (line == wanted) return true;
        return false;
    }
    bool HasPrefix(const std::string& prefix) const { return CountPrefix(prefix) > 0; }
    size_t CountPrefix(const std::string& prefix) const {
        size_t count = 0;
        for (const std::string& line : Lines()) count += line.rfind(prefix, 0) == 0;
        return count;
    }

    // The first line that starts with prefix, waiting for it; empty when none came in time.
    std::string WaitForLine(const std::string& prefix, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const std::string& line : Lines())
                if (line.rfind(prefix, 0) == 0) return line;
            if (std::chrono::steady_clock::now() >= deadline) return std::string();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool WaitForExactLine(const std::string& wanted, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!HasLine(wanted)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The rest of the first "key value" line, waiting for it.
    std::string Value(const std::string& key, std::chrono::milliseconds limit) const {
        const std::string line = WaitForLine(key + " ", limit);
        return line.empty() ? std::string() : line.substr(key.size() + 1);
    }

private:
    TempDir mDir;
    std::string mPath;
};

}  // namespace testsupport
