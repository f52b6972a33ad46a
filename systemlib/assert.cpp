#include "systemlib/assert.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "systemlib/logger.h"
#include "systemlib/processflavour.h"

std::atomic<bool> gContinueAfterAssert{false};

namespace {
std::atomic<uint64_t> gAssertFailures{0};
}

uint64_t GetAssertFailureCount() { return gAssertFailures.load(); }

bool IsDebuggerAttached() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            attached = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return attached;
}

void BreakIfDebuggerAttached() {
    // Without a debugger a break would end the process; a failed check never does that.
    if (IsDebuggerAttached()) std::raise(SIGTRAP);
}

void ReportAssertFailure(const char* expression, int line, const char* file) {
    gAssertFailures.fetch_add(1);
    // The dedicated server is built without the client's checks: a failed one stays out of its log
    // (it is only counted, which the tests read).
    if (IsDedicatedServer()) return;
    // The call-stack text is empty: no symbolic capture is made here.
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Assert failure '%s' at %s(%d): Trace follows...\n%s", expression, file,
        line, "");
}

void ReportBreakAt(const char* file, int line, const char* message) {
    gAssertFailures.fetch_add(1);
    std::string where = std::string(file) + "(" + std::to_string(line) + ") :";
    if (message)
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Break at: %s - %s", where.c_str(), message);
    else
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Break at: %s", where.c_str());
    if (!gContinueAfterAssert.load(std::memory_order_relaxed)) BreakIfDebuggerAttached();
}
