#include "renderlib/hweffect.h"

#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "systemlib/orvufile.h"
#include "systemlib/pathpolicy.h"

HWEffect::HWEffect(const char* fileName, bool reportMissing) : mFileName(fileName ? fileName : "") {
    // Effect names come from scripts and mods as well as from the engine.
    FileHandle* file = PathPolicy::IsDataPath(mFileName) ? OrvuFile::Open(mFileName.c_str(), kFileModeBinary) : nullptr;
    if (file && OrvuFile::WaitForFile(file) == kFileStatusReady) {
        const uint8_t* data = OrvuFile::GetData(file);
        if (data) mRawData.assign(data, data + OrvuFile::GetSize(file));
    } else if (reportMissing) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "ERROR: Missing Shader '%s'.", mFileName.c_str());
        ORVU_ASSERT(0);
    }
    if (file) OrvuFile::Close(file);
}
