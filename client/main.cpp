// The windowed client.
#include "gamelib/renderjobthread.h"
#include "gloamreach/application.h"
#include "gloamreach/programvariants.h"
#include "renderlib/OpenGL/clientgraphics.h"
#include "systemlib/assert.h"
#include "systemlib/processflavour.h"

int main(int argc, char** argv) {
    SetProcessFlavour(ProcessFlavour::Client);
    SetClientRenderThreadQuery(&IsRenderThread);
    RegisterClientVariants(&MakeClientWindow, &MakeClientDevice);
    if (IsDebuggerAttached()) return ProcessMain(argc, argv);
    try {
        return ProcessMain(argc, argv);
    } catch (...) {
        return -1;
    }
}
