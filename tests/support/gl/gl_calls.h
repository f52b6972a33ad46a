#pragma once
// Call logs of the recording GL table, as the device tests write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "renderlib/OpenGL/glrecorder.h"

namespace testsupport {

using Calls = std::vector<std::string>;

// One call as the recorder logs it.
template <typename... A>
std::string Call(const char* name, A... args) {
    return GLRecorder::Call(name, args...);
}

// Whether the wanted calls appear in the log in this order (others may lie between them).
inline ::testing::AssertionResult InOrder(const Calls& log, const Calls& wanted) {
    auto at = log.begin();
    for (const std::string& call : wanted) {
        at = std::find(at, log.end(), call);
        if (at == log.end()) return ::testing::AssertionFailure() << "missing or out of order: " << call;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace testsupport
