#pragma once
// A dedicated server application in the benchmark's process: started offline and bound to
// loopback on a data folder the benchmark wrote, with its storage beside it, quiet on standard
// output, and taken down (working folder and storage state restored) when it goes.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "server/serverapplication.h"
#include "server/servervariants.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"

namespace benchsupport {

class BenchServer {
public:
    // root holds "data/" (its scripts/main.lua among it); "storage/" is made beside it.
    explicit BenchServer(const TempDir& root) {
        if (!::getcwd(mCwd, sizeof mCwd)) std::abort();
        SetProcessFlavour(ProcessFlavour::DedicatedServer);
        RegisterServerVariants();
        mArguments = {"gloamreach_dedicated_server_nullrenderer_x64",
                      "-persistent_storage_root",
                      root.Sub("storage"),
                      "-offline",
                      "-bind_ip",
                      "127.0.0.1"};
        for (std::string& argument : mArguments) mArgv.push_back(argument.data());
        mArgv.push_back(nullptr);
        mApplication.SetDataFolder(root.Sub("data"));
        mApplication.SetConsoleInputEnabled(false);
        if (mApplication.Initialize(static_cast<int>(mArguments.size()), mArgv.data()) != 0) std::abort();
        if (Logger* log = GetLogger()) log->SetStdoutEnabled(false);
    }
    ~BenchServer() {
        mApplication.Shutdown();
        PersistentStorage::ResetState();
        if (::chdir(mCwd) != 0) std::abort();
    }
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    ServerApplication& Application() { return mApplication; }

private:
    char mCwd[PATH_MAX];
    std::vector<std::string> mArguments;
    std::vector<char*> mArgv;
    ServerApplication mApplication;
};

}  // namespace benchsupport
