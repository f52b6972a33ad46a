// Start-up report of the engine foundation: opens the log in a storage folder and logs what
// the build and the machine look like. Stands in for the main job until the simulation runner exists.
#include <cstdio>
#include <cstring>
#include <string>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"

int main(int argc, char** argv) {
    std::string root = "storage";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-persistent_storage_root") == 0) root = argv[i + 1];
    }
    FileUtil::CreateDirectory(root);
    Logger logger;
    SetLogger(&logger);
    if (!logger.OpenFile((root + "/client_log").c_str())) {
        std::fprintf(stderr, "cannot open the log in %s\n", root.c_str());
        return 1;
    }
    logger.SetChannelMask(kClientLogChannelMask);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Gloamreach engine foundation start-up report");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Log file: %s", logger.GetPath().c_str());
    SetLogger(nullptr);
    return 0;
}
