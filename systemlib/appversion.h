#pragma once
// The build's identity, read by the start-up log, the scripts' globals, crash reports and the
// network's version checks.
#include <cstdint>

namespace AppVersion {
int GetVersionNumber();
const char* GetVersion();
const char* GetBuildDate();
int64_t GetBuildTimestamp();  // seconds since 1970
const char* GetBranch();
const char* GetRegion();
const char* GetArchitecture();
const char* GetConfiguration();
const char* GetPlatform();
}  // namespace AppVersion
