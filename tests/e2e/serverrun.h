#pragma once
// The dedicated server on the sample, run as another process on a temporary storage root the
// way an operator runs it: started through ChildProcess with a console line pipe, its standard
// output kept in a file of the root, stopped by a signal, a console line or a kill.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "systemlib/childprocess.h"

namespace e2e {

inline constexpr auto kBound = std::chrono::seconds(180);

// Polls the condition (a few times a second: it reads files) until it holds or kBound passes.
bool WaitFor(const std::function<bool()>& done);

// The shard folder of the sample's default cluster in a storage root, and its save folder.
std::string ShardFolder(const testsupport::TempDir& root);
std::string SaveFolder(const testsupport::TempDir& root);

// Writes the sample's multiplayer settings ("key = value" lines) into the root's save folder.
void WriteSampleSettings(const testsupport::TempDir& root, const std::string& lines);

// The ten-digit snapshot files of a session folder, numbers ascending.
std::vector<unsigned> SnapshotNumbers(const std::string& sessionFolder);
std::string SnapshotName(unsigned number);

class ServerRun {
public:
    // arguments follow "-persistent_storage_root <root>"; the stop signal names go to
    // ChildProcess (empty: SIGTERM stops it).
    ServerRun(const testsupport::TempDir& root, std::vector<std::string> arguments,
              const std::string& stopSignal = std::string(), const std::string& noSaveStopSignal = std::string());
    ~ServerRun();
    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;

    bool Started() const { return mStarted; }
    void WriteLine(const std::string& line);
    // The normal stop: the stop signal, or SIGTERM.
    void Stop();
    void Kill();
    // Waits for the end; its exit code (-1 when it did not end within kBound).
    int WaitForExit();
    bool Exited();

    std::string Log() const;
    std::string Output() const;
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    // Waits until the log holds the text; false when the server ended or kBound passed first.
    bool WaitForLog(const std::string& text);
    // The rest of the log line that starts with the text ("" when there is none), the last one.
    std::string LogLineAfter(const std::string& text) const;

private:
    const testsupport::TempDir& mRoot;
    std::unique_ptr<ChildProcess> mProcess;
    int mInput = -1;
    bool mStarted = false;
};

// Fails the test when a script error shows in the log.
void ExpectCleanScripts(const std::string& log);

}  // namespace e2e
