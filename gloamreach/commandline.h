#pragma once
// The command-line parser both programs use, driven by a table of options per program.
//
// Arguments are read from index 1. Each one is tested against the table's names in table order
// by substring (the argument contains the name anywhere), and the first row that matches takes
// it; an argument that matches no row is skipped. Order therefore matters: a name contained in
// another ("+connect" in "+connect_region") comes after it. A row with values takes that many
// following arguments and always steps past them, also when it refuses them. When fewer remain,
// its message is collected and only the option itself is consumed. Messages are collected into
// one text, logged once the logger exists; no option ever stops start-up.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

template <typename Settings>
struct CommandLineOption {
    // Stores the values (none for a flag) into the settings; false when they are refused.
    using Apply = bool (*)(Settings& settings, const char* const* values, std::string& messages);

    const char* name = nullptr;
    const char* alias = nullptr;  // a second name of the same option, or null
    int valueCount = 0;
    Apply apply = nullptr;
    // Collected when the values are missing or refused; null for none.
    const char* message = nullptr;
    // Collected whenever the option is seen, before it is applied (deprecation warnings).
    const char* notice = nullptr;
    // Once stored, the value's characters are overwritten with '*' in the argument list, so the
    // logged command line and the process's visible arguments never show it.
    bool secret = false;
};

template <typename Settings>
const CommandLineOption<Settings>* FindCommandLineOption(std::span<const CommandLineOption<Settings>> table,
                                                         const char* argument) {
    for (const CommandLineOption<Settings>& option : table) {
        if (std::strstr(argument, option.name) || (option.alias && std::strstr(argument, option.alias))) return &option;
    }
    return nullptr;
}

template <typename Settings>
void ParseCommandLine(std::span<const CommandLineOption<Settings>> table, Settings& settings, int argc, char** argv,
                      std::string& messages) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        const CommandLineOption<Settings>* option = FindCommandLineOption(table, argv[i]);
        if (!option) continue;
        if (option->notice) messages += option->notice;
        if (argc - 1 - i < option->valueCount) {
            if (option->message) messages += option->message;
            continue;
        }
        char* const* values = argv + i + 1;
        const bool accepted = option->apply ? option->apply(settings, values, messages) : true;
        if (!accepted && option->message) messages += option->message;
        if (option->secret) {
            for (int v = 0; v < option->valueCount; ++v) std::memset(values[v], '*', std::strlen(values[v]));
        }
        i += option->valueCount;
    }
}

// Every argument from index 1, each followed by one blank: the text of "Command Line Arguments: %s"
// and of the crash reports.
std::string JoinCommandLineArguments(int argc, char** argv);

// Value readers of the option tables. Numbers are read as the C library's atoi reads them.
// A port in 1024..65535.
bool ReadPortValue(const char* text, uint16_t& out);
// A number in minimum..maximum, stored as 16 bits.
bool ReadRangeValue(const char* text, int minimum, int maximum, uint16_t& out);
