// The folder dialog behind ChooseFolder is the desktop's own dialog program (zenity, else
// kdialog), started from an argument vector so that no title text ever reaches a shell. A process
// without a display never shows one and never blocks: it answers as if the user had cancelled.
#include "systemlib/desktopshell.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "systemlib/childprocess.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"

namespace {

void WaitForChild(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

enum class DialogResult { kChosen, kCancelled, kNotInstalled };

// Runs the program with its output on a pipe; the chosen folder is its first output line.
DialogResult RunDialog(const std::vector<std::string>& arguments, std::string& folder) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return DialogResult::kNotInstalled;

    const pid_t pid = SpawnFromPath(arguments, fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return DialogResult::kNotInstalled;
    }

    std::string output;
    char block[1024];
    for (;;) {
        ssize_t got = ::read(fds[0], block, sizeof block);
        if (got > 0) {
            output.append(block, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);

    int status = 0;
    WaitForChild(pid, status);
    // The shell convention for "command not found" from a program that could not run its dialog.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return DialogResult::kNotInstalled;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return DialogResult::kCancelled;

    size_t end = output.find('\n');
    folder = output.substr(0, end);
    return folder.empty() ? DialogResult::kCancelled : DialogResult::kChosen;
}

}  // namespace

bool HasDesktopDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

std::string ChooseFolder(const std::string& title, const std::string& initialFolder) {
    if (!HasDesktopDisplay()) return std::string();
    // The initial folder is not shown, as on the platforms this behaviour comes from.
    const std::vector<std::vector<std::string>> dialogs = {
        {"zenity", "--file-selection", "--directory", "--title=" + title},
        {"kdialog", "--title", title, "--getexistingdirectory"},
    };
    for (const std::vector<std::string>& dialog : dialogs) {
        std::string folder;
        switch (RunDialog(dialog, folder)) {
            case DialogResult::kChosen:
                return folder;
            case DialogResult::kCancelled:
                return std::string();
            case DialogResult::kNotInstalled:
                break;
        }
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "No folder dialog program (zenity or kdialog) is installed");
    return std::string();
}

bool OpenInFileBrowser(const std::string& folder) {
    if (!HasDesktopDisplay()) return false;
    std::string path = FileUtil::ToDiskPath(folder);
    // A relative path that looks like an option must not be read as one.
    if (!path.empty() && path[0] == '-') path = "./" + path;
    const pid_t pid = SpawnFromPath({"xdg-open", path});
    if (pid < 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Cannot open %s in the file browser: xdg-open is not available",
            path.c_str());
        return false;
    }
    // The browser may outlive the request by far; its launcher is reaped off the caller's thread.
    std::thread([pid] {
        int status = 0;
        WaitForChild(pid, status);
    }).detach();
    return true;
}
