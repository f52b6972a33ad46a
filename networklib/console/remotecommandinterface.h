#pragma once
// The cloud server's second line reader: the hosting backend's commands over the backend channel.
// A line may begin with control commands, which need no script lock:
//   RCITimeout(<digits>)  the longest wait for either lock, in milliseconds (50 at start)
//   RCIFileLock(...)      takes the file layer's lock and keeps it across lines, so the backend
//                         can copy save files while the world runs
//   RCIFileUnlock(...)    releases it once
// Whatever is left runs, on this reader's thread, as the scripts' ExecuteConsoleCommand under the
// game's script lock, with print going back over the channel; a command that cannot get the lock
// within the time-out, or finds no simulation to run in, is dropped. Replies on the channel:
// "GLR_FileLockSuccess", "GLR_FileLockBusy", "GLR_LuaBusy" (command dropped) and
// "GLR_RemoteCommandDone" (command ran), each a line. The network manager starts the reader once
// its game is set.
#include <cstdint>
#include <optional>
#include <string>

#include "networklib/console/remotecommandinput.h"

class Mutex;
class cNetworkManager;

class RemoteCommandInterface : public StreamInput {
public:
    static constexpr uint32_t kDefaultTimeoutMs = 50;
    // Every wait is cut to this, whatever time-out was asked for: with a held file lock and a
    // frame waiting for a file, an endless wait here would never end.
    static constexpr uint32_t kLongestWaitMs = 60000;

    explicit RemoteCommandInterface(cNetworkManager& network);
    ~RemoteCommandInterface() override;

    // The argument of a control command at the start of the line, which then loses the command;
    // none (line unchanged) unless the prefix stands at the very start and a ")" follows characters
    // that all pass the test.
    static std::optional<std::string> TakeControlCommand(std::string& line, const char* prefix, bool digitsOnly);

protected:
    // The reader's loop; however it ends, the file locks this thread still holds go with it.
    void Main() override;
    bool ReadLine(char* buffer, size_t size) override;
    void OnLineRead(const std::string& line) override;
    // Runs the line as a remote script command; the caller holds the script lock. False when
    // there was no simulation to run it in.
    bool ExecuteLine(const std::string& line);

private:
    bool TryTimeout(std::string& line);
    bool TryFileLock(std::string& line);
    bool TryFileUnlock(std::string& line);
    uint32_t Wait() const;
    // Takes the lock within the time-out, waiting in short slices: a server that stops holds the
    // script lock while it waits for this reader, which must then give up at once.
    bool TakeLock(Mutex& lock);
    void Reply(const char* text);
    void ReleaseFileLocks();

    cNetworkManager& mNetwork;
    uint32_t mTimeout = kDefaultTimeoutMs;  // the reader's thread only
    int mFileLocksHeld = 0;                 // the reader's thread only
};
