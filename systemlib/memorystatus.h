#pragma once
// The memory report: system memory from /proc/meminfo, the process's from /proc/self/status.
// Written at start (long form), on demand and periodically (short form), and when memory runs out.
#include <cstdint>

struct SystemMemoryInfo {
    uint32_t loadPercent = 0;  // share of physical memory in use
    uint64_t availablePhysical = 0, totalPhysical = 0;
    uint64_t availablePageFile = 0, totalPageFile = 0;  // commit limit and what is left of it
    uint64_t availableVirtual = 0, totalVirtual = 0;    // the process's address space
    uint64_t availableExtendedVirtual = 0;              // no such thing here: always 0
};

struct ProcessMemoryInfo {
    uint64_t peakWorkingSet = 0, workingSet = 0;
    uint64_t peakPagedPool = 0, pagedPool = 0;          // no such pools here: always 0
    uint64_t peakNonPagedPool = 0, nonPagedPool = 0;    // no such pools here: always 0
    uint64_t pageFileUsage = 0, peakPageFileUsage = 0;  // virtual size and its peak
};

// Byte counts; false when the source cannot be read. Neither allocates, so the out-of-memory
// path can use them.
bool ReadSystemMemoryInfo(SystemMemoryInfo& info);
bool ReadProcessMemoryInfo(ProcessMemoryInfo& info);

// Logs the report at level 0 on channel 1: one line per part in the short form, a multi-line
// text per part in the long form.
void LogMemoryStatus(bool shortForm);

// 0 (or less) turns the periodic report off; going from 0 to another value restarts its clock.
void SetMemoryReportInterval(int seconds);
int GetMemoryReportInterval();
// Called once per frame: writes the short report when the interval has passed.
void LogMemoryStatusPeriodically();
