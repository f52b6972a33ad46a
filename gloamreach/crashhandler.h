#pragma once
// The crash handler: on a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) or an unhandled
// C++ exception it writes a dump file in the minidump layout ("MDMP" header, stream directory)
// with an exception stream (the signal, the faulting address and the registers of the signal
// context), the modules mapped into the process (/proc/self/maps) and five comment streams: the
// build, the script stack, the last 20 lines of the log (newest first) and the client's and the
// server's mods. The signal's default action follows, so the process still ends as it would have.
//
// The handler runs where the crashed thread may hold any lock, the C heap's included: it builds
// its texts in a 1 MB reserve mapped at installation (a small static buffer without one), reads
// the log file and the maps with read(2), writes with write(2) and allocates nothing. A fault
// inside it ends the process at once. The mod lists are published by the program while it runs,
// since reading them at crash time would mean calling into the scripts.
#include <cstddef>
#include <string>
#include <vector>

struct lua_State;
class Application;

namespace CrashHandler {

// Reads the script state of the simulation at crash time (no locks, no allocation); may return null.
using ScriptStateReader = lua_State* (*)(void* context);

struct Settings {
    // "client", or the server's kind; names the file "gloamreach_<kind>.dmp" and the version stream.
    std::string kind = "client";
    // The folder the dump goes into (the storage root), "/"-terminated, as the disk sees it.
    std::string folder;
    // The log file whose last lines the dump carries; empty for none.
    std::string logPath;
    ScriptStateReader scriptState = nullptr;
    void* scriptContext = nullptr;
};

// Logs "Initializing Minidump handler", maps the reserve ("Failed to initialize crash buffer"
// when it cannot) and takes over the five signals on an alternate stack and the terminate
// handler; logs "....Done". Installing again replaces the settings.
void Install(const Settings& settings);
// Gives the signals and the terminate handler back and unmaps the reserve.
void Uninstall();
bool IsInstalled();
// The dump file's path.
std::string GetDumpPath();

// The mod lists the next dump carries: the scripts' detailed list of enabled mods ("none\n" when
// empty) and the server listing's mods, one "name:modinfo version:v\n" line each. Main thread;
// texts longer than 4 KB are cut.
void SetModLists(const std::string& clientMods, const std::string& serverMods);
// Renames what the next dump calls itself: "gloamreach_<kind>.dmp" in the installed folder and the
// version stream's word. Main thread; a crash meanwhile sees the old name or the new one whole.
void SetKind(const std::string& kind);

}  // namespace CrashHandler

struct ServerModInfo;
// The server listing's mods as the dump carries them, one "name:modinfo version:v\n" line each.
std::string FormatServerMods(const std::vector<ServerModInfo>& mods);

// The client's handler: the dump "gloamreach_client.dmp" in the storage root, the main log's last
// lines and the game's simulation's script stack.
void InstallCrashHandler(Application* application);
// Publishes the game's current mod lists to the handler (main thread, no update running).
void PublishCrashModLists(Application* application);
