/*
 * Checks script-made particle adds against the emitter's modes, stores the accepted ones in a
 * buffer, and supplies render jobs with copies to draw from. Setters change modes, limits and
 * drawing settings; the adds go through PassesChecks, which reads those same fields, so a mode has
 * to be set before the adds that rely on it. UpdateParticles advances the buffer, and
 * CaptureDrawState then copies the arrays, settings and envelope keys into a ParticleDrawState.
 * From there on a job works with that state alone: it yields the quad frame, decides the pass, and
 * goes to DrawParticleVertices.
 */
#include "game/render/particleemittercore.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gamelib/framescratch.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "systemlib/logger.h"
#include "util/hashedstring.h"

namespace {

constexpr uint32_t kMatrixPVWConstant = HashStringNoCase("matrixpvw");

// SetSpawnVectors uses this to reject axes that did not survive normalising.
bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A copy of count elements in the frame's scratch memory; null for none or no memory.
template <typename T>
const T* ScratchCopy(const T* source, uint32_t count, bool& failed) {
    // A null source means the buffer has no such array, which is no failure. The flag is set here
    // and never cleared, so one flag can gather the outcome of several copies.
    if (!source) return nullptr;
    void* memory = FrameScratchAlloc(sizeof(T) * count);
    if (!memory) {
        failed = true;
        return nullptr;
    }
    std::memcpy(memory, source, sizeof(T) * count);
    return static_cast<const T*>(memory);
}

}  // namespace

// The view axes are taken from the matrix at draw time, so one captured state can face whichever
// view draws it.
ViewAxes ParticleDrawState::Axes(const Matrix4& viewProjection) const {
    return cameraFacing ? GetViewAxes(viewProjection) : FixedAxes(right, up);
}

QuadFrame ParticleDrawState::Frame(const Matrix4& viewProjection) const {
    return MakeQuadFrame(Axes(viewProjection), textureWidth, textureHeight, uvFrame, colour, scale);
}

// A renderer that is no GameRenderer has no pass to ask for and counts as the normal pass.
bool ParticleDrawState::DrawsInPass(const Renderer& renderer) const {
    const auto* game = dynamic_cast<const GameRenderer*>(&renderer);
    const int pass = game ? game->GetCurrentPass() : GameRenderer::kPassNormal;
    return pass == GameRenderer::kPassNormal || (pass == GameRenderer::kPassBloom && bloom);
}

// Text beyond 255 characters is cut off, and vsnprintf still ends it with a zero. The finished
// text is logged as an argument, so a percent sign in a resource name is not read as a format.
void ParticleEmitterCore::Refuse(const char* format, ...) const {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%s %s", mTag, text);
}

// The tests run in order and the first that fails is the only one logged. Callers touch mBuffer
// only after true, which also guarantees that it exists and has a free slot.
bool ParticleEmitterCore::PassesChecks(const char* method, float lifetime, bool rotating, bool uv) const {
    if (rotating && mRotateOnVelocity) {
        Refuse("Cannot %s with SetRotateOnVelocity set; remove SetRotateOnVelocity.", method);
        return false;
    }
    // The kind of add must match the mode both ways: a plain add is refused with rotation on, a
    // rotating add with it off.
    if (rotating != mRotation) {
        if (mRotation)
            Refuse("Cannot %s with SetRotationStatus set; remove SetRotationStatus.", method);
        else
            Refuse("Cannot %s with SetRotationStatus unset; add SetRotationStatus.", method);
        return false;
    }
    // A lifetime that is no finite number would never end: the particle would hold its slot for
    // good, whatever the maximum says.
    if (!std::isfinite(lifetime) || lifetime > mMaxLifetime) {
        // With the default maximum of 1.0, a lifetime of 1.0 passes and 1.5 is refused. NaN needs
        // the finiteness test, because comparing it with the maximum gives false.
        Refuse("Cannot %s with lifetime %.2f > %.2f maximum; make lifetime smaller.", method, lifetime, mMaxLifetime);
        return false;
    }
    // This holds one way only: an add without a UV offset is still accepted in UV mode.
    if (uv && !mUVMode) {
        Refuse("Cannot %s with SetUVFrameSize unset; add SetUVFrameSize.", method);
        return false;
    }
    // Full or not made yet: dropped without a word.
    return mBuffer && mBuffer->GetCount() < mBuffer->GetCapacity();
}

void ParticleEmitterCore::AddParticle(float lifetime, const Vector3& position, const Vector3& velocity) {
    if (PassesChecks("AddParticle", lifetime, false, false)) mBuffer->AddParticle(lifetime, position, velocity);
}

void ParticleEmitterCore::AddParticleUV(float lifetime, const Vector3& position, const Vector3& velocity,
                                        const Vector2& uvOffset) {
    if (PassesChecks("AddParticleUV", lifetime, false, true))
        mBuffer->AddParticleUV(lifetime, position, velocity, uvOffset);
}

void ParticleEmitterCore::AddRotatingParticle(float lifetime, const Vector3& position, const Vector3& velocity,
                                              float angle, float angularVelocity) {
    if (PassesChecks("AddRotatingParticle", lifetime, true, false))
        mBuffer->AddRotatingParticle(lifetime, position, velocity, angle, angularVelocity);
}

void ParticleEmitterCore::AddRotatingParticleUV(float lifetime, const Vector3& position, const Vector3& velocity,
                                                float angle, float angularVelocity, const Vector2& uvOffset) {
    if (PassesChecks("AddRotatingParticleUV", lifetime, true, true))
        mBuffer->AddRotatingParticleUV(lifetime, position, velocity, angle, angularVelocity, uvOffset);
}

void ParticleEmitterCore::SetRenderResources(GameRenderer* renderer, const char* textureName, const char* effectName) {
    TextureManager* textures = renderer ? renderer->GetTextureManager() : nullptr;
    EffectManager* effects = renderer ? renderer->GetEffectManager() : nullptr;
    // A missing renderer or manager ends up as the invalid handle, so it is reported just like an
    // unknown name.
    mTexture = textures ? textures->FindHandle(HashStringNoCase(textureName)) : INVALID_RESOURCE_HANDLE;
    if (mTexture == INVALID_RESOURCE_HANDLE) {
        Refuse("Cannot SetRenderResources with the texture \"%s\" because it is invalid.", textureName);
        return;
    }
    mEffect = effects ? effects->FindHandle(HashStringNoCase(effectName)) : INVALID_RESOURCE_HANDLE;
    if (mEffect == INVALID_RESOURCE_HANDLE) {
        Refuse("Cannot SetRenderResources with the shader \"%s\" because it is invalid.", effectName);
        return;
    }
    // The manager cannot be null here, since a valid texture handle could only have come from it.
    // If the handle yields no texture object, the earlier size stays.
    if (HWTexture* texture = textures->GetTexture(mTexture)) {
        mTextureWidth = static_cast<float>(static_cast<uint16_t>(texture->Width()));
        mTextureHeight = static_cast<float>(static_cast<uint16_t>(texture->Height()));
    }
}

// T selects the kind of envelope accepted. FindEnvelope writes ref only when it finds that kind,
// so both refusals leave the old reference alone. A null registry means the one given earlier is
// searched.
template <typename T>
void ParticleEmitterCore::SetEnvelope(const EnvelopeRegistry* registry, const char* name, const char* method,
                                      EnvelopeRef& ref) {
    if (registry) mRegistry = registry;
    switch (FindEnvelope<T>(mRegistry, HashStringNoCase(name), ref)) {
        case EnvelopeLookup::kFound:
            return;
        case EnvelopeLookup::kNotFound:
            Refuse("Cannot %s with the envelope \"%s\" because it is not registered.", method, name);
            return;
        case EnvelopeLookup::kWrongKind:
            Refuse("Cannot %s with the envelope \"%s\" because it is of another kind.", method, name);
            return;
    }
}

void ParticleEmitterCore::SetColourEnvelope(const EnvelopeRegistry* registry, const char* name) {
    SetEnvelope<PackedColour>(registry, name, "SetColourEnvelope", mColourEnvelope);
}

void ParticleEmitterCore::SetScaleEnvelope(const EnvelopeRegistry* registry, const char* name) {
    SetEnvelope<Vector2>(registry, name, "SetScaleEnvelope", mScaleEnvelope);
}

// Replacing the pointer frees the old buffer with its particles. The cast loses nothing, as
// SetMaxNumParticles keeps the count within 16 bits.
void ParticleEmitterCore::CreateBuffer() {
    mBuffer = std::make_unique<ParticleBuffer>(static_cast<uint16_t>(mMaxParticles), mUVMode);
    if (mRotation) mBuffer->AllocateRotation();
}

void ParticleEmitterCore::PrepareParticles(const EnvelopeRegistry* registry) {
    if (registry) mRegistry = registry;
    CreateBuffer();
}

void ParticleEmitterCore::SetMaxNumParticles(int32_t count) {
    // A count of -5 becomes 0 and 70000 becomes 65535.
    mMaxParticles = std::clamp(count, 0, kMaxParticleLimit);
    CreateBuffer();
}

// Without a buffer only the flag is kept, and CreateBuffer allocates the rotation arrays from it
// later.
void ParticleEmitterCore::SetRotationStatus(bool on) {
    mRotation = on;
    if (mBuffer) mBuffer->AllocateRotation();
}

void ParticleEmitterCore::SetUVFrameSize(const Vector2& size) {
    mUVMode = true;
    mUVFrameSize = size;
    if (mBuffer) mBuffer->AllocateUV();
}

void ParticleEmitterCore::SetSpawnVectors(const Vector3& right, const Vector3& up) {
    mCameraFacing = false;
    // Both axes are checked before either is stored, so a bad one never leaves a mixed pair.
    const Vector3 r = right.Normalised(), u = up.Normalised();
    if (!Finite(r) || !Finite(u)) return;
    mRightAxis = r;
    mUpAxis = u;
}

void ParticleEmitterCore::SetDragCoefficient(float drag) { mDrag = std::clamp(drag, 0.0f, 1.0f); }
void ParticleEmitterCore::SetAngularDragCoefficient(float drag) { mAngularDrag = std::clamp(drag, 0.0f, 1.0f); }
// Clamping before the cast keeps the value within int8_t: 200 becomes 3 instead of wrapping to a
// negative order.
void ParticleEmitterCore::SetSortOrder(int32_t order) { mSortOrder = static_cast<int8_t>(std::clamp(order, -3, 3)); }
void ParticleEmitterCore::SetSortOffset(int32_t offset) {
    mSortOffset = static_cast<int8_t>(std::clamp(offset, -7, 7));
}

// Linear acceleration and drag come from the core's own fields, while the caller chooses the
// angular values and ground physics for each update.
void ParticleEmitterCore::UpdateParticles(float dt, float angularAcceleration, float angularDrag, bool groundPhysics) {
    if (mBuffer) mBuffer->Update(dt, mAcceleration, mDrag, angularAcceleration, angularDrag, groundPhysics);
}

// On false, out may be partly filled and must not be drawn. Every array copy is attempted first
// and the shared flag tested once afterwards.
bool ParticleEmitterCore::CaptureDrawState(ParticleDrawState& out, bool withVelocities) const {
    if (!mBuffer || mBuffer->GetCount() == 0) return false;
    const ParticleBuffer& b = *mBuffer;
    const uint32_t n = b.GetCount();
    bool failed = false;
    ParticleArrays& a = out.particles;
    a.count = n;
    a.positions = ScratchCopy(b.GetPositions(), n, failed);
    a.lifetimes = ScratchCopy(b.GetLifetimes(), n, failed);
    // Ages are written out by CopyAges instead of being copied from an array, so this block does
    // its own allocation and failure check.
    if (float* ages = static_cast<float*>(FrameScratchAlloc(sizeof(float) * n))) {
        b.CopyAges(ages);
        a.ages = ages;
    } else {
        failed = true;
    }
    a.uvOffsets = ScratchCopy(b.GetUVOffsets(), n, failed);
    a.angles = ScratchCopy(b.GetAngles(), n, failed);
    a.velocities = withVelocities ? ScratchCopy(b.GetVelocities(), n, failed) : nullptr;
    if (failed) return false;
    out.texture = mTexture;
    out.effect = mEffect;
    out.textureWidth = mTextureWidth;
    out.textureHeight = mTextureHeight;
    out.uvFrame = mUVFrameSize;
    out.cameraFacing = mCameraFacing;
    out.right = mRightAxis;
    out.up = mUpAxis;
    out.blendMode = mBlendMode;
    out.bloom = mBloom;
    out.depthTest = mDepthTest;
    out.depthWrite = mDepthWrite;
    out.rotation = mRotation;
    out.rotateOnVelocity = mRotateOnVelocity;
    const auto scratch = [](size_t size) { return FrameScratchAlloc(size); };
    // References are resolved now, so an envelope released since it was set falls back to the
    // default here. Lack of memory for the keys does not fail the capture: the snapshot stays
    // empty and evaluates to its unwritten value.
    out.colour = SnapshotEnvelope(ResolveEnvelope<PackedColour>(mRegistry, mColourEnvelope, kDefaultColourEnvelopeHash),
                                  scratch);
    out.scale =
        SnapshotEnvelope(ResolveEnvelope<Vector2>(mRegistry, mScaleEnvelope, kDefaultScaleEnvelopeHash), scratch);
    return true;
}

void DrawParticleVertices(Renderer& renderer, const ParticleDrawState& state, ResourceHandle vertexDescription,
                          const void* vertices, uint32_t vertexCount, uint32_t stride, const Matrix4& pvw,
                          const Matrix4& world, bool depthWrite) {
    const ResourceHandle buffer = renderer.CreateVertexBuffer(BufferUsage::Stream, vertexCount, stride, vertices);
    // Testing wins over writing: with both on, the function is LessEqual. Always is chosen only
    // when the state writes depth without testing and the caller asked for the depth-write calls.
    CompareFunction depth = CompareFunction::TestOff;
    if (state.depthTest)
        depth = CompareFunction::LessEqual;
    else if (depthWrite && state.depthWrite)
        depth = CompareFunction::Always;  // so that depth is written without being tested
    renderer.SetDepthFunc(depth);
    if (depthWrite) renderer.SetDepthWrite(state.depthWrite);
    renderer.SetBlendMode(static_cast<BlendMode>(state.blendMode));
    // The pushed matrix has to stay in place until the draw is issued, and the pop below must use
    // the same key to keep the constant stack balanced.
    renderer.PushShaderConstantMatrix(kMatrixPVWConstant, pvw);
    renderer.SetTexture(0, state.texture);
    renderer.SetEffect(state.effect);
    renderer.SetVertexBuffer(buffer);
    renderer.SetVertexDescription(vertexDescription);
    renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
    renderer.PopShaderConstant(kMatrixPVWConstant);
    // The vertex-buffer manager keeps it to the end of the frame.
    renderer.ReleaseVertexBuffer(buffer);
    // The depth states go to fixed off values, not to whatever was set before the call.
    if (depthWrite) renderer.SetDepthWrite(false);
    renderer.SetDepthFunc(CompareFunction::TestOff);
}
