#include "renderlib/resourcemanagers.h"

#include "renderlib/renderer.h"
#include "systemlib/assert.h"

HWBuffer* VertexBufferManager::DoLoad(const char* name, bool option, bool report) {
    ORVU_BREAK_AT();
    return nullptr;
}

HWBuffer* IndexBufferManager::DoLoad(const char* name, bool option, bool report) {
    ORVU_BREAK_AT();
    return nullptr;
}

RenderBuffer* RenderBufferManager::DoLoad(const char* name, bool option, bool report) {
    ORVU_BREAK_AT();
    return nullptr;
}

HWEffect* EffectManager::DoLoad(const char* name, bool allowFallback, bool report) {
    if (!mRenderer) return nullptr;
    auto* effect = new HWEffect(name, mRenderer->GetDevice().HasGraphicsObjects());
    mRenderer->InitializeEffect(effect);
    if (!effect->HasFailed()) return effect;
    delete effect;
    return nullptr;
}
