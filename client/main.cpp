// The windowed client.
#include "gloamreach/application.h"
#include "gloamreach/programvariants.h"
#include "soundlib/OpenAL/openaloutput.h"
#include "systemlib/assert.h"
#include "systemlib/processflavour.h"

int main(int argc, char** argv) {
    SetProcessFlavour(ProcessFlavour::Client);
    RegisterClientVariants();
    RegisterOpenALSoundOutput();
    if (IsDebuggerAttached()) return ProcessMain(argc, argv);
    try {
        return ProcessMain(argc, argv);
    } catch (...) {
        return -1;
    }
}
