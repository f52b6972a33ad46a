// A stand-in for a dedicated server under a supervising client: joins the parent's signal
// session, raises "<prefix>_Starting" and "<prefix>_Ready", then runs until "<prefix>_Kill" or
// "<prefix>_ShutdownNoSave" arrives (exit 0), its parent goes away (exit 3) or its time runs
// out (exit 4). The child-process tests start it.
//
//   -sigprefix <prefix>             signal prefix; without one no signal is used
//   -monitor_parent_process <pid>   end when that process ends
//   -ignore_sigterm                 refuse SIGTERM (only SIGKILL ends it)
//   -ignore_kill                    stay when "<prefix>_Kill" or "<prefix>_ShutdownNoSave" arrives
//   -signals <suffix,...>           the signals raised at the start instead of "_Starting,_Ready"
//   -write_args <file>              write the working folder and every argument, each ended by a NUL
//   -exit <code>                    end at once with that code (after -write_args)
//   -max_seconds <n>                upper bound of the run (default 30)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "systemlib/childprocess.h"
#include "systemlib/ipcmanager.h"

namespace {

bool gStopRequested = false;

void OnStop(IPCSignal) { gStopRequested = true; }

bool WriteArguments(const char* path, int argc, char** argv) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    char cwd[4096];
    const char* folder = getcwd(cwd, sizeof(cwd)) ? cwd : "";
    std::fwrite(folder, 1, std::strlen(folder) + 1, file);
    for (int i = 1; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, file);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string prefix;
    const char* argumentFile = nullptr;
    uint32_t parentId = 0;
    int exitCode = -1;
    int maxSeconds = 30;
    bool ignoreTerm = false;
    bool ignoreKill = false;
    std::string raised = std::string(kSignalStarting) + "," + kSignalReady;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "-sigprefix") == 0 && hasValue) {
            prefix = argv[++i];
        } else if (std::strcmp(argv[i], "-monitor_parent_process") == 0 && hasValue) {
            parentId = StringToULong(argv[++i]);
        } else if (std::strcmp(argv[i], "-write_args") == 0 && hasValue) {
            argumentFile = argv[++i];
        } else if (std::strcmp(argv[i], "-exit") == 0 && hasValue) {
            exitCode = static_cast<int>(StringToULong(argv[++i]));
        } else if (std::strcmp(argv[i], "-max_seconds") == 0 && hasValue) {
            maxSeconds = static_cast<int>(StringToULong(argv[++i]));
        } else if (std::strcmp(argv[i], "-signals") == 0 && hasValue) {
            raised = argv[++i];
        } else if (std::strcmp(argv[i], "-ignore_kill") == 0) {
            ignoreKill = true;
        } else if (std::strcmp(argv[i], "-ignore_sigterm") == 0) {
            ignoreTerm = true;
        }
    }

    if (argumentFile && !WriteArguments(argumentFile, argc, argv)) return 2;
    if (exitCode >= 0) return exitCode;
    if (ignoreTerm) signal(SIGTERM, SIG_IGN);

    ProcessWatch parent;
    if (parentId != 0 && !parent.Open(parentId)) return 3;

    IPCManager ipc;
    SetIPCManager(&ipc);
    if (!prefix.empty()) {
        ipc.SetEnabled(true);
        const IPCSignalHandler stop = IPCSignalHandler::FromFunction(&OnStop);
        ipc.RegisterSignalHandler(ipc.GetSignal(prefix + kSignalKill), stop);
        ipc.RegisterSignalHandler(ipc.GetSignal(prefix + kSignalShutdownNoSave), stop);
        for (size_t start = 0; start < raised.size();) {
            size_t end = raised.find(',', start);
            if (end == std::string::npos) end = raised.size();
            if (end > start) ipc.SendSignal(ipc.GetSignal(prefix + raised.substr(start, end - start)));
            start = end + 1;
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        ipc.Poll();
        if (gStopRequested && !ignoreKill) return 0;
        if (parent.HasEnded()) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 4;
}
