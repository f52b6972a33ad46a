/*
 * Builds the fallback answers of a shell that no game object overrides: the shared headless shell,
 * empty texts, logged printing and default services. Getters return references to function-local
 * statics, so callers own nothing and must not free what they get.
 */
#include "simlib/gameshell.h"

#include "simlib/animationservice.h"
#include "simlib/networkservice.h"
#include "simlib/prefabservice.h"
#include "simlib/renderservice.h"
#include "simlib/soundservice.h"
#include "simlib/vfxservice.h"
#include "simlib/windowservice.h"
#include "systemlib/logger.h"

namespace {
// The default of a service: one per process, stateless.
template <class Service>
Service& DefaultOf() {
    // Built on the first call for its type; that needs the complete class, hence the service
    // includes above.
    static Service none;
    return none;
}
}  // namespace

GameShell& GameShell::Headless() { return DefaultOf<GameShell>(); }

// Shares one string object with GetHardwareSurvey, since both instantiate DefaultOf with the same
// type.
const std::string& GameShell::GetInstanceParameters() const { return DefaultOf<const std::string>(); }

const std::string& GameShell::GetHardwareSurvey() const { return DefaultOf<const std::string>(); }

// Passed as an argument, so a percent sign in the text is not read as a format.
void GameShell::Print(const char* text) { LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "%s", text); }

NetworkService& GameShell::GetNetworkService() { return DefaultOf<NetworkService>(); }
RenderService& GameShell::GetRenderService() { return DefaultOf<RenderService>(); }
WindowService& GameShell::GetWindowService() { return DefaultOf<WindowService>(); }
SoundService& GameShell::GetSoundService() { return DefaultOf<SoundService>(); }
AnimationService& GameShell::GetAnimationService() { return DefaultOf<AnimationService>(); }
VFXService& GameShell::GetVFXService() { return DefaultOf<VFXService>(); }
PrefabService& GameShell::GetPrefabService() { return DefaultOf<PrefabService>(); }
