#pragma once
// What both particle emitters share: the entity's ParticleEmitter component and the pooled
// emitters of a VFXEffect. Scripts spawn every particle themselves; the core checks an add
// against the emitter's modes and limits (refusals are logged with the emitter's tag), keeps the
// particle buffer, the envelopes (by registry slot, see particleenvelope.h), the render
// resources and the drawing settings, and at collection copies everything a render job draws
// with into the frame's scratch memory, so that a job never reads its emitter.
//
// Simulation thread; CaptureDrawState runs while the render state is copied under the
// simulation lock.
#include <cstdint>
#include <memory>

#include "game/render/particlebuffer.h"
#include "game/render/particleenvelope.h"
#include "game/render/particlequads.h"
#include "mathlib/matrix.h"
#include "util/resourcemanager.h"

class GameRenderer;
class Renderer;

// A render job's copy of its emitter.
struct ParticleDrawState {
    ParticleArrays particles;
    ResourceHandle texture = INVALID_RESOURCE_HANDLE;
    ResourceHandle effect = INVALID_RESOURCE_HANDLE;
    float textureWidth = 0.0f, textureHeight = 0.0f;
    Vector2 uvFrame{1.0f, 1.0f};
    bool cameraFacing = true;
    Vector3 right, up;
    int32_t blendMode = 3;
    bool bloom = false, depthTest = false, depthWrite = false;
    bool rotation = false, rotateOnVelocity = false, trail = false, follow = false;
    EnvelopeSnapshot<PackedColour> colour;
    EnvelopeSnapshot<Vector2> scale;

    // The axes of the draw: the view's when facing the camera, else the fixed ones.
    ViewAxes Axes(const Matrix4& viewProjection) const;
    QuadFrame Frame(const Matrix4& viewProjection) const;
    // Drawn at all in this pass: the normal pass, and the bloom pass with bloom on.
    bool DrawsInPass(const Renderer& renderer) const;
};

class ParticleEmitterCore {
public:
    static constexpr int32_t kMaxParticleLimit = 65535;

    // tag starts every refusal ("[VFXParticleEmit]", "[VFXEffectEmit]").
    explicit ParticleEmitterCore(const char* tag) : mTag(tag) {}
    ParticleEmitterCore(const ParticleEmitterCore&) = delete;
    ParticleEmitterCore& operator=(const ParticleEmitterCore&) = delete;

    // Refused adds log and leave the buffer as it was; before the buffer exists, or with the
    // buffer full, the particle is dropped silently.
    void AddParticle(float lifetime, const Vector3& position, const Vector3& velocity);
    void AddParticleUV(float lifetime, const Vector3& position, const Vector3& velocity, const Vector2& uvOffset);
    void AddRotatingParticle(float lifetime, const Vector3& position, const Vector3& velocity, float angle,
                             float angularVelocity);
    void AddRotatingParticleUV(float lifetime, const Vector3& position, const Vector3& velocity, float angle,
                               float angularVelocity, const Vector2& uvOffset);

    // The texture among the loaded ones and the effect, by name; an unknown one is logged, stored
    // as none and ends the call. No reference is taken.
    void SetRenderResources(GameRenderer* renderer, const char* textureName, const char* effectName);
    // The envelope registered under the name; an unknown name or one of the other kind is logged
    // and the current envelope kept.
    void SetColourEnvelope(const EnvelopeRegistry* registry, const char* name);
    void SetScaleEnvelope(const EnvelopeRegistry* registry, const char* name);

    // Clamped to 0..65535; the buffer is made again (live particles vanish).
    void SetMaxNumParticles(int32_t count);
    // Gives an existing buffer fresh rotation arrays, whatever the flag.
    void SetRotationStatus(bool on);
    // UV mode on; an existing buffer gets UV offsets, its particles kept.
    void SetUVFrameSize(const Vector2& size);
    // Camera facing off; the axes normalised. A zero axis keeps the axes there were.
    void SetSpawnVectors(const Vector3& right, const Vector3& up);
    void SetDragCoefficient(float drag);
    void SetAngularDragCoefficient(float drag);
    void SetSortOrder(int32_t order);
    void SetSortOffset(int32_t offset);
    void SetAcceleration(const Vector3& acceleration) { mAcceleration = acceleration; }
    void SetAngularAcceleration(float acceleration) { mAngularAcceleration = acceleration; }
    void SetMaxLifetime(float seconds) { mMaxLifetime = seconds; }
    void SetBlendMode(int32_t mode) { mBlendMode = mode; }
    void SetRadius(float radius) { mRadius = radius; }
    void EnableBloomPass(bool on) { mBloom = on; }
    void EnableDepthTest(bool on) { mDepthTest = on; }
    void EnableDepthWrite(bool on) { mDepthWrite = on; }
    void SetRotateOnVelocity(bool on) { mRotateOnVelocity = on; }
    void SetGroundPhysics(bool on) { mGroundPhysics = on; }

    void ClearAllParticles() {
        if (mBuffer) mBuffer->Clear();
    }
    int GetNumLiveParticles() const { return mBuffer ? mBuffer->GetCount() : 0; }
    const ParticleBuffer* GetBuffer() const { return mBuffer.get(); }
    // The copy a render job draws with, the arrays in the frame's scratch memory; false when
    // there is nothing to draw or no memory for it.
    bool CaptureDrawState(ParticleDrawState& out, bool withVelocities) const;

    float GetMaxLifetime() const { return mMaxLifetime; }
    int8_t GetSortOrder() const { return mSortOrder; }
    int8_t GetSortOffset() const { return mSortOffset; }
    float GetDrag() const { return mDrag; }
    float GetAngularDrag() const { return mAngularDrag; }
    const Vector3& GetAcceleration() const { return mAcceleration; }
    bool IsCameraFacing() const { return mCameraFacing; }
    const Vector3& GetRightAxis() const { return mRightAxis; }
    const Vector3& GetUpAxis() const { return mUpAxis; }
    const Vector2& GetUVFrameSize() const { return mUVFrameSize; }
    bool IsUVMode() const { return mUVMode; }
    bool IsRotating() const { return mRotation; }
    bool IsBloomOn() const { return mBloom; }
    bool IsDepthTestOn() const { return mDepthTest; }
    int32_t GetBlendMode() const { return mBlendMode; }
    int32_t GetMaxNumParticles() const { return mMaxParticles; }
    float GetRadius() const { return mRadius; }
    ResourceHandle GetTexture() const { return mTexture; }
    ResourceHandle GetEffect() const { return mEffect; }
    EnvelopeRef GetColourEnvelope() const { return mColourEnvelope; }
    EnvelopeRef GetScaleEnvelope() const { return mScaleEnvelope; }

protected:
    // Fills the envelopes not set with the built-ins (kept as unset references that resolve to
    // them) and makes the buffer afresh with the current capacity and modes.
    void PrepareParticles(const EnvelopeRegistry* registry);
    void CreateBuffer();
    void UpdateParticles(float dt, float angularAcceleration, float angularDrag, bool groundPhysics);
    // A refusal message after the tag.
    void Refuse(const char* format, ...) const;

    const char* mTag;
    float mMaxLifetime = 1.0f;
    int8_t mSortOrder = 0;
    int8_t mSortOffset = 0;
    int32_t mLayer = 6;
    float mAngularDrag = 0.0f;
    float mAngularAcceleration = 0.0f;
    float mDrag = 0.0f;
    Vector3 mAcceleration{0.0f, 0.0f, 0.0f};
    bool mCameraFacing = true;
    bool mBloom = false;
    bool mUVMode = false;
    bool mDepthTest = false;
    bool mDepthWrite = false;
    bool mRotation = false;
    bool mRotateOnVelocity = false;
    bool mGroundPhysics = false;
    Vector3 mUpAxis{0.0f, 1.0f, 0.0f};
    Vector3 mRightAxis{1.0f, 0.0f, 0.0f};
    Vector2 mUVFrameSize{1.0f, 1.0f};
    int32_t mBlendMode = 3;
    EnvelopeRef mColourEnvelope;
    EnvelopeRef mScaleEnvelope;
    const EnvelopeRegistry* mRegistry = nullptr;
    ResourceHandle mTexture = INVALID_RESOURCE_HANDLE;
    float mTextureWidth = 0.0f, mTextureHeight = 0.0f;
    ResourceHandle mEffect = INVALID_RESOURCE_HANDLE;
    float mRadius = 0.0f;
    std::unique_ptr<ParticleBuffer> mBuffer;
    int32_t mMaxParticles = 32;

private:
    bool PassesChecks(const char* method, float lifetime, bool rotating, bool uv) const;
    template <typename T>
    void SetEnvelope(const EnvelopeRegistry* registry, const char* name, const char* method, EnvelopeRef& ref);
};

// The draw of a job's vertices with its settings (both emitters' sequence): the buffer made,
// the depth, blend and constant states, the draw with `world`, the buffer released for the end
// of the frame, the depth states put back. depthWrite: the VFX emitters' depth-write calls.
void DrawParticleVertices(Renderer& renderer, const ParticleDrawState& state, ResourceHandle vertexDescription,
                          const void* vertices, uint32_t vertexCount, uint32_t stride, const Matrix4& pvw,
                          const Matrix4& world, bool depthWrite);
