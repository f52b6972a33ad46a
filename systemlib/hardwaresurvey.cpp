/*
 * Collects facts about the operating system, processor and memory from text files, uname and
 * CPUID, and renders them as JSON. The three readers fill separate parts of one HardwareFacts and
 * leave its GPU part alone. They split their lines with SplitLine, and a file that cannot be
 * opened yields no lines, so fallbacks or defaults stand. FormatHardwareSurvey builds a tree that
 * DumpSurvey turns into text and releases. WithSurveyGpu parses such a text again, swaps the GPU
 * object and dumps it the same way.
 */
#include "systemlib/hardwaresurvey.h"

#include <jansson.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "systemlib/jsontext.h"

namespace {

std::string Trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    // Text of nothing but blanks has no first character to keep; leaving here keeps npos out of
    // the length computed below.
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// Splits "key <sep> value" lines; false for lines without the separator.
bool SplitLine(const std::string& line, char separator, std::string& key, std::string& value) {
    // Only the first separator splits, so a value may hold more of them: "A=b=c" gives "A" and
    // "b=c".
    size_t at = line.find(separator);
    if (at == std::string::npos) return false;
    key = Trim(std::string_view(line).substr(0, at));
    value = Trim(std::string_view(line).substr(at + 1));
    return true;
}

// os-release values follow shell quoting: "..." with \" \\ \$ \` escapes, or '...' taken as is.
std::string UnquoteOsReleaseValue(const std::string& value) {
    // The size check keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return value.substr(1, value.size() - 2);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
    std::string out;
    // Runs from after the opening quote to before the closing one.
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        char c = value[i];
        // The character after the backslash must lie before the closing quote, so a backslash
        // standing last is kept as text. One before any character not listed below is kept too: \n
        // stays two characters.
        if (c == '\\' && i + 2 < value.size()) {
            char next = value[i + 1];
            if (next == '"' || next == '\\' || next == '$' || next == '`') {
                out += next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Reads the leading number and ignores what follows, such as a unit; text that does not start with
// a number gives 0.
int64_t ParseInteger(const std::string& text) {
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : value;
}

void ReadOperatingSystem(HardwareFacts& facts, const HardwareSources& sources) {
    std::string prettyName, name, versionId, version;
    std::ifstream file(sources.osRelease);
    std::string line, key, value;
    while (std::getline(file, line)) {
        if (!SplitLine(line, '=', key, value)) continue;
        value = UnquoteOsReleaseValue(value);
        if (key == "PRETTY_NAME")
            prettyName = value;
        else if (key == "NAME")
            name = value;
        else if (key == "VERSION_ID")
            versionId = value;
        else if (key == "VERSION")
            version = value;
    }
    utsname system{};
    const bool haveUname = uname(&system) == 0;
    // Falls from the most descriptive source to the least; an empty value in the file counts as
    // missing, and the text is empty when uname fails too.
    facts.os.name = !prettyName.empty() ? prettyName : !name.empty() ? name : haveUname ? system.sysname : "";
    facts.os.version = !versionId.empty() ? versionId : !version.empty() ? version : haveUname ? system.release : "";
    if (haveUname) {
        std::string_view machine = system.machine;
        // Judged by the kernel's machine name, such as x86_64 or aarch64; s390x is 64-bit without
        // saying so in its name. The program's own pointer size decides only when uname fails.
        facts.os.architecture =
            machine.find("64") != std::string_view::npos || machine == "s390x" ? "64-bit" : "32-bit";
        facts.os.platformSpecific = std::string(system.sysname) + " " + system.release;
    } else {
        facts.os.architecture = sizeof(void*) == 8 ? "64-bit" : "32-bit";
    }
}

void ReadProcessor(HardwareFacts& facts, const HardwareSources& sources) {
    std::ifstream file(sources.cpuInfo);
    std::string line, key, value;
    int64_t processors = 0;
    int64_t coresPerPackage = 0;
    double currentMhz = 0.0;
    // Several processors: the last one's values win.
    while (std::getline(file, line)) {
        if (!SplitLine(line, ':', key, value)) continue;
        if (key == "processor")
            ++processors;
        else if (key == "model name")
            facts.cpu.name = value;
        else if (key == "vendor_id")
            facts.cpu.manufacturer = value;
        else if (key == "cpu cores")
            coresPerPackage = ParseInteger(value);
        else if (key == "cpu MHz")
            currentMhz = std::strtod(value.c_str(), nullptr);
    }
    // The "cpu cores" value goes before the count of "processor" entries, which includes hardware
    // threads: 8 entries with "cpu cores" 4 give 4. The count serves where that line is missing or
    // gives no positive number.
    facts.cpu.numCores = coresPerPackage > 0 ? coresPerPackage : processors;

    std::ifstream maxFrequency(sources.cpuMaxFrequency);
    std::string kiloHertz;
    // The rated maximum in kHz is preferred, 3600000 becoming 3600 MHz. Without it the momentary
    // "cpu MHz" is used, its fraction cut off: 2893.4 becomes 2893.
    if (maxFrequency >> kiloHertz && ParseInteger(kiloHertz) > 0) {
        facts.cpu.clockSpeed = ParseInteger(kiloHertz) / 1000;
    } else {
        facts.cpu.clockSpeed = static_cast<int64_t>(currentMhz);
    }

#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Returns 0 when the processor lacks this leaf; the features then stay as they were, as they
    // do on other architectures.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) facts.cpu.features = CpuFeatureNames(ecx, edx);
#endif
}

void ReadMemory(HardwareFacts& facts, const HardwareSources& sources) {
    std::ifstream file(sources.memInfo);
    std::string line, key, value;
    while (std::getline(file, line)) {
        if (SplitLine(line, ':', key, value) && key == "MemTotal") {
            // The unit after the number is ignored; 16318504 kB divided by 1024 gives 15936 MB,
            // rounded down.
            int64_t kiloBytes = ParseInteger(value);  // "16318504 kB"
            facts.megsOfRam = kiloBytes > 0 ? static_cast<uint64_t>(kiloBytes) / 1024 : 0;
            return;
        }
    }
}

// json_object_set_new takes over the new value's reference, so nothing is released here.
void SetText(json_t* object, const char* key, const std::string& text) {
    json_object_set_new(object, key, NewJsonString(text));
}

void SetNumber(json_t* object, const char* key, json_int_t number) {
    json_object_set_new(object, key, json_integer(number));
}

// The caller owns the returned object; both callers hand it straight to a root object.
json_t* GpuObject(const HardwareGpu& facts) {
    json_t* gpu = json_object();
    SetText(gpu, "name", facts.name);
    SetNumber(gpu, "megsOfRam", static_cast<json_int_t>(facts.megsOfRam));
    SetText(gpu, "driverVersion", facts.driverVersion);
    SetText(gpu, "driverDate", facts.driverDate);
    SetText(gpu, "videoModeDescription", facts.videoModeDescription);
    SetNumber(gpu, "refreshRate", static_cast<json_int_t>(facts.refreshRate));
    return gpu;
}

// Dumps and releases the survey's root.
std::optional<std::string> DumpSurvey(json_t* root) {
    // The text is a separate allocation, so the tree can go before it is copied. It comes from the
    // library's allocator and must be freed here.
    char* text = json_dumps(root, JSON_COMPACT | JSON_PRESERVE_ORDER);
    json_decref(root);
    if (!text) return std::nullopt;
    std::string result(text);
    std::free(text);
    return result;
}

}  // namespace

std::string CpuFeatureNames(uint32_t ecx, uint32_t edx) {
    struct Feature {
        const char* name;
        bool inEdx;
        int bit;
    };
    // The table's order is the order of the names in the result. With bits 25 and 26 set in edx
    // and bit 0 in ecx, the result is "SSE,SSE2,SSE3".
    static const Feature kFeatures[] = {{"SSE", true, 25},   {"SSE2", true, 26},   {"SSE3", false, 0},
                                        {"SSSE3", false, 9}, {"SSE41", false, 19}, {"SSE42", false, 20},
                                        {"AVX", false, 28}};
    std::string names;
    for (const Feature& feature : kFeatures) {
        if ((((feature.inEdx ? edx : ecx) >> feature.bit) & 1u) == 0) continue;
        if (!names.empty()) names += ",";
        names += feature.name;
    }
    return names;
}

void ReadHardwareFacts(HardwareFacts& facts, const HardwareSources& sources) {
    ReadOperatingSystem(facts, sources);
    ReadProcessor(facts, sources);
    ReadMemory(facts, sources);
}

// The order of insertion is the order of the keys in the text. Each part's reference passes to the
// root, so releasing the root in DumpSurvey frees the whole tree.
std::optional<std::string> FormatHardwareSurvey(const HardwareFacts& facts) {
    json_t* os = json_object();
    SetText(os, "name", facts.os.name);
    SetText(os, "version", facts.os.version);
    SetText(os, "architecture", facts.os.architecture);
    SetText(os, "platformSpecific", facts.os.platformSpecific);

    json_t* cpu = json_object();
    SetText(cpu, "name", facts.cpu.name);
    SetText(cpu, "manufacturer", facts.cpu.manufacturer);
    SetText(cpu, "features", facts.cpu.features);
    SetNumber(cpu, "numCores", facts.cpu.numCores);
    SetNumber(cpu, "clockSpeed", facts.cpu.clockSpeed);

    json_t* ram = json_object();
    SetNumber(ram, "megsOfRam", static_cast<json_int_t>(facts.megsOfRam));

    json_t* root = json_object();
    json_object_set_new(root, "OS", os);
    json_object_set_new(root, "CPU", cpu);
    json_object_set_new(root, "RAM", ram);
    json_object_set_new(root, "GPU", GpuObject(facts.gpu));
    return DumpSurvey(root);
}

std::string WithSurveyGpu(const std::string& survey, const HardwareGpu& gpu) {
    json_error_t error;
    json_t* root = json_loads(survey.c_str(), 0, &error);
    // Text that does not parse gives a null root, which both json_is_object and json_decref
    // accept.
    if (!json_is_object(root) || !json_object_get(root, "GPU")) {
        json_decref(root);
        return survey;
    }
    // Setting a key that is there keeps its place in the order.
    json_object_set_new(root, "GPU", GpuObject(gpu));
    // Should the dump fail, the caller gets the old survey back instead of an empty text.
    return DumpSurvey(root).value_or(survey);
}

std::string VideoModeDescription(int32_t width, int32_t height, int32_t bitsPerPixel) {
    if (width <= 0 || height <= 0) return std::string();
    // The shift is done in 64 bits because 32 bits per pixel would overflow a 32-bit one. Depths
    // outside 1 to 63 give 0 colours; 24 gives 16777216.
    const uint64_t colours = bitsPerPixel > 0 && bitsPerPixel < 64 ? uint64_t{1} << bitsPerPixel : 0;
    return std::to_string(width) + " x " + std::to_string(height) + " x " + std::to_string(colours) + " colors";
}

std::optional<std::string> HardwareSurvey() {
    HardwareFacts facts;
    ReadHardwareFacts(facts);
    return FormatHardwareSurvey(facts);
}
