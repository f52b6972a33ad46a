#pragma once
// Steps of start-up, of the frame and of shutdown that both programs run the same way. Each
// program's Application calls them in its own order, with its own folders and names.
#include <memory>
#include <string>

class Application;
class Logger;
class StorageFolderLock;
class ClientDistributionPlatform;
class cGame;

// The JSON library allocates through the engine's allocator; the heaps get their size classes.
void ConfigureAllocators();

// "PersistRootStorage is now %s ", "Starting Up" and "Version: %i".
void LogStartingUp(const std::string& storageFolder);
// The data-file upload mode: logs its outcome and returns start-up's exit code, always 1.
int SubmitDataFiles();
// "Current time: %s" with the local time.
void LogCurrentTime();
// The metrics log: "metrics_log" in the folder in a development build (version -1); in every
// other build a logger that writes nothing.
std::unique_ptr<Logger> CreateMetricsLogger(const std::string& folder);
// The process's log ("<folder><logName>", its backups kept as the command line asks), the start-up
// lines and the metrics log, into the caller's loggers; 0, or in the data-file upload mode its
// exit code. The folder is taken into folderLock before any file in it is touched. Another game
// that holds it and is ending is waited for (15 s at most), which the console and then the log say;
// one that goes on running (or one that takes longer to end) ends this start-up with 1, and the
// reason goes to the console and to the program's message box, where it has one.
int StartProcessLogging(const std::string& folder, const char* logName, bool submitDataFiles,
                        StorageFolderLock& folderLock, std::unique_ptr<Logger>& log, std::unique_ptr<Logger>& metrics);
// The build banner with the platform text of the program.
void LogBuildBanner(const char* platformText);
// "Command Line Arguments: %s", then the collected messages when there are any.
void LogCommandLine(const std::string& arguments, const std::string& messages);

// Initialize of the platform service with the crash handler before it; 0 or the platform's code,
// logged. On success the platform's name becomes the distribution platform name.
int StartDistributionPlatform(ClientDistributionPlatform& platform, Application* application, int argc, char** argv,
                              const std::string& commandLine);
// PostInitialize, logged like Initialize.
int PostInitializeDistributionPlatform(ClientDistributionPlatform& platform, int argc, char** argv);
// Display scaling is the window system's business here: only the two lines are logged.
void FixDpi();

// Changes to the data folder and starts the file layer; false (logged) when the folder is not there.
bool OpenDataFolder(const std::string& folder);
// "HardwareStats:%s" with the survey as the JSON writer prints it; nothing without a survey.
void LogHardwareStats(const std::string& survey);
// The game's three start-up calls: 0, or 1 after the failure's message.
int StartGame(cGame& game);
// The platform's part of a frame: its update, a shutdown request (result 2), the keyboard
// dismissal and the pending notification, each passed to the game.
void RunPlatformFrame(ClientDistributionPlatform& platform, cGame& game, int& result);
