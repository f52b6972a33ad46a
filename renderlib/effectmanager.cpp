#include "renderlib/effectmanager.h"

#include <string>

#include "renderlib/renderer.h"
#include "systemlib/logger.h"

HWEffect* EffectManager::DoLoad(const char* name, bool allowFallback, bool report) {
    if (!mRenderer) return nullptr;
    HWEffect* effect = mRenderer->GetDevice().CreateEffect(name);
    mRenderer->InitializeEffect(effect);
    // Off the render thread the effect initialises at the next frame start: it has not failed yet.
    if (!effect->HasFailed()) return effect;
    delete effect;
    if (!allowFallback) return nullptr;
    std::string fallback = name;
    const size_t at = fallback.find(".qsh");
    if (at == std::string::npos) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s doesn't contain .qsh?", name);
        return nullptr;
    }
    fallback.replace(at, 4, "_fallback.qsh");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s failed to init. Falling back to %s", name, fallback.c_str());
    // Registered under the requested name: every later load of that name gets the fallback.
    return DoLoad(fallback.c_str(), false, report);
}
