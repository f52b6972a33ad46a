#pragma once
// Runs a stretch of a test as the other program: the process flavour is set for the scope's
// life and the one before restored after it.
#include "systemlib/processflavour.h"

namespace testsupport {

class FlavourScope {
public:
    explicit FlavourScope(ProcessFlavour flavour) : mPrevious(GetProcessFlavour()) { SetProcessFlavour(flavour); }
    ~FlavourScope() { SetProcessFlavour(mPrevious); }
    FlavourScope(const FlavourScope&) = delete;
    FlavourScope& operator=(const FlavourScope&) = delete;

private:
    ProcessFlavour mPrevious;
};

}  // namespace testsupport
