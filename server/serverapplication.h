#pragma once
// The dedicated server's application: the client's start-up order with the server's folders,
// settings and platform service, no render or simulation thread, a frame with no drawing, and
// the scripts' save before everything is taken down. One instance, a local of the server's
// process body (ServerProcessMain).
#include <cstdint>
#include <memory>
#include <string>

#include "gloamreach/processservices.h"
#include "server/servercrashdumps.h"

class cGame;
class FrameLoop;
class RemoteCommandInput;

class ServerApplication {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kFailure = 1;
    static constexpr float kKeepAwakeInterval = 180.0f;

    ServerApplication();
    ~ServerApplication();
    ServerApplication(const ServerApplication&) = delete;
    ServerApplication& operator=(const ServerApplication&) = delete;

    // The data folder start-up changes to; "../data" beside the program unless set (tests).
    void SetDataFolder(const std::string& folder) { mDataFolder = folder; }
    // Whether standard input is read as console commands (off in in-process tests).
    void SetConsoleInputEnabled(bool on) { mConsoleInputEnabled = on; }

    // 0 when the game plays, 1 on a failed start-up, else the platform's code.
    int Initialize(int argc, char** argv);
    // One frame; false asks the loop to stop.
    bool Frame(float dt);
    // The scripts' save ("SaveAndShutdown"), or their stop without saving ("Shutdown"); nothing
    // after a failed Initialize, and the stop without saving for a server whose hosting failed to
    // start (it did not start). From here on the server is ending: a server started on its shard
    // waits for it.
    void SaveAndShutdown(bool save);
    // Safe after any Initialize, also a failed one. Answers the exit status: the one given, but 1
    // in place of 0 when a save the scripts made in SaveAndShutdown failed (refused, not written,
    // or lost with the save archive's last write), which the log's last line then tells; a
    // supervisor must not read a lost save as a clean stop. A server that did not start writes
    // nothing here: neither its settings nor its shard's archive.
    int Shutdown(int status = kSuccess);

    cGame* GetGame() const { return mGame.get(); }
    RemoteCommandInput* GetConsoleInput() const { return mConsoleInput.get(); }

private:
    // Whether the game started: Initialize went through and the hosting, if tried, began.
    bool Started() const;
    int MountAndLoadSettings();
    void ReadClusterSettings();
    // The render frame the client ends after drawing, ended without drawing.
    void EndRenderFrame();

    ProcessServices mServices;
    std::unique_ptr<cGame> mGame;
    std::string mHardwareStats;
    float mKeepAwakeCountdown = 0.0f;

    std::unique_ptr<FrameLoop> mFrameLoop;
    std::unique_ptr<RemoteCommandInput> mConsoleInput;
    ServerCrashReport mCrashReport;

    std::string mDataFolder;
    bool mConsoleInputEnabled = true;
    // Whether the storage counted the failed saves of SaveAndShutdown.
    bool mCountedShutdownSave = false;
    bool mInitialized = false;
};

struct NetworkCommandLine;
// The network manager's options of this process: the shared ones and the server's hosting options.
NetworkCommandLine MakeServerNetworkCommandLine();
struct ServerAccountStartup;
// The account's sign-in options of this process: its token, its offline and data-collection choices.
ServerAccountStartup MakeServerAccountStartup();

// The server's process body: console events, the signals between processes when a prefix was
// given, the parent watch, the application and the paced loop, the scripts' save. Returns the
// exit code.
int ServerProcessMain(int argc, char** argv);
