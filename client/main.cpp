// The windowed client.
#include "gamelib/renderjobthread.h"
#include "gloamreach/application.h"
#include "gloamreach/consolecontrol.h"
#include "gloamreach/programvariants.h"
#include "platform/padinput.h"
#include "platform/sdl/sdlmessagebox.h"
#include "platform/sdl/sdlpadinput.h"
#include "renderlib/OpenGL/clientgraphics.h"
#include "renderlib/OpenGL/xerrors.h"
#include "renderlib/gamerenderer.h"
#include "soundlib/OpenAL/openaloutput.h"
#include "systemlib/assert.h"
#include "systemlib/messagebox.h"
#include "systemlib/processflavour.h"
#include "theoraplay/theoraplay.h"

#if defined(__SANITIZE_ADDRESS__)
// The system's D-Bus library (SDL2 reaches it for the screen saver and input methods) keeps one
// allocation of its own past the process's end: not the engine's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

namespace {

int Run(int argc, char** argv) {
    if (IsDebuggerAttached()) return ProcessMain(argc, argv);
    try {
        return ProcessMain(argc, argv);
    } catch (...) {
        return -1;
    }
}

bool IsStopRequested() { return GetConsoleControlState() != kConsoleRunning; }

}  // namespace

int main(int argc, char** argv) {
    // The process of a message box the client shows: nothing of the client runs in it.
    if (const int box = RunMessageBoxProcess(argc, argv); box >= 0) return box;
    SetProcessFlavour(ProcessFlavour::Client);
    InstallXErrorHandlers(&RequestFailureStop);
    SetClientRenderThreadQuery(&IsRenderThread);
    RegisterClientVariants(&MakeClientWindow, &MakeClientDevice);
    GameRenderer::SetMessageBoxPresenter(&ShowClientMessageBox);
    SetMessageBoxPresenter(&ShowClientMessageBox);
    SetClientEndingQuery(&IsStopRequested);
    RegisterOpenALSoundOutput();
    InstallMovieDecoder(&TheoraMovieDecoder());
    // Pads and game controllers through SDL2, for the input manager the game makes.
    SdlPadInput pads;
    if (pads.IsStarted()) InstallPadInput(&pads);
    const int result = Run(argc, argv);
    InstallPadInput(nullptr);
    return result;
}
