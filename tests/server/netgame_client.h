#pragma once
// A client of tools/netgame joining a dedicated server on 127.0.0.1, as a process of its own: the
// lines it reports, the commands it is given, and the store user it signs in (with the store's
// settings of its own) or the store identity it only claims.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/report_file.h"
#include "support/test_support.h"
#include "systemlib/childprocess.h"

namespace servertest {

class NetgameClient : public testsupport::ReportFile {
public:
    // userId: the store identity it claims (-userid), or storeSettings: a GLR_STORE_SETTINGS file
    // whose user it signs in.
    NetgameClient(unsigned short port, const std::string& userId, const std::string& storeSettings = std::string())
        : mCommands(Dir().Write("commands.txt", "")) {
        std::vector<std::string> arguments = {"-report",
                                              Path(),
                                              "-data",
                                              testsupport::TestDataDir() + "/netgame",
                                              "-persistent_storage_root",
                                              Dir().Sub("storage"),
                                              "-join",
                                              "127.0.0.1",
                                              "-joinport",
                                              std::to_string(port),
                                              "-commands",
                                              mCommands,
                                              "-lifetime",
                                              "600000"};
        if (!userId.empty()) arguments.insert(arguments.end(), {"-userid", userId});
        std::string program = GLR_NETGAME_PATH;
        // The store's settings are the process's environment: env hands them to this one alone.
        if (!storeSettings.empty()) {
            arguments.insert(arguments.begin(), {"GLR_STORE_SETTINGS=" + storeSettings, program});
            program = "/usr/bin/env";
        }
        mChild = std::make_unique<ChildProcess>(program, arguments, "");
        mChild->SetTerminateGrace(std::chrono::milliseconds(3000));
        mStarted = mChild->Start("", "");
    }
    bool Started() const { return mStarted; }
    bool WaitFor(const std::string& line) const { return WaitForExactLine(line, std::chrono::seconds(120)); }
    // A line of its command file, run in its next frame.
    void Command(const std::string& line) const {
        std::ofstream out(mCommands, std::ios::app);
        out << line << '\n';
    }

private:
    std::string mCommands;
    std::unique_ptr<ChildProcess> mChild;
    bool mStarted = false;
};

}  // namespace servertest
