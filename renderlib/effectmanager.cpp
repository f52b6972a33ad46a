#include "renderlib/effectmanager.h"

#include "renderlib/renderer.h"

HWEffect* EffectManager::DoLoad(const char* name, bool allowFallback, bool report) {
    if (!mRenderer) return nullptr;
    auto* effect = new HWEffect(name, mRenderer->GetDevice().HasGraphicsObjects());
    mRenderer->InitializeEffect(effect);
    if (!effect->HasFailed()) return effect;
    delete effect;
    return nullptr;
}
