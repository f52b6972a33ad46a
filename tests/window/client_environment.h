#pragma once
// The variables of a client program the window tests run: Mesa's rasteriser on the calling thread;
// its blocks and races, which no suppression of the program names, left unreported as in the screens
// tests. Set for the object's life.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace windowtest {

class ClientEnvironment {
public:
    explicit ClientEnvironment(const std::filesystem::path& folder) {
        Set("LP_NUM_THREADS", "0");
        const std::string suppressions = (folder / "tsan.supp").string();
        std::ofstream(suppressions) << "race:swrast_dri.so\ndeadlock:libLLVM\ndeadlock:libxcb.so.1\n";
        Append("ASAN_OPTIONS", "detect_leaks=0");
        Append("TSAN_OPTIONS", "suppressions=" + suppressions);
    }
    ~ClientEnvironment() {
        for (const auto& [name, value] : mBefore) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // One more variable, set (or, with no value, unset) until the object goes.
    void Set(const std::string& name, const std::optional<std::string>& value) {
        const char* was = std::getenv(name.c_str());
        mBefore.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    // One more option of a variable of colon-separated options, until the object goes.
    void Append(const std::string& name, const std::string& option) {
        const char* was = std::getenv(name.c_str());
        Set(name, was && *was ? std::string(was) + ":" + option : option);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> mBefore;
};

}  // namespace windowtest
