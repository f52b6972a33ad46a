#include "game/render/shaderenderer.h"

#include <atomic>

namespace {
std::atomic<ShadeRenderer*> gInstance{nullptr};
}  // namespace

ShadeRenderer::ShadeRenderer() { gInstance.store(this); }

ShadeRenderer::~ShadeRenderer() {
    ShadeRenderer* self = this;
    gInstance.compare_exchange_strong(self, nullptr);
}

bool ShadeRenderer::Exists() { return gInstance.load() != nullptr; }

ShadeRenderer* ShadeRenderer::Get() { return gInstance.load(); }
