#pragma once
// The client's answers to an X protocol error and to a lost X connection, for the whole process.
// Xlib's own print a message and call exit() on the thread that met them, the render thread: the
// process's static objects were then destroyed under its other threads, and it hung for good.
//
// A protocol error (the window destroyed under the client, say) logs one line and calls the
// program's failure handler once, which ends the frame loop so that the program shuts down in
// order; later errors, met while the program lets go of the window, are not logged again. A lost
// connection logs one line and ends the process at once with kDisplayFailureStatus: no call on a
// dead connection may return, and the program's other threads wait on the thread that made it.
inline constexpr int kDisplayFailureStatus = 1;

// Installed before SDL's video starts, so that SDL's own handler passes errors on to ours.
void InstallXErrorHandlers(void (*onFailure)());
