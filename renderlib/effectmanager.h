#pragma once
// EffectManager ("QFX"): effects by file path. Without a device an effect is the record of its
// file: the bytes as read, never compiled.
#include <cstdint>
#include <vector>

#include "renderlib/framedelayedresourcemanager.h"

struct Effect {
    std::vector<uint8_t> raw;
};

class EffectManager : public FrameDelayedResourceManager<Effect> {
public:
    explicit EffectManager(Renderer* renderer) : FrameDelayedResourceManager<Effect>(renderer) {}
    ~EffectManager() override { ShutDown(); }
    const char* GetTypeName() const override { return "QFX"; }

protected:
    // Null when the path is outside the data folder or the file cannot be read.
    Effect* DoLoad(const char* name, bool allowFallback, bool report) override;
};
