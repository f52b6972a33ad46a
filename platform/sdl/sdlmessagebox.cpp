#include "platform/sdl/sdlmessagebox.h"

#include <SDL2/SDL.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "systemlib/childprocess.h"
#include "systemlib/logger.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 50ms;
// How long the box's process gets to take itself down before it is killed.
constexpr auto kTakeDownGrace = 2000ms;

// The box's group: its own process and the one SDL forked to show the box.
void EndBoxGroup(int) { ::kill(0, SIGKILL); }

}  // namespace

int RunMessageBoxProcess(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], kMessageBoxArgument) != 0) return -1;
    ::setpgid(0, 0);
    struct sigaction action = {};
    action.sa_handler = &EndBoxGroup;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    // A parent that ends without taking the box down takes it down all the same; one that ended
    // before this line was reached has a box no more.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (std::to_string(::getppid()) != argv[2]) ::_exit(1);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const bool shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, argv[3], argv[4], nullptr) == 0;
    // Nothing of the program's own end runs in the box's process.
    ::_exit(shown ? 0 : 1);
}

bool ShowMessageBoxProcess(const std::string& program, const char* caption, const char* text,
                           const std::function<bool()>& dismiss) {
    ChildProcess box(program,
                     {kMessageBoxArgument, std::to_string(::getpid()), caption ? caption : "", text ? text : ""},
                     std::string());
    box.SetNullInput(true);
    if (!box.Start(std::string(), std::string())) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "The message box could not be shown");
        return false;
    }
    const pid_t pid = static_cast<pid_t>(box.GetProcessID());
    while (!box.WaitForExit(kPollInterval)) {
        if (!dismiss || !dismiss()) continue;
        // Its handler takes its whole group down.
        ::kill(pid, SIGTERM);
        if (box.WaitForExit(kTakeDownGrace)) break;
        ::kill(-pid, SIGKILL);
        box.Kill();
        break;
    }
    return true;
}
