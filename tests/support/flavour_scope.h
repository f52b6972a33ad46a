#pragma once
// Runs a stretch of a test as the other program: the process flavour is set for the scope's
// life and the client's restored after it.
#include "systemlib/processflavour.h"

namespace testsupport {

class FlavourScope {
public:
    explicit FlavourScope(ProcessFlavour flavour) { SetProcessFlavour(flavour); }
    ~FlavourScope() { SetProcessFlavour(ProcessFlavour::Client); }
    FlavourScope(const FlavourScope&) = delete;
    FlavourScope& operator=(const FlavourScope&) = delete;
};

}  // namespace testsupport
