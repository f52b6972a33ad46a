/*
 * Holds the single steps of start-up, which the process services and the application put together,
 * and the platform's part of a frame. Steps that can fail report it by their return value: an int
 * is 0 to go on or the exit code to end with, while OpenDataFolder() returns false.
 * StartProcessLogging() has to claim the storage folder before it touches a log file there, and
 * the later steps write to the logger it installs. Settings pass between the steps through the
 * process-wide command line options and web-service settings.
 */
#include "gloamreach/startupsteps.h"

#include <jansson.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>

#include "gamelib/bugreport.h"
#include "gamelib/game.h"
#include "gloamreach/distributionplatform.h"
#include "simlib/commandlineoptions.h"
#include "simlib/metricsconfig.h"
#include "simlib/webservices.h"
#include "systemlib/appversion.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/memorymanager.h"
#include "systemlib/memorystatus.h"
#include "systemlib/messagebox.h"
#include "systemlib/orvufile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/storagefolderlock.h"

namespace {

constexpr uint32_t kFileLoadBudget = 20971520;
constexpr uint32_t kFileHandleCount = 128;

const MemoryManager::SmallBlockClass kSmallBlockClasses[] = {
    {16, 400000}, {32, 200000}, {64, 150000}, {128, 80000}, {256, 25000}, {512, 10000}, {1024, 3000},
};

void* JsonAlloc(size_t size) { return MemAlloc(size); }
void JsonFree(void* pointer) { MemFree(pointer); }

using Clock = std::chrono::steady_clock;

// A game asked to stop a moment ago may not have heard of it yet.
constexpr std::chrono::seconds kRunningGameGrace{1};
// A game that is ending lets go of its folder once its shutdown is through: a few seconds, more on
// a busy machine.
constexpr std::chrono::seconds kEndingGameBound{15};

// Why the game ends, on its console and, where the player may have started it from a desktop, in
// the system's box.
void RefuseStorageFolder(const std::string& reason) {
    // This runs before the log file is opened, so the line cannot be found in the folder's log;
    // the box repeats the reason for a player without a console.
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "[CRITICAL] %s", reason.c_str());
    PresentMessageBox("Gloamreach", reason.c_str());
}

// Takes the folder, waiting for a game that is ending there: how long it waited, or nothing once
// the game was refused and told why.
std::optional<Clock::duration> TakeStorageFolder(const std::string& folder, StorageFolderLock& lock) {
    const Clock::time_point start = Clock::now();
    StorageFolderLock::Wait wait;
    wait.runningGrace = kRunningGameGrace;
    wait.endingBound = kEndingGameBound;
    // Tells a real wait from the time Take() needs anyway. Only the callback sets it, so a folder
    // that was free gives exactly zero, which the caller tests for.
    bool waited = false;
    wait.onWaiting = [&] {
        waited = true;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "The storage folder %s is held by a game that is ending: this one waits for it to end (at most %d s)",
            folder.c_str(), static_cast<int>(kEndingGameBound.count()));
    };
    switch (lock.Take(folder, wait)) {
        case StorageFolderLock::Result::kInUse:
            RefuseStorageFolder("The storage folder " + folder +
                                " is in use by another game: this one ends without touching its files");
            return std::nullopt;
        case StorageFolderLock::Result::kEnding:
            RefuseStorageFolder("The storage folder " + folder + " is still held by a game that is ending, after " +
                                std::to_string(kEndingGameBound.count()) +
                                " s: this one ends without touching its files");
            return std::nullopt;
        default:
            // Reached for every result but the two refusals. If the callback ran and Take() came
            // back after 3 s, the answer is about 3 s; if it did not run, the answer is zero
            // however long the call took.
            return waited ? Clock::now() - start : Clock::duration::zero();
    }
}

}  // namespace

void ConfigureAllocators() {
    // Must come before any other use of Jansson: a block taken from its default allocator would
    // otherwise be handed to JsonFree() later.
    json_set_alloc_funcs(&JsonAlloc, &JsonFree);
    MemoryManager::SetSmallBlockConfig(static_cast<uint32_t>(std::size(kSmallBlockClasses)), kSmallBlockClasses);
}

void LogStartingUp(const std::string& storageFolder) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "PersistRootStorage is now %s ", storageFolder.c_str());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Starting Up");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Version: %i", AppVersion::GetVersionNumber());
}

// Uploads the data files and waits for the outcome. It returns 1 after a success as well as after
// a failure, because a program started for the upload ends here instead of going on to the game.
int SubmitDataFiles() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Uploading data files...");
    // This runs before the managers that read the web-service settings: the upload's endpoint and
    // certificate authority come from them.
    IniFile settings;
    if (LoadWebServiceSettingsFile(settings)) ApplyWebServiceSettings(settings, GetWebServiceSettings());
    BugReport::Start(std::string());
    // Start() is followed by a blocking wait, so the outcome is read only once the upload has
    // ended.
    BugReport::Wait();
    if (BugReport::Succeeded()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Data files uploaded. Code: %s", BugReport::GetUserCode().c_str());
    } else {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "There was a problem uploading your data files.");
    }
    return 1;
}

void LogCurrentTime() {
    const std::time_t now = std::time(nullptr);
    std::string text = std::ctime(&now);
    // ctime() ends its text with a line break, which would split the log line: "Wed Jan  1
    // 00:00:00 2014" arrives as 25 characters and is logged as 24.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Current time: %s", text.c_str());
}

// Only version number -1 gets a metrics file. Any other version gets a logger with no file and no
// channels, so callers can install it without a test for null. The name is appended to the folder
// as it stands, so the folder must end in a separator: "saves/" gives "saves/metrics_log", but
// "saves" gives "savesmetrics_log".
std::unique_ptr<Logger> CreateMetricsLogger(const std::string& folder) {
    auto logger = std::make_unique<Logger>();
    if (AppVersion::GetVersionNumber() == -1) {
        logger->OpenFile((folder + "metrics_log").c_str());
        logger->SetConsoleLevel(3);
        logger->SetFileLevel(0);
    } else {
        logger->SetChannelMask(0);
    }
    return logger;
}

void LogBuildBanner(const char* platformText) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Gloamreach: %s %s", AppVersion::GetVersion(), platformText);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Build Date: %s", AppVersion::GetBuildDate());
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Mode: %d-bit", 64);
}

void LogCommandLine(const std::string& arguments, const std::string& messages) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Command Line Arguments: %s", arguments.c_str());
    if (!messages.empty()) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", messages.c_str());
}

int StartDistributionPlatform(ClientDistributionPlatform& platform, Application* application, int argc, char** argv,
                              const std::string& commandLine) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Initializing distribution platform");
    // Installed before Initialize(), so that the handler is already in place while the store
    // starts.
    platform.InitMinidumpHandler(application, commandLine.c_str());
    if (int result = platform.Initialize(argc, argv)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error, %s failed to initialize, result=%d...",
            platform.GetName().c_str(), result);
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "The application will now exit");
        return result;
    }
    const std::string name = platform.GetName();
    if (int buildId = platform.GetAppBuildId(); buildId != -1)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s AppBuildID: %d", name.c_str(), buildId);
    if (std::string beta = platform.GetBetaName(); !beta.empty())
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s BetaName(Branch): [%s]", name.c_str(), beta.c_str());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "....Done");
    // Stored only once the platform has started; after a failure the option keeps its earlier
    // value.
    GetCommandLineOptions().distributionPlatformName = name;
    return 0;
}

int PostInitializeDistributionPlatform(ClientDistributionPlatform& platform, int argc, char** argv) {
    const int result = platform.PostInitialize(argc, argv);
    if (result) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error, %s failed to post initialize, result=%d...",
            platform.GetName().c_str(), result);
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "The application will now exit");
    }
    return result;
}

void FixDpi() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Fixing DPI");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "...Done");
}

// Changes the working directory of the whole process, so relative paths used with the system
// afterwards start from the data folder. If the change fails, the file layer is not started; the
// caller keeps the returned value to know whether it has to be shut down.
bool OpenDataFolder(const std::string& folder) {
    if (::chdir(folder.c_str()) != 0) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Cannot open the data folder %s", folder.c_str());
        return false;
    }
    OrvuFile::Settings settings;
    settings.readBudget = kFileLoadBudget;
    settings.handleBlockCount = kFileHandleCount;
    return OrvuFile::Initialize(settings);
}

// Logs the survey as compact JSON on one line with its keys in their order: {"b": 1, "a": 2}
// becomes {"b":1,"a":2}. Text that does not parse is logged unchanged, and an empty survey logs
// nothing.
void LogHardwareStats(const std::string& survey) {
    if (survey.empty()) return;
    std::string printed = survey;
    json_error_t error;
    if (json_t* value = json_loads(survey.c_str(), 0, &error)) {
        if (char* text = json_dumps(value, JSON_COMPACT | JSON_PRESERVE_ORDER)) {
            printed = text;
            std::free(text);
        }
        json_decref(value);
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "HardwareStats:%s", printed.c_str());
}

int StartGame(cGame& game) {
    // The second half runs only if the first succeeded, and StartPlaying() only after both.
    if (!game.InitializeOnMainThread(0) || !game.InitializeOffMainThread()) {
        ShowMessageBox("Error during initialization", "Error");
        return 1;
    }
    if (!game.StartPlaying()) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error during game initialization!");
        return 1;
    }
    return 0;
}

// Update() goes first because it is what brings in the store's news that the calls below hand on.
// result is written only when the store asks for an end; otherwise the caller's value stands. The
// 2 is the same quit value that FrameLoop::UpdateGame() returns.
void RunPlatformFrame(ClientDistributionPlatform& platform, cGame& game, int& result) {
    platform.Update();
    if (platform.ShutdownRequested()) {
        game.RequestShutdown();
        result = 2;
    }
    if (platform.TakeFloatingKeyboardDismissed()) game.OnFloatingKeyboardDismissed();
    // Called every frame, also with an empty text when no notice is waiting.
    game.DisplayAntiAddictionNotification(platform.TakePendingNotification());
}

// Installs the main logger, claims the storage folder, opens the logs and writes the first lines.
// Returns 0 to go on, or 1 when the folder was refused or the data files were submitted; in both
// of those cases metrics is left as it was. The folder lock stays with the caller, who has to hold
// it for as long as the logs are in use.
int StartProcessLogging(const std::string& folder, const char* logName, bool submitDataFiles,
                        StorageFolderLock& folderLock, std::unique_ptr<Logger>& log, std::unique_ptr<Logger>& metrics) {
    // The main logger's channels once started: every one but 2 and 16.
    constexpr uint32_t kStartedChannelMask = static_cast<uint32_t>(-19);
    const CommandLineOptions& options = GetCommandLineOptions();
    log = std::make_unique<Logger>();
    // Installed before it has a file, so that the messages about waiting for the folder or being
    // refused it have a logger to go to.
    SetLogger(log.get());
    // Opening the log moves the last session's files aside: in a folder another game runs in,
    // those are that game's live log.
    const std::optional<Clock::duration> waited = TakeStorageFolder(folder, folderLock);
    if (!waited) return 1;
    if (options.backupLogCount != 0) BackupLogFile(folder.c_str(), logName, options.backupLogCount);
    // A log that cannot be opened does not end start-up; the notice goes to stderr because the log
    // itself cannot carry it.
    if (!log->OpenFile((folder + logName).c_str())) std::fprintf(stderr, "Cannot open the log in %s\n", folder.c_str());
    const std::string secondary = PersistentStorage::GetSecondaryLogPath(options.secondaryLogPrefix, logName);
    if (!secondary.empty()) log->OpenSecondaryFile(secondary);
    LogMemoryStatus(false);
    LogStartingUp(folder);
    // Says again what was logged when the wait began, because the log file was not open at that
    // time.
    if (*waited != Clock::duration::zero())
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "Waited %.1f s for the game that was ending to let go of the storage folder",
            std::chrono::duration<double>(*waited).count());
    if (submitDataFiles) return SubmitDataFiles();

    LogCurrentTime();
    // -19 is the complement of 18, which is 16 + 2, so just those two bits are clear. The mask is
    // set this late so that it does not apply to the lines logged above.
    log->SetChannelMask(kStartedChannelMask);
    log->SetFileLevel(0);
    metrics = CreateMetricsLogger(folder);
    SetMetricsLogger(metrics.get());
    LogBuildBanner(AppVersion::GetPlatform());
    return 0;
}
