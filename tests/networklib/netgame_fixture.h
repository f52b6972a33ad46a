#pragma once
// Hosts and clients of a network game as processes of their own (tools/netgame on the fixture
// tests/data/netgame) on 127.0.0.1, each with its own storage; what a process reports is read
// back from its report file.
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/report_file.h"
#include "support/test_support.h"
#include "systemlib/childprocess.h"
#include "transport/peer_harness.h"

namespace netgametest {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kProcessWait = 20s;

// One netgame process with its own storage; what it reports is read back from its file.
class Netgame : public testsupport::ReportFile {
public:
    // clusterIni: the text of the host's cluster.ini (none for a client); files: more files of its
    // storage, by their path below the storage root.
    Netgame(uint64_t userId, std::vector<std::string> arguments, const std::string& clusterIni = std::string(),
            const std::map<std::string, std::string>& files = {}) {
        if (!clusterIni.empty()) Dir().Write("storage/Gloamreach/Cluster_1/cluster.ini", clusterIni);
        for (const auto& [path, text] : files) Dir().Write("storage/" + path, text);
        arguments.insert(arguments.begin(), {"-report", Path(), "-data", testsupport::TestDataDir() + "/netgame",
                                             "-persistent_storage_root", Dir().Sub("storage"), "-userid",
                                             std::to_string(userId), "-commands", Dir().Sub("commands.txt")});
        mChild = std::make_unique<ChildProcess>(GLR_NETGAME_PATH, arguments, "");
        mChild->SetTerminateGrace(std::chrono::milliseconds(3000));
        EXPECT_TRUE(mChild->Start("", ""));
    }

    bool WaitFor(const std::string& line) const { return WaitForExactLine(line, kProcessWait); }
    std::string Value(const std::string& key) const { return ReportFile::Value(key, kProcessWait); }
    unsigned short Port() const { return static_cast<unsigned short>(std::stoul("0" + Value("port"))); }
    // A line of the program's command file.
    void Command(const std::string& line) const {
        std::ofstream(Dir().Sub("commands.txt"), std::ios::app) << line << "\n";
    }
    bool WaitForExit() {
        return peertest::Eventually([&] { return mChild->HasExited(); }, kProcessWait);
    }

private:
    std::unique_ptr<ChildProcess> mChild;
};

// The host's cluster.ini, with a password when one is given.
inline std::string ClusterIni(const std::string& password = std::string()) {
    std::string ini = "[NETWORK]\ncluster_name = Fixture World\ncluster_description = A test\n";
    if (!password.empty()) ini += "cluster_password = " + password + "\n";
    return ini + "[GAMEPLAY]\nmax_players = 4\n";
}

inline Netgame Host(std::vector<std::string> extra = {}, const std::string& ini = ClusterIni(),
                    const std::map<std::string, std::string>& files = {}) {
    extra.insert(extra.begin(), {"-host", "-port", "0"});
    return Netgame(111, extra, ini, files);
}

// extra: further options of the client's command line.
inline Netgame Client(unsigned short port, uint64_t userId = 222, const std::string& password = std::string(),
                      std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"-join", "127.0.0.1", "-joinport", std::to_string(port)};
    if (!password.empty()) arguments.insert(arguments.end(), {"-password", password});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return Netgame(userId, arguments);
}

}  // namespace netgametest
