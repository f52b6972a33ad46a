/*
 * Holds the process's one options record, built on first use, and picks the product folder by
 * build branch.
 */
#include "simlib/commandlineoptions.h"

#include <cstring>

#include "systemlib/appversion.h"

CommandLineOptions& GetCommandLineOptions() {
    static CommandLineOptions options;
    return options;
}

const char* GetConfigFolderName() {
    return std::strcmp(AppVersion::GetBranch(), "staging") == 0 ? "GloamreachBetaBranch" : "Gloamreach";
}
