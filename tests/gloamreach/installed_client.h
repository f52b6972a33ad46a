#pragma once
// The client program in a fresh folder of its own under the build's test folder, run to its
// exit as a player starts it: the program finds its data folder beside its own (bin64/ and
// data/), and a hard link keeps it on the build's disk.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "systemlib/childprocess.h"

namespace clienttest {

class InstalledClient {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    explicit InstalledClient(const std::string& folder)
        : root(std::filesystem::path(GLR_CLIENT_PATH).parent_path().parent_path() / "Testing" / folder),
          program(root / "bin64" / std::filesystem::path(GLR_CLIENT_PATH).filename()) {
        namespace fs = std::filesystem;
        fs::remove_all(root);
        fs::create_directories(root / "bin64");
        fs::create_directories(root / "data" / "scripts");
        std::error_code linked;
        fs::create_hard_link(GLR_CLIENT_PATH, program, linked);
        if (linked) fs::copy_file(GLR_CLIENT_PATH, program);
    }

    // Runs the program headless (asked for by its variable: these tests give it no display) with
    // its storage under the folder and the given variables set for it alone, until it exits: its
    // exit code and its log. False when it did not start or exit.
    bool Run(const std::vector<std::string>& arguments, const Environment& given, int& code, std::string& log) const {
        std::vector<std::string> all = {"-persistent_storage_root", (root / "storage").string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        Environment environment = {{"GLR_CLIENT_HEADLESS", "1"}};
        environment.insert(environment.end(), given.begin(), given.end());
        std::vector<std::optional<std::string>> before;
        for (const auto& [name, value] : environment) {
            const char* was = std::getenv(name.c_str());
            before.push_back(was ? std::optional<std::string>(was) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ChildProcess client(program.string(), all, std::string());
        const bool started = client.Start(std::string(), std::string());
        for (size_t i = 0; i < environment.size(); ++i) {
            const std::string& name = environment[i].first;
            if (before[i])
                ::setenv(name.c_str(), before[i]->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        if (!started || !testsupport::WaitUntil([&] { return client.HasExited(); }, std::chrono::seconds(240)) ||
            !client.GetExitCode(code))
            return false;
        log = testsupport::ReadFile((root / "storage" / "Gloamreach" / "client_log.txt").string());
        return true;
    }

    const std::filesystem::path root;
    const std::filesystem::path program;
};

}  // namespace clienttest
