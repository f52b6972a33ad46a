// The shade renderer's instance, its types and shades, and how shades drift.
#include "game/render/shaderenderer.h"

#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "util/hashedstring.h"
#include "util/pcg32.h"

namespace {

std::atomic<ShadeRenderer*> gInstance{nullptr};

// A draw in [0, 1].
float Draw() { return static_cast<float>(pcg32_rand32()) * 2.3283064e-10f; }

// The timer of a leg falls by dt x rate; when it reaches 0 a new leg begins (timer 1). False
// while the leg goes on, and for a channel that does not move (max not above 0).
bool NextLeg(float& timer, float rate, float max, float dt) {
    if (!(max > 0.0f)) return false;
    timer -= dt * rate;
    if (timer > 0.0f) return false;
    timer = 1.0f;
    return true;
}

// x: an absolute target within max of the spawn point, on the side opposite the last move; z: on
// the side of the last move. Both share one timer; x draws first.
void AdvanceTranslation(ShadeRenderer::Shade& shade, const ShadeRenderer::ShadeType& type, float dt) {
    if (!NextLeg(shade.translationTimer, type.translationRate, type.maxTranslation, dt)) return;
    const float x = Draw() * (shade.currentX > shade.previousX ? -type.maxTranslation : type.maxTranslation);
    const float z = Draw() * (shade.currentZ < shade.previousZ ? -type.maxTranslation : type.maxTranslation);
    shade.previousX = shade.currentX;
    shade.currentX = x;
    shade.previousZ = shade.currentZ;
    shade.currentZ = z;
}

// A step from where the channel is, against the direction of the step before.
void AdvanceStep(float& timer, float& previous, float& current, float rate, float max, float dt) {
    if (!NextLeg(timer, rate, max, dt)) return;
    const float next = current + Draw() * (current > previous ? -max : max);
    previous = current;
    current = next;
}

void AdvanceRotation(ShadeRenderer::Shade& shade, const ShadeRenderer::ShadeType& type, float dt) {
    AdvanceStep(shade.rotationTimer, shade.previousRotation, shade.currentRotation, type.rotationRate, type.maxRotation,
                dt);
}

void AdvanceScale(ShadeRenderer::Shade& shade, const ShadeRenderer::ShadeType& type, float dt) {
    AdvanceStep(shade.scaleTimer, shade.previousScale, shade.currentScale, type.scaleRate, type.maxScale, dt);
}

}  // namespace

ShadeRenderer::ShadeRenderer() { gInstance.store(this); }

ShadeRenderer::~ShadeRenderer() {
    if (mRenderer.load()) ReleaseRenderResources();
    DeleteShadeTypes();
    ShadeRenderer* self = this;
    gInstance.compare_exchange_strong(self, nullptr);
}

bool ShadeRenderer::Exists() { return gInstance.load() != nullptr; }

ShadeRenderer* ShadeRenderer::Get() { return gInstance.load(); }

void ShadeRenderer::Update(float dt) {
    for (auto& [typeId, type] : mTypes)
        for (auto& [shadeId, shade] : type.shades) {
            AdvanceTranslation(shade, type, dt);
            AdvanceRotation(shade, type, dt);
            AdvanceScale(shade, type, dt);
        }
}

uint32_t ShadeRenderer::CreateShadeType() {
    const uint32_t id = mNextTypeId++;
    mTypes[id] = ShadeType{};
    return id;
}

ShadeRenderer::ShadeType* ShadeRenderer::FindType(uint32_t id) {
    auto found = mTypes.find(id);
    return found == mTypes.end() ? nullptr : &found->second;
}

void ShadeRenderer::SetShadeTexture(uint32_t type, const char* name) {
    ShadeType* shadeType = FindType(type);
    if (!shadeType) return;
    Renderer* renderer = mRenderer.load();
    TextureManager* textures = renderer ? renderer->GetTextureManager() : nullptr;
    shadeType->texture = textures ? textures->FindHandle(HashedString(name).GetHash()) : INVALID_RESOURCE_HANDLE;
}

uint32_t ShadeRenderer::SpawnShade(uint32_t type, float x, float z, float rotation, float scale) {
    ShadeType* shadeType = FindType(type);
    if (!shadeType) return kNoShade;
    const uint32_t id = shadeType->nextShadeId++;
    Shade shade{};
    shade.x = x;
    shade.z = z;
    shade.rotation = rotation;
    shade.scale = scale;
    // Each channel starts part-way into a leg of the type's max length, so that spawned shades do
    // not move in step. (A rate of 0 gives a dt that is no number; that channel then never moves.)
    shade.translationTimer = shadeType->maxTranslation;
    AdvanceTranslation(shade, *shadeType, Draw() * (1.0f / shadeType->translationRate));
    shade.rotationTimer = shadeType->maxRotation;
    AdvanceRotation(shade, *shadeType, Draw() * (1.0f / shadeType->rotationRate));
    shade.scaleTimer = shadeType->maxScale;
    AdvanceScale(shade, *shadeType, Draw() * (1.0f / shadeType->scaleRate));
    shadeType->shades[id] = shade;
    return id;
}

void ShadeRenderer::RemoveShade(uint32_t type, uint32_t shade) {
    if (ShadeType* shadeType = FindType(type)) shadeType->shades.erase(shade);
}

void ShadeRenderer::DeleteShadeTypes() {
    mTypes.clear();
    mNextTypeId = 0;
}
