#pragma once
// What the options of both programs' command lines do with their values, written once for any
// parse record that holds the process's CommandLineOptions as its member `options`.
#include <cstdlib>
#include <cstring>
#include <string>

#include "gloamreach/commandline.h"
#include "simlib/commandlineoptions.h"
#include "systemlib/childprocess.h"
#include "systemlib/persistentstorage.h"

namespace commandlineactions {

using Values = const char* const*;

// A flag of the record: the member it sets, and the value it gets.
template <typename Line, bool CommandLineOptions::*Member, bool Value = true>
bool SetFlag(Line& line, Values, std::string&) {
    line.options.*Member = Value;
    return true;
}

template <typename Line, std::string CommandLineOptions::*Member>
bool SetText(Line& line, Values values, std::string&) {
    line.options.*Member = values[0];
    return true;
}

template <typename Line, uint16_t CommandLineOptions::*Member>
bool SetPort(Line& line, Values values, std::string&) {
    return ReadPortValue(values[0], line.options.*Member);
}

template <typename Line>
bool SetDisableDataCollection(Line& line, Values, std::string&) {
    line.options.offline = true;
    line.options.dataCollection = false;
    return true;
}

template <typename Line>
bool SetTick(Line& line, Values values, std::string&) {
    return ReadRangeValue(values[0], 15, 60, line.options.tick);
}

template <typename Line>
bool SetPlayers(Line& line, Values values, std::string&) {
    return ReadRangeValue(values[0], 1, 64, line.options.players);
}

template <typename Line>
bool SetBackupLogs(Line& line, Values, std::string&) {
    line.options.backupLogCount = 100;
    return true;
}

template <typename Line>
bool SetBackupLogCount(Line& line, Values values, std::string&) {
    line.options.backupLogCount = std::atoi(values[0]);
    return true;
}

template <typename Line>
bool SetBackupLogPeriod(Line& line, Values values, std::string&) {
    line.options.backupLogPeriod = std::atoi(values[0]);
    return true;
}

// Also sets the storage root at once; a relative path is used, with a warning.
template <typename Line>
bool SetStorageRoot(Line& line, Values values, std::string& messages) {
    const char* path = values[0];
    line.options.persistentStorageRoot = path;
    PersistentStorage::SetStorageRoot(path);
    if (path[0] != '/' && std::strncmp(path, "APP:", 4) != 0) {
        messages +=
            "[WARNING] It looks like you're passing a relative path to -persistent_storage_root. Please use an "
            "absolute path.\n";
    }
    return true;
}

// A text that is no number gives 0, which watches nothing.
template <typename Line>
bool SetParentProcess(Line& line, Values values, std::string&) {
    line.options.parentProcessId = StringToULong(values[0]);
    return true;
}

}  // namespace commandlineactions
