#pragma once
// The processes a client started, as the window tests look at them: every process below one, the
// message box's own among them, and whether one is gone.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sdl/sdlmessagebox.h"

namespace windowtest {

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process and every process below it, by the children files of each one's threads.
inline std::vector<pid_t> Descendants(pid_t root) {
    std::vector<pid_t> found;
    std::vector<pid_t> open = {root};
    while (!open.empty()) {
        const pid_t pid = open.back();
        open.pop_back();
        std::error_code error;
        for (const std::filesystem::directory_entry& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::istringstream children(ReadText(task.path() / "children"));
            for (pid_t child; children >> child;) {
                found.push_back(child);
                open.push_back(child);
            }
        }
    }
    return found;
}

// Its arguments, each followed by a zero byte.
inline std::string CommandLine(pid_t pid) { return ReadText("/proc/" + std::to_string(pid) + "/cmdline"); }

inline bool IsBox(pid_t pid) { return CommandLine(pid).find(kMessageBoxArgument) != std::string::npos; }

// Gone: reaped here once it became this process's child (the test is the orphans' reaper), or
// no longer there at all.
inline bool IsGone(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

}  // namespace windowtest
