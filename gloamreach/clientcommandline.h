#pragma once
// The client's command line: its option table over the shared parser, and what parsing yields
// beside the process-wide CommandLineOptions record.
#include <span>
#include <string>

#include "gloamreach/commandline.h"
#include "simlib/commandlineoptions.h"

struct ClientCommandLine {
    CommandLineOptions options;
    // Settings that live with their owners rather than in the record.
    std::string lobbyId;  // "+connect_lobby": joined once start-up has finished
    bool submitDataFiles = false;
    bool noVSync = false;
    bool alternateGC = false;
    // The collected warnings and usage messages, each ending in a line break.
    std::string messages;
};

std::span<const CommandLineOption<ClientCommandLine>> GetClientCommandLineTable();

// Parses argv over the given defaults. "-persistent_storage_root" also sets the storage root at
// once; "+password" leaves asterisks in argv.
ClientCommandLine ParseClientCommandLine(int argc, char** argv, const CommandLineOptions& defaults);
