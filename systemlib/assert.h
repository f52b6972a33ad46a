#pragma once
// Consistency checks: a failed check is reported through ReportAssertFailure and the program
// goes on. A debugger, when one is attached, gets a break unless the continue flag is set.
#include <atomic>
#include <cstdint>

// When set, a failed check never breaks into the debugger (tests set it).
extern std::atomic<bool> gContinueAfterAssert;

void ReportAssertFailure(const char* expression, int line, const char* file);
// Logs "Break at: <file>(<line>) :" (and " - message" when given) at level 2 and breaks like a failed check.
void ReportBreakAt(const char* file, int line, const char* message = nullptr);
// Number of assertion reports since the process started.
uint64_t GetAssertFailureCount();
bool IsDebuggerAttached();
void BreakIfDebuggerAttached();

#define ORVU_ASSERT(cond)                                                                             \
    do {                                                                                              \
        if (!(cond)) {                                                                                \
            ::ReportAssertFailure(#cond, __LINE__, __FILE__);                                         \
            if (!::gContinueAfterAssert.load(std::memory_order_relaxed)) ::BreakIfDebuggerAttached(); \
        }                                                                                             \
    } while (0)

// A check reported under a fixed expression text (the text people search the logs for) instead
// of the literal condition.
#define ORVU_ASSERT_TEXT(cond, text)                                                                  \
    do {                                                                                              \
        if (!(cond)) {                                                                                \
            ::ReportAssertFailure((text), __LINE__, __FILE__);                                        \
            if (!::gContinueAfterAssert.load(std::memory_order_relaxed)) ::BreakIfDebuggerAttached(); \
        }                                                                                             \
    } while (0)

#define ORVU_BREAK_AT() ::ReportBreakAt(__FILE__, __LINE__)
#define ORVU_BREAK_AT_MSG(msg) ::ReportBreakAt(__FILE__, __LINE__, (msg))
