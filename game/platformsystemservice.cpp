/*
 * Holds the one installed maker of the platform system service and builds services through it on
 * request.
 */
#include "game/platformsystemservice.h"

namespace {
PlatformSystemServiceMaker gMaker = nullptr;
}  // namespace

std::unique_ptr<PlatformSystemService> CreatePlatformSystemService(const SystemEventHandler& events) {
    return gMaker ? gMaker(events) : nullptr;
}

void SetPlatformSystemServiceMaker(PlatformSystemServiceMaker maker) { gMaker = maker; }
