#pragma once
// The machine the program runs on as one compact JSON object: operating system, processor,
// memory and graphics adapter, always with the same keys in the same order:
// {"OS":{"name","version","architecture","platformSpecific"},
//  "CPU":{"name","manufacturer","features","numCores","clockSpeed"},"RAM":{"megsOfRam"},
//  "GPU":{"name","megsOfRam","driverVersion","driverDate","videoModeDescription","refreshRate"}}
// The facts come from /etc/os-release, uname, /proc/cpuinfo, /proc/meminfo and the CPUID
// instruction. The graphics adapter is known only to the device and the window once they are
// up: the survey starts with an empty GPU object and WithSurveyGpu fills it in later.
#include <cstdint>
#include <optional>
#include <string>

struct HardwareGpu {
    std::string name;
    uint64_t megsOfRam = 0;
    std::string driverVersion;
    std::string driverDate;
    std::string videoModeDescription;  // VideoModeDescription of the display's mode
    uint64_t refreshRate = 0;          // Hz
};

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
    HardwareGpu gpu;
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
// The survey text with its GPU object replaced by these facts, in its place among the others. A
// text that is no survey (empty: the survey failed) comes back as it is.
std::string WithSurveyGpu(const std::string& survey, const HardwareGpu& gpu);
// "<width> x <height> x <colours> colors", the colours being 2 to the power of the bits per
// pixel ("1920 x 1080 x 4294967296 colors"); empty for a mode without a size.
std::string VideoModeDescription(int32_t width, int32_t height, int32_t bitsPerPixel);
