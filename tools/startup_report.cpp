// Start-up report of the engine foundation: opens the log in a storage folder and logs the
// build information and the long memory report. Stands in for the main job until the
// simulation runner exists.
#include <cstdio>
#include <cstring>
#include <string>

#include "systemlib/appversion.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/memorymanager.h"
#include "systemlib/memorystatus.h"
#include "systemlib/timer.h"

int main(int argc, char** argv) {
    std::string root = "storage";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-persistent_storage_root") == 0) root = argv[i + 1];
    }
    InitTimerFrequency();
    FileUtil::CreateDirectory(root);
    Logger logger;
    SetLogger(&logger);
    if (!logger.OpenFile((root + "/client_log").c_str())) {
        std::fprintf(stderr, "cannot open the log in %s\n", root.c_str());
        SetLogger(nullptr);
        return 1;
    }
    logger.SetChannelMask(kClientLogChannelMask);

    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Gloamreach: %s %s", AppVersion::GetVersion(), AppVersion::GetPlatform());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Build Date: %s", AppVersion::GetBuildDate());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Version: %i", AppVersion::GetVersionNumber());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "AppVersion::GetArchitecture() %s", AppVersion::GetArchitecture());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Log file: %s", logger.GetPath().c_str());
    LogMemoryStatus(false);

    SetLogger(nullptr);
    MemoryManager::Shutdown();
    return 0;
}
