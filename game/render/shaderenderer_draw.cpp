// The shade renderer's drawing: where each shade's square lies, which are visible, and the draws
// into the light buffer.
#include <cmath>

#include "game/render/shaderenderer.h"
#include "mathlib/aabb.h"
#include "mathlib/frustum.h"
#include "renderlib/effectmanager.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"

namespace {

// Five floats, 20 bytes in all. The vertex buffer is created with this size, and the layout in
// InitRenderResources lists the same order, so a change here needs the same change there.
struct ShadeVertex {
    float x, y, z, u, v;
};

// Two triangles of the square from -1 to 1 in x and z at y = 0.
constexpr ShadeVertex kSquare[6] = {
    {-1.0f, 0.0f, 1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f, 1.0f, 0.0f},  {1.0f, 0.0f, -1.0f, 1.0f, 1.0f},
    {-1.0f, 0.0f, 1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, -1.0f, 1.0f, 1.0f}, {-1.0f, 0.0f, -1.0f, 0.0f, 1.0f},
};

}  // namespace

// Half a cosine wave, flat at both ends: a timer of 1 gives 0, 0.5 gives 0.5 and 0 gives 1.
// Placement multiplies the step from previous to current by it, so a timer counting down from 1 to
// 0 carries a value smoothly from the previous one to the current one.
float ShadeRenderer::Ease(float timer) { return (std::cos(timer * 3.14159265f) + 1.0f) * 0.5f; }

// Each quantity is a base plus an eased offset: with x 10, previousX 0, currentX 4 and a timer of
// 0.5 the square lies at 12. Position, rotation and scale have separate timers.
Matrix4 ShadeRenderer::Placement(const Shade& shade, float& halfExtent) {
    const float x = shade.x + shade.previousX + Ease(shade.translationTimer) * (shade.currentX - shade.previousX);
    const float z = shade.z + shade.previousZ + Ease(shade.translationTimer) * (shade.currentZ - shade.previousZ);
    const float angle = shade.rotation + shade.previousRotation +
                        Ease(shade.rotationTimer) * (shade.currentRotation - shade.previousRotation);
    const float s =
        shade.scale + shade.previousScale + Ease(shade.scaleTimer) * (shade.currentScale - shade.previousScale);
    // The standard functions need radians, while Matrix4RotationY is given the degrees. A scale of
    // 2 turned by 45 degrees gives an extent of 1.414 + 1.414 = 2.83; at 0 degrees it is 2.
    const float radians = angle * 0.017453292f;
    // Half the side of the box around the turned square.
    halfExtent = std::fabs(std::sin(radians) * s) + std::fabs(std::cos(radians) * s);
    Matrix4 scale, rotation;
    Matrix4Scale(scale, s, 1.0f, s);
    Matrix4RotationY(rotation, angle);
    Matrix4 placement = scale * rotation;
    // The translation is written into elements 3, 7 and 11 after the product is formed, so neither
    // scale nor rotation affects it. CollectShades reads the centre back from 3 and 11.
    placement[3] = x;
    placement[7] = 0.0f;
    placement[11] = z;
    return placement;
}

void ShadeRenderer::CollectShades(ShadeRenderData& data, uint8_t red, uint8_t green, uint8_t blue,
                                  const Frustum& frustum) const {
    // When disabled, just the flag is written: colour and batches keep what the caller's data
    // held, so Render has to look at the flag first.
    data.enabled = mEnabled;
    if (!mEnabled) return;
    data.colour[0] = red / 255.0f;
    data.colour[1] = green / 255.0f;
    data.colour[2] = blue / 255.0f;
    data.batches.clear();
    for (const auto& [typeId, type] : mTypes) {
        if (!type.enabled) continue;
        // A batch even when none of its shades is visible.
        ShadeRenderData::Batch& batch = data.batches.emplace_back();
        batch.texture = type.texture;
        batch.strength = type.strength;
        for (const auto& [shadeId, shade] : type.shades) {
            float h = 0.0f;
            const Matrix4 placement = Placement(shade, h);
            const float x = placement[3], z = placement[11];
            if (frustum.IntersectsAABB(AABB(Vector3(x - h, 0.0f, z - h), Vector3(x + h, 0.0f, z + h))))
                batch.transforms.push_back(placement);
        }
    }
}

void ShadeRenderer::InitRenderResources(Renderer* renderer) {
    // A second call first gives back what was created through the old renderer, which is still the
    // stored one at this point.
    if (mRenderer.load()) ReleaseRenderResources();
    mRenderer.store(renderer);
    if (!renderer) return;
    if (VertexDescriptionManager* layouts = renderer->GetVertexDescriptionManager()) {
        mVertexDescription = layouts->Add(new HWVertexDescription(
            {{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3}, {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2}}));
    }
    mVertexBuffer = renderer->CreateVertexBuffer(BufferUsage::Static, 6, sizeof(ShadeVertex), kSquare);
    if (EffectManager* effects = renderer->GetEffectManager()) mEffect = effects->Load(kEffectName, true, false);
}

void ShadeRenderer::ReleaseRenderResources() {
    // The exchange leaves null behind, so a repeated call returns without releasing the handles
    // twice.
    Renderer* renderer = mRenderer.exchange(nullptr);
    if (!renderer) return;
    if (VertexDescriptionManager* layouts = renderer->GetVertexDescriptionManager())
        layouts->Release(mVertexDescription);
    renderer->ReleaseVertexBuffer(mVertexBuffer);
    if (EffectManager* effects = renderer->GetEffectManager()) effects->Release(mEffect);
    mVertexDescription = mVertexBuffer = mEffect = INVALID_RESOURCE_HANDLE;
}

void ShadeRenderer::Render(const ShadeRenderData& data) {
    Renderer* renderer = mRenderer.load();
    if (!data.enabled || !renderer || mVertexBuffer == INVALID_RESOURCE_HANDLE) return;
    renderer->SetVertexBuffer(mVertexBuffer);
    renderer->SetVertexDescription(mVertexDescription);
    renderer->SetEffect(mEffect);
    renderer->SetBlendMode(BlendMode::Alpha);
    // The effect decides whether it reads the fourth value.
    const float colour[4] = {data.colour[0], data.colour[1], data.colour[2], 1.0f};
    renderer->PushShaderConstant(kShadeColourConstant, 4, colour);
    for (const ShadeRenderData::Batch& batch : data.batches) {
        // Pushed per batch and popped after its draws, while the colour stays pushed around the
        // whole loop. A return added between a push and its pop would leave the constant pushed.
        renderer->PushShaderConstant(kStrengthConstant, 1, &batch.strength);
        // An invalid texture binds nothing: the stage keeps what it held.
        renderer->SetTexture(0, batch.texture);
        renderer->SetTextureFilter(0, TextureFilter::Linear, TextureFilter::Linear, MipFilter::Linear);
        renderer->SetTextureAddressModeUV(0, TextureAddressMode::Repeat, TextureAddressMode::Repeat);
        for (const Matrix4& transform : batch.transforms)
            renderer->DrawTransformed(transform, 0, PrimitiveType::TriangleList);
        renderer->PopShaderConstant(kStrengthConstant);
    }
    renderer->PopShaderConstant(kShadeColourConstant);
}
