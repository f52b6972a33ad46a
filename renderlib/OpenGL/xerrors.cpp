#include "renderlib/OpenGL/xerrors.h"

#include <unistd.h>

#include <atomic>

#include "systemlib/logger.h"

// Last: its macros (None, Bool, Status) would clash with the engine's names.
#include <X11/Xlib.h>

namespace {

std::atomic<void (*)()> gOnFailure{nullptr};
std::atomic<bool> gFailed{false};

int OnProtocolError(Display* display, XErrorEvent* error) {
    // The first error is the cause; the calls that let go of the window meet more of the same.
    if (gFailed.exchange(true)) return 0;
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
        "[Display] X error on display %s: %s (request %u.%u, resource 0x%lx); the client ends",
        DisplayString(display), text, static_cast<unsigned>(error->request_code),
        static_cast<unsigned>(error->minor_code), error->resourceid);
    if (void (*onFailure)() = gOnFailure.load()) onFailure();
    return 0;
}

[[noreturn]] int OnConnectionLost(Display* display) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "[Display] Lost the connection to X display %s; the client ends",
        DisplayString(display));
    // The log is written line by line, and every file the program saves is written to a temporary
    // file and renamed into place: ending here leaves none half written.
    ::_exit(kDisplayFailureStatus);
}

}  // namespace

void InstallXErrorHandlers(void (*onFailure)()) {
    gOnFailure.store(onFailure);
    XSetErrorHandler(&OnProtocolError);
    XSetIOErrorHandler(&OnConnectionLost);
}
