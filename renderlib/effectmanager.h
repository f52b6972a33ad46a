#pragma once
// EffectManager ("QFX"): the renderer's frame-delayed manager of effects, loaded by file path.
// The device makes the effect (the OpenGL ES 2 device's builds a program; a device without
// programs keeps the file's bytes), which reads its file at once and is initialised through the
// renderer: at once on the render thread, else by command (a device without programs drops the
// request, so there the effect stays the record of its file).
#include "renderlib/framedelayedresourcemanager.h"
#include "renderlib/hweffect.h"

class EffectManager : public FrameDelayedResourceManager<HWEffect> {
public:
    using FrameDelayedResourceManager::FrameDelayedResourceManager;
    const char* GetTypeName() const override { return "QFX"; }

protected:
    // An effect whose initialisation failed is not kept. With allowFallback set, "<name>.qsh" is
    // replaced by "<name>_fallback.qsh" (no fallback of the fallback), which the manager then keeps
    // under the requested name; null when that fails too or the name has no ".qsh".
    HWEffect* DoLoad(const char* name, bool allowFallback, bool report) override;
};
