/*
 * Builds a light map of the ground the camera sees and leaves it bound for later drawing.
 * CacheLights gathers the footprint, camera, shades and visible lights into mData; Render then
 * clears a half-size target to the base colour, draws the shades, adds the lights and the map's
 * ground lights, and binds the result. The world extents that Render pushes stay in force until
 * EndFrame. BeginUI and EndUI bracket interface drawing with the same map, and they too read
 * mData, so CacheLights has to come first.
 */
#include "game/render/lightbufferrenderer.h"

#include <algorithm>
#include <cmath>

#include "game/components/lightcomponent.h"
#include "game/components/mapcomponent.h"
#include "gamelib/game.h"
#include "mathlib/colour.h"
#include "mathlib/frustum.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/resourcemanagers.h"
#include "simlib/camera.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "util/event.h"
#include "util/hashedstring.h"

namespace {

constexpr uint32_t kMatrixP = HashStringNoCase("matrixp");
constexpr uint32_t kMatrixV = HashStringNoCase("matrixv");
// A flat square in the x-z plane, scaled per light by its calculated radius.
constexpr float kQuad[6][3] = {{-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1}};

// Maps each byte from 0..255 to 0..1, so 255 becomes 1.0 and 51 becomes 0.2.
void ColourFloats(uint32_t packed, float out[4]) {
    const PackedColour colour = PackedColour::FromUInt32(packed);
    out[0] = colour.r / 255.0f;
    out[1] = colour.g / 255.0f;
    out[2] = colour.b / 255.0f;
    out[3] = colour.a / 255.0f;
}

// Render pushes three consecutive floats starting at intensity and three starting at logIntensity,
// so the order of the fields in LightRecord is part of what the shader receives. Reordering them
// would send wrong values without any error.
LightRecord MakeRecord(const LightComponent& light, const Vector3& position, float calculatedRadius) {
    LightRecord r{};
    r.position[0] = position.x;
    r.position[1] = position.y;
    r.position[2] = position.z;
    float colour[4];
    ColourFloats(light.GetColour(), colour);
    std::copy(colour, colour + 3, r.colour);
    r.intensity = light.GetIntensity();
    r.radius = light.GetRadius();
    r.falloff = light.GetFalloff();
    r.logIntensity = std::log(r.intensity);
    r.falloffOverLog = r.falloff / r.logIntensity;
    r.zero = 0.0f;
    r.calculatedRadius = calculatedRadius;
    Matrix4 scale;
    // Only x and z are scaled, as the quad lies flat at y 0: a calculated radius of 5 gives a
    // square of 10 by 10. The light's position is not in this matrix; it goes to the shader
    // through kLightPos.
    scale[0] = calculatedRadius;
    scale[10] = calculatedRadius;
    std::copy(scale.m, scale.m + 16, r.scale);
    return r;
}

}  // namespace

// No target is made here; Render creates it on first use, when it finds no valid handle.
LightBufferRenderer::LightBufferRenderer(GameRenderer& renderer, cEventDispatcher* systemEvents)
    : mRenderer(renderer), mSystemEvents(systemEvents) {
    mQuadBuffer = renderer.CreateVertexBuffer(BufferUsage::Static, 6, sizeof(kQuad[0]), kQuad);
    if (VertexDescriptionManager* layouts = renderer.GetVertexDescriptionManager()) {
        mQuadDescription = layouts->Add(new HWVertexDescription({{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3}}));
    }
    if (EffectManager* effects = renderer.GetEffectManager()) mEffect = effects->Load(kEffectFile, true, false);
    mShades = ShadeRenderer::Get();
    if (mShades) mShades->InitRenderResources(&renderer);
}

LightBufferRenderer::~LightBufferRenderer() {
    mTarget.Release(mRenderer);
    if (VertexDescriptionManager* layouts = mRenderer.GetVertexDescriptionManager())
        if (mQuadDescription != INVALID_RESOURCE_HANDLE) layouts->Release(mQuadDescription);
    mRenderer.ReleaseVertexBuffer(mQuadBuffer);
    if (EffectManager* effects = mRenderer.GetEffectManager())
        if (mEffect != INVALID_RESOURCE_HANDLE) effects->Release(mEffect);
    // The shade renderer is not owned. Comparing the pointer with the current instance first means
    // a replaced or destroyed one is never dereferenced.
    if (mShades && ShadeRenderer::Get() == mShades) mShades->ReleaseRenderResources();
}

// Both members have to be cleared: the flag alone would leave a component already found in use,
// and the pointer alone would let CacheLights search again. The snapshot in mData still holds the
// old pointer until the next CacheLights.
void LightBufferRenderer::DisableLightMapComponent() {
    mUseMap = false;
    mMapComponent = nullptr;
}

void LightBufferRenderer::CacheLights(Simulation& simulation) {
    Camera* camera = simulation.GetMainCamera();
    cEntityManager* entities = simulation.GetEntityManager();
    // Without a camera or entity manager the previous snapshot stays whole, and a pending mDirty
    // waits for the next call.
    if (!camera || !entities) return;
    const ComponentTypeRecord* lights = entities->GetTypeRecord(LightComponent::kComponentID);
    const ComponentTypeRecord* maps = entities->GetTypeRecord(MapComponent::kComponentID);
    CacheLights(lights ? &lights->mComponents : nullptr, simulation.GetVisualAmbientColour().ToUInt32(), *camera,
                maps ? &maps->mComponents : nullptr);
}

void LightBufferRenderer::CacheLights(const std::vector<cComponent*>* lights, uint32_t baseColour,
                                      const Camera& camera, const std::vector<cComponent*>* mapComponents) {
    // Moves the request to remake the target into the snapshot, where Render acts on it and clears
    // it.
    mData.dirty = mDirty;
    mDirty = false;

    // The ground under the four screen corners. A corner ray parallel to the ground or rising
    // from it never meets it: that corner adds no point.
    const float w = static_cast<float>(mRenderer.mWindowWidth), h = static_cast<float>(mRenderer.mWindowHeight);
    AABB footprint;
    for (const Vector2 corner : {Vector2(0, 0), Vector2(w, 0), Vector2(0, h), Vector2(w, h)}) {
        Vector3 origin, direction;
        camera.ScreenToRay(corner, origin, direction);
        // Written as a negation so that a NaN direction is rejected too.
        if (!(direction.y < 0.0f)) continue;
        // Follows the ray until y reaches 0. From a height of 30 with direction.y of -0.5 the
        // factor is 60, which lowers the point by exactly 30; the direction need not have unit
        // length.
        footprint.Merge(origin + direction * (origin.y / std::fabs(direction.y)));
    }
    // Without a ground point the last frame's footprint stays.
    if (footprint.IsValid()) mFootprint = footprint;
    const float minX = mFootprint.min.x, minZ = mFootprint.min.z;
    const float sizeX = mFootprint.max.x - minX, sizeZ = mFootprint.max.z - minZ;
    // A footprint with no area would divide by zero in the extents below, so the previous
    // projection, view and extents are kept instead.
    if (mFootprint.IsValid() && sizeX > 0.0f && sizeZ > 0.0f) {
        // Larger z upwards in the target: its first row (texture v = 0, OpenGL's bottom) is the
        // footprint's least z, as the extents map it for the effects that sample the light map.
        mData.lightProjection.MakeOrthographic(-sizeX / 2, sizeX / 2, sizeZ / 2, -sizeZ / 2, 0.0f, 100.0f);
        // The view looks straight down, so the up vector cannot be y, which is parallel to it;
        // world z takes its place.
        Vector3 direction(0, -1, 0), up(0, 0, 1);
        // From a height of 50, the depth range of 0 to 100 covers y from 50 down to -50.
        mData.lightView.MakeLookAt(Vector3(minX + sizeX / 2, 50.0f, minZ + sizeZ / 2), direction, up);
        // Stored as minimum and reciprocal size, so that (x - minX) * extents[2] runs from 0 to 1:
        // with minX -20 and sizeX 80, x = 20 gives 0.5.
        mData.extents[0] = minX;
        mData.extents[1] = minZ;
        mData.extents[2] = 1.0f / sizeX;
        mData.extents[3] = 1.0f / sizeZ;
    }
    mData.baseColour = baseColour;

    const Matrix4& projection = camera.GetProjectionMatrix();
    const Matrix4& view = camera.GetViewMatrix();
    // This is the main camera's frustum in world space, not the light map's top-down view: shades
    // and lights are chosen by what the player sees.
    mData.camera = ViewData{view, projection, Frustum(projection * view)};
    const PackedColour base = PackedColour::FromUInt32(baseColour);
    if (mShades) mShades->CollectShades(mData.shades, base.r, base.g, base.b, mData.camera.mFrustum);

    mData.lights.clear();
    mData.mapComponent = nullptr;
    static const std::vector<cComponent*> kNoLights;
    // Both branches are lvalues of the same type, so the reference binds to the caller's list
    // without copying it.
    for (cComponent* component : lights ? *lights : kNoLights) {
        // The cast is unchecked, so the list passed in may hold nothing but LightComponents.
        auto* light = static_cast<LightComponent*>(component);
        Entity* entity = light->GetEntity();
        if (!light->IsEnabled() || !entity) continue;
        const Matrix4& world = entity->GetWorldMatrix();
        const Vector3 position(world[3], world[7], world[11]);
        // The same calculated radius serves for culling and for the quad's size, so the test
        // covers the light's drawn reach.
        const float radius = LightComponent::CalculateRadius(light->GetRadius(), light->GetIntensity(), light->GetFalloff());
        if (mData.camera.mFrustum.IntersectsSphere(position, radius))
            mData.lights.push_back(MakeRecord(*light, position, radius));
    }

    if (mUseMap && !mMapComponent) {
        const bool one = mapComponents != NULL && mapComponents->size() == 1;
        ORVU_ASSERT_TEXT(one, "cmps != NULL && cmps->size() == 1");
        // Without a map component the flag stays set, to look again once there is one.
        if (mapComponents && !mapComponents->empty()) {
            // The component is remembered across frames and not looked up again, so
            // DisableLightMapComponent has to run before it is destroyed.
            mMapComponent = mapComponents->front();
            mUseMap = false;
        }
    }
    mData.mapComponent = mMapComponent;
}

void LightBufferRenderer::BindLightTexture() {
    mRenderer.SetTexture(kLightStage, mTarget.GetTexture());
    // Linear filtering smooths the half-size map when it is spread over the full window.
    mRenderer.SetTextureFilter(kLightStage, TextureFilter::Linear, TextureFilter::Linear, MipFilter::None);
}

void LightBufferRenderer::Render() {
    if (mData.dirty || mTarget.GetTarget() == INVALID_RESOURCE_HANDLE) {
        mData.dirty = false;
        // Half the window, rounded down: 1281 gives 640.
        const auto width = static_cast<uint32_t>(std::trunc(mRenderer.mWindowWidth * 0.5f));
        const auto height = static_cast<uint32_t>(std::trunc(mRenderer.mWindowHeight * 0.5f));
        if (!mTarget.Create(mRenderer, width, height, "light_buffer")) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "ERROR. Failed to create renderbuffer.");
            if (mSystemEvents) {
                cEvent quit;
                quit.type = kSystemEventQuitRequest;
                mSystemEvents->Dispatch(quit);
            }
            // Returns before anything is pushed, so the constant stacks stay balanced.
            return;
        }
    }
    mRenderer.PushShaderConstant(kWorldExtents, 4, mData.extents);
    // Tells EndFrame that there is something to pop; the extents outlive this method because later
    // effects need them to sample the map.
    mExtentsPushed = true;
    mRenderer.PushShaderConstantMatrix(kMatrixP, mData.lightProjection);
    mRenderer.PushShaderConstantMatrix(kMatrixV, mData.lightView);
    const uint32_t clear = mRenderer.GetRenderState().mClearColour;
    // The clear colour must be set before the target is bound, since binding with CLEAR_ALL is
    // what fills the map with the base colour. The old one was saved above and is put back at the
    // end.
    mRenderer.SetClearColour(mData.baseColour);
    mRenderer.BindRenderTarget(mTarget.GetTarget(), Renderer::CLEAR_ALL);
    if (mShades) mShades->Render(mData.shades);
    if (!mData.lights.empty()) {
        mRenderer.SetVertexBuffer(mQuadBuffer);
        mRenderer.SetVertexDescription(mQuadDescription);
        mRenderer.SetEffect(mEffect);
        // Lights add to what the target already holds, so overlapping ones sum up and the shades
        // must be drawn before them.
        mRenderer.SetBlendMode(BlendMode::Additive);
        for (const LightRecord& light : mData.lights) {
            mRenderer.PushShaderConstant(kLightPos, 3, light.position);
            mRenderer.PushShaderConstant(kLightColour, 3, light.colour);
            mRenderer.PushShaderConstant(kLightParameters, 3, &light.intensity);
            mRenderer.PushShaderConstant(kLightConstants, 3, &light.logIntensity);
            Matrix4 scale;
            std::copy(light.scale, light.scale + 16, scale.m);
            mRenderer.DrawTransformed(scale, 0, PrimitiveType::TriangleList);
            mRenderer.PopShaderConstant(kLightConstants);
            mRenderer.PopShaderConstant(kLightParameters);
            mRenderer.PopShaderConstant(kLightColour);
            mRenderer.PopShaderConstant(kLightPos);
        }
    }
    // The map's own contribution: its ground layers through its lights renderer.
    if (mData.mapComponent)
        static_cast<MapComponent*>(mData.mapComponent)->RenderGroundLights(mRenderer, Matrix4(), mData.camera);
    // The target is unbound before its texture is bound for sampling, as a texture must not be
    // read while it is being drawn to.
    mRenderer.UnbindRenderTarget();
    mRenderer.SetClearColour(clear);
    BindLightTexture();
    mRenderer.PopShaderConstant(kMatrixV);
    mRenderer.PopShaderConstant(kMatrixP);
}

// The flag makes this harmless after a frame in which Render gave up early, or when called twice.
void LightBufferRenderer::EndFrame() {
    if (mExtentsPushed) mRenderer.PopShaderConstant(kWorldExtents);
    mExtentsPushed = false;
}

// Pushes its own extents, so it works whether or not EndFrame has already popped those from
// Render. The texture is bound again because other drawing may have used the stage since.
void LightBufferRenderer::BeginUI() {
    float ambient[4];
    ColourFloats(mData.baseColour, ambient);
    mRenderer.PushShaderConstant(kWorldExtents, 4, mData.extents);
    mRenderer.PushShaderConstant(kAmbientLight, 4, ambient);
    BindLightTexture();
}

// Pops unconditionally, so each call must match one earlier BeginUI.
void LightBufferRenderer::EndUI() {
    mRenderer.PopShaderConstant(kAmbientLight);
    mRenderer.PopShaderConstant(kWorldExtents);
}
