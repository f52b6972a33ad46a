// The dedicated server.
#include "server/serverapplication.h"
#include "server/servervariants.h"
#include "systemlib/assert.h"
#include "systemlib/processflavour.h"

int main(int argc, char** argv) {
    SetProcessFlavour(ProcessFlavour::DedicatedServer);
    RegisterServerVariants();
    // Under a debugger no handler surrounds the body, so an escaping exception reaches the
    // debugger unhandled instead of turning into exit status -1.
    if (IsDebuggerAttached()) return ServerProcessMain(argc, argv);
    try {
        return ServerProcessMain(argc, argv);
    } catch (...) {
        return -1;
    }
}
