#include "renderlib/hweffect.h"

#include "systemlib/assert.h"
#include "systemlib/datafileread.h"
#include "systemlib/logger.h"

HWEffect::HWEffect(const char* fileName, bool reportMissing) : mFileName(fileName ? fileName : "") {
    // Effect names come from scripts and mods as well as from the engine: a data path only.
    if (ReadDataFile(mFileName, mRawData) || !reportMissing) return;
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "ERROR: Missing Shader '%s'.", mFileName.c_str());
    ORVU_ASSERT(0);
}

bool HWEffect::Initialize() {
    // Nothing to build a program from: the effect fails (the device's effects build programs).
    mFailed = mRawData.empty();
    return !mFailed;
}
