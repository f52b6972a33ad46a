#pragma once
// EffectManager ("QFX"): the renderer's frame-delayed manager of effects, loaded by file path.
// An effect reads its file when it is made and is initialised through the renderer (at once on
// the render thread, else by command; a device without programs drops the request, so there the
// effect stays the record of its file).
#include "renderlib/framedelayedresourcemanager.h"
#include "renderlib/hweffect.h"

class EffectManager : public FrameDelayedResourceManager<HWEffect> {
public:
    using FrameDelayedResourceManager::FrameDelayedResourceManager;
    const char* GetTypeName() const override { return "QFX"; }

protected:
    // An effect whose initialisation failed is not kept (null).
    HWEffect* DoLoad(const char* name, bool allowFallback, bool report) override;
};
