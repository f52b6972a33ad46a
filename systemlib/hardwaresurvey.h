#pragma once
// The machine the program runs on as one compact JSON object: operating system, processor,
// memory and graphics adapter, always with the same keys in the same order:
// {"OS":{"name","version","architecture","platformSpecific"},
//  "CPU":{"name","manufacturer","features","numCores","clockSpeed"},"RAM":{"megsOfRam"},
//  "GPU":{"name","megsOfRam","driverVersion","driverDate","videoModeDescription","refreshRate"}}
// The facts come from /etc/os-release, uname, /proc/cpuinfo, /proc/meminfo and the CPUID
// instruction; the graphics fields stay empty until the renderer knows them.
#include <cstdint>
#include <optional>
#include <string>

struct HardwareFacts {
    struct {
        std::string name;
        std::string version;
        std::string architecture;
        std::string platformSpecific;
    } os;
    struct {
        std::string name;
        std::string manufacturer;
        std::string features;
        int64_t numCores = 0;
        int64_t clockSpeed = 0;  // MHz
    } cpu;
    uint64_t megsOfRam = 0;
    struct {
        std::string name;
        uint64_t megsOfRam = 0;
        std::string driverVersion;
        std::string driverDate;
        std::string videoModeDescription;
        uint64_t refreshRate = 0;
    } gpu;
};

// Where the facts are read; tests point these at fixtures.
struct HardwareSources {
    std::string osRelease = "/etc/os-release";
    std::string cpuInfo = "/proc/cpuinfo";
    std::string memInfo = "/proc/meminfo";
    std::string cpuMaxFrequency = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";  // kHz
};

// Fills the operating-system, processor and memory facts. A source that cannot be read leaves
// its texts empty and its numbers 0.
void ReadHardwareFacts(HardwareFacts& facts, const HardwareSources& sources = {});
// "SSE,SSE2,SSE3,SSSE3,SSE41,SSE42,AVX" reduced to the features present in CPUID leaf 1.
std::string CpuFeatureNames(uint32_t ecx, uint32_t edx);
// The JSON text of the facts; none only when the JSON library fails.
std::optional<std::string> FormatHardwareSurvey(const HardwareFacts& facts);
// ReadHardwareFacts of this machine, formatted.
std::optional<std::string> HardwareSurvey();
