/*
 * Reads memory figures of the system and of this process from /proc and writes them to the log in
 * a short or a long form. ReadProcFile loads a file into a stack buffer and FieldBytes picks
 * single values out of it as bytes, which the two Read functions gather into structures for
 * LogMemoryStatus. LogMemoryStatusPeriodically has no timer of its own: it has to be called again
 * and again, and it writes the short form once the interval in the shared atomics has passed.
 */
#include "systemlib/memorystatus.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "systemlib/logger.h"
#include "systemlib/timer.h"

namespace {

// The user-mode address space of an x86-64 process: the virtual total when no limit is set.
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

// Reads a small /proc file into the buffer without touching the heap.
bool ReadProcFile(const char* path, char* buffer, size_t size) {
    // The out-of-memory report comes through here, so the read uses plain system calls and the
    // caller's buffer.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t used = 0;
    // One byte stays free for the terminator: a buffer of 8192 takes at most 8191 bytes, and
    // longer content is cut off.
    while (used + 1 < size) {
        ssize_t got = ::read(fd, buffer + used, size - 1 - used);
        // End of file and a read error both end the loop; what has arrived by then is still used.
        if (got <= 0) break;
        used += static_cast<size_t>(got);
    }
    ::close(fd);
    buffer[used] = '\0';
    return used > 0;
}

// The value of a "Key:   1234 kB" line in bytes; 0 when the key is missing.
uint64_t FieldBytes(const char* text, const char* key) {
    const size_t keyLength = std::strlen(key);
    for (const char* line = text; line && *line;) {
        // The colon must follow the key directly, so a key that is merely the beginning of a
        // longer one does not match: "Swap" would not find "SwapTotal:".
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            char* end = nullptr;
            // strtoull skips the blanks before the number. "MemTotal:   2048 kB" gives 2048 * 1024
            // = 2097152; a value without "kB" is returned as it stands.
            unsigned long long value = std::strtoull(line + keyLength + 1, &end, 10);
            while (*end == ' ') ++end;
            return std::strncmp(end, "kB", 2) == 0 ? value * 1024 : value;
        }
        line = std::strchr(line, '\n');
        if (line) ++line;
    }
    return 0;
}

// Shifting rounds down: 1572864 bytes, one and a half megabytes, print as 1.
long long Megabytes(uint64_t bytes) { return static_cast<long long>(bytes >> 20); }
unsigned MegabytesU(uint64_t bytes) { return static_cast<unsigned>(bytes >> 20); }
unsigned KilobytesU(uint64_t bytes) { return static_cast<unsigned>(bytes >> 10); }

// Zero means that periodic reports are off.
std::atomic<int> gReportInterval{0};
std::atomic<int64_t> gLastReport{0};

}  // namespace

bool ReadSystemMemoryInfo(SystemMemoryInfo& info) {
    info = SystemMemoryInfo{};
    char text[8192];
    if (!ReadProcFile("/proc/meminfo", text, sizeof text)) return false;
    info.totalPhysical = FieldBytes(text, "MemTotal");
    info.availablePhysical = FieldBytes(text, "MemAvailable");
    // The first test prevents a division by zero, the second an unsigned wrap. With 16000 in total
    // and 4000 available the load is 12000 * 100 / 16000 = 75.
    if (info.totalPhysical > 0 && info.availablePhysical <= info.totalPhysical)
        info.loadPercent =
            static_cast<uint32_t>((info.totalPhysical - info.availablePhysical) * 100 / info.totalPhysical);
    info.totalPageFile = FieldBytes(text, "CommitLimit");
    const uint64_t committed = FieldBytes(text, "Committed_AS");
    // Linux may commit more than the limit when overcommit is allowed; that shows as 0 available
    // instead of wrapping to a huge number.
    info.availablePageFile = committed < info.totalPageFile ? info.totalPageFile - committed : 0;

    rlimit limit{};
    info.totalVirtual = kUserAddressSpace;
    // A limit on the address space counts only when it is set and lower than what user mode has
    // anyway.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kUserAddressSpace)
        info.totalVirtual = limit.rlim_cur;
    char status[8192];
    // If the status file cannot be read, nothing counts as used and the whole address space is
    // shown as available.
    const uint64_t used = ReadProcFile("/proc/self/status", status, sizeof status) ? FieldBytes(status, "VmSize") : 0;
    info.availableVirtual = used < info.totalVirtual ? info.totalVirtual - used : 0;
    return true;
}

bool ReadProcessMemoryInfo(ProcessMemoryInfo& info) {
    info = ProcessMemoryInfo{};
    char text[8192];
    if (!ReadProcFile("/proc/self/status", text, sizeof text)) return false;
    // Linux counterparts fill the fields: resident set and its peak for the working set, address
    // space size and its peak for page file usage. The pool fields are not set here and keep their
    // defaults.
    info.peakWorkingSet = FieldBytes(text, "VmHWM");
    info.workingSet = FieldBytes(text, "VmRSS");
    info.pageFileUsage = FieldBytes(text, "VmSize");
    info.peakPageFileUsage = FieldBytes(text, "VmPeak");
    return true;
}

void LogMemoryStatus(bool shortForm) {
    SystemMemoryInfo sys;
    // The result is not checked: when /proc/meminfo cannot be read, the line is still written,
    // with the structure's default values.
    ReadSystemMemoryInfo(sys);
    if (shortForm) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "[SYSMEM]%ld%% - PH:%lldm/%lldm PG:%lldm/%lldm VRT:%lldm/%lldm XM:%lldm",
            static_cast<long>(sys.loadPercent), Megabytes(sys.availablePhysical), Megabytes(sys.totalPhysical),
            Megabytes(sys.availablePageFile), Megabytes(sys.totalPageFile), Megabytes(sys.availableVirtual),
            Megabytes(sys.totalVirtual), Megabytes(sys.availableExtendedVirtual));
    } else {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "\nSystem Memory:\n\tMemory Load: %ld%%\n\tAvailable Physical Memory: %lldm/%lldm\n\tAvailable Page "
            "File: %lldm/%lldm\n\tAvailable Virtual Memory: %lldm/%lldm\n\tAvailable Extended Virtual Memory: %lldm",
            static_cast<long>(sys.loadPercent), Megabytes(sys.availablePhysical), Megabytes(sys.totalPhysical),
            Megabytes(sys.availablePageFile), Megabytes(sys.totalPageFile), Megabytes(sys.availableVirtual),
            Megabytes(sys.totalVirtual), Megabytes(sys.availableExtendedVirtual));
    }

    ProcessMemoryInfo proc;
    // Without process figures the second line is left out, while the system line above has already
    // been written.
    if (!ReadProcessMemoryInfo(proc)) return;
    if (shortForm) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[PRCMEM]PWS:%um WS:%um PPU:%uk PU %uk PNU:%uk NU:%uk PF:%um PPF:%um",
            MegabytesU(proc.peakWorkingSet), MegabytesU(proc.workingSet), KilobytesU(proc.peakPagedPool),
            KilobytesU(proc.pagedPool), KilobytesU(proc.peakNonPagedPool), KilobytesU(proc.nonPagedPool),
            MegabytesU(proc.pageFileUsage), MegabytesU(proc.peakPageFileUsage));
    } else {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "\nProcess Memory:\n\tPeak Working Set Size: %um\n\tWorking Set Size: %um\n\tQuota Peak Page Pool Usage: "
            "%uk\n\tQuota Page Pool Usage: %uk\n\tQuota Peak Non Paged Pool Usage:%uk\n\tQuota Non Paged Pool Usage: "
            "%uk\n\tPage File Usage: %um\n\tPeak Page File Usage: %um",
            MegabytesU(proc.peakWorkingSet), MegabytesU(proc.workingSet), KilobytesU(proc.peakPagedPool),
            KilobytesU(proc.pagedPool), KilobytesU(proc.peakNonPagedPool), KilobytesU(proc.nonPagedPool),
            MegabytesU(proc.pageFileUsage), MegabytesU(proc.peakPageFileUsage));
    }
}

void SetMemoryReportInterval(int seconds) {
    // Switching on from 0 starts the clock, so the first report comes a full interval later.
    // Changing from 30 to 60 seconds keeps the time already run.
    if (gReportInterval.load() == 0 && seconds != 0) gLastReport.store(GetTimeStamp());
    gReportInterval.store(seconds);
}

int GetMemoryReportInterval() { return gReportInterval.load(); }

void LogMemoryStatusPeriodically() {
    const int interval = gReportInterval.load(std::memory_order_relaxed);
    // Zero and negative intervals both mean off, and they are tested first so that the clock is
    // not read for nothing.
    if (interval <= 0 || GetSecondsSince(gLastReport.load(std::memory_order_relaxed)) < static_cast<float>(interval))
        return;
    // The next interval runs from this report, so a late call moves the following ones back and
    // missed reports are not made up.
    gLastReport.store(GetTimeStamp());
    LogMemoryStatus(true);
}
