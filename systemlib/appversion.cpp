#include "systemlib/appversion.h"

#include "systemlib/processflavour.h"

namespace AppVersion {
// Peers and the web services compare these texts, so they stay exactly as released.
int GetVersionNumber() { return 548413; }
const char* GetVersion() { return "548413"; }
const char* GetBuildDate() { return "1858"; }
int64_t GetBuildTimestamp() { return 1679086572; }
const char* GetBranch() { return "release"; }
const char* GetRegion() { return "NONE"; }
const char* GetArchitecture() { return "x64"; }
const char* GetConfiguration() { return "PRODUCTION"; }
const char* GetPlatform() { return IsDedicatedServer() ? "WIN32" : "WIN32_STEAM"; }
}  // namespace AppVersion
