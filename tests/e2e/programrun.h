#pragma once
// The two programs on the sample, each run as another process on a temporary storage root the
// way a player or an operator runs them: started through ChildProcess with a console line pipe,
// their standard output kept in a file of the root, stopped by a signal, a console line or a
// kill.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "systemlib/childprocess.h"

namespace e2e {

inline constexpr auto kBound = std::chrono::seconds(180);

// A seed whose world the sample lays out quickly. The clock's seed would make the time to the
// first world vary more than tenfold from run to run (some layouts take tens of seconds under
// the thread sanitizer alone).
inline constexpr const char* kWorldSeed = "3";

// Polls the condition (a few times a second: it reads files) until it holds or kBound passes.
bool WaitFor(const std::function<bool()>& done);

// The shard folder of the sample's default cluster in a storage root, and its save folder.
std::string ShardFolder(const testsupport::TempDir& root);
std::string SaveFolder(const testsupport::TempDir& root);

// Writes the sample's multiplayer settings ("key = value" lines) into the save folder of the
// server's shard, or of the client. The server's shard settings ask for any free port unless
// fixedPort: tests that run at the same time never meet on the default one. A new world grows
// from kWorldSeed unless the lines name another seed.
void WriteSampleSettings(const testsupport::TempDir& root, const std::string& lines, bool fixedPort = false);
void WriteClientSampleSettings(const testsupport::TempDir& root, const std::string& lines);

// The ten-digit snapshot files of a session folder, numbers ascending.
std::vector<unsigned> SnapshotNumbers(const std::string& sessionFolder);
std::string SnapshotName(unsigned number);

class ProgramRun {
public:
    // program runs with "-persistent_storage_root <root>" and the arguments, its log at logPath;
    // the stop signal names go to ChildProcess (empty: SIGTERM stops it).
    ProgramRun(const testsupport::TempDir& root, const std::string& program, const std::string& logPath,
               std::vector<std::string> arguments, const std::string& stopSignal = std::string(),
               const std::string& noSaveStopSignal = std::string());
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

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
    std::string mLogPath;
    std::string mOutputPath;
    std::unique_ptr<ChildProcess> mProcess;
    int mInput = -1;
    bool mStarted = false;
};

// The dedicated server, with the settings, log and saves of its shard in the root.
class ServerRun : public ProgramRun {
public:
    ServerRun(const testsupport::TempDir& root, std::vector<std::string> arguments,
              const std::string& stopSignal = std::string(), const std::string& noSaveStopSignal = std::string());
};

// The client, headless (GLR_CLIENT_HEADLESS=1), with its own storage root.
class ClientRun : public ProgramRun {
public:
    ClientRun(const testsupport::TempDir& root, std::vector<std::string> arguments = {});
};

// Fails the test when a script error shows in the log.
void ExpectCleanScripts(const std::string& log);

}  // namespace e2e
