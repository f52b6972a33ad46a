#pragma once
// The geometry of drawn particles, shared by both emitter kinds: one quad (two triangles, six
// vertices) per particle, sized from the texture (a frame 150 pixels wide is one world unit at
// scale 1) and the UV frame size, coloured and scaled by the emitter's envelopes over the
// particle's normalised age, optionally turned about the view's forward axis, stretched along
// the velocity, or joined into a trail ribbon. Built on the CPU each frame from a copy of the
// emitter's arrays, into a vertex array of exactly six vertices per quad.
//
// Vertex order of a quad, with base texture coordinates: P-R+U (0,1), P+R+U (1,1), P+R-U (1,0),
// P-R+U (0,1), P+R-U (1,0), P-R-U (0,0). A particle whose direction is undefined (zero velocity
// of a velocity quad, coincident trail points) gives a quad collapsed on its position: it draws
// nothing.
#include <cstdint>

#include "game/render/particleenvelope.h"
#include "mathlib/colour.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"

// The particle emitter's layout.
struct ParticleVertex {
    float x, y, z;
    float u, v;
    PackedColour colour;
};
static_assert(sizeof(ParticleVertex) == 24);

// The VFX emitter's layout: the normalised age t travels as a third texture coordinate.
struct VFXVertex {
    float x, y, z;
    float u, v, t;
    PackedColour colour;
};
static_assert(sizeof(VFXVertex) == 28);

inline constexpr uint32_t kVerticesPerQuad = 6;
// Pixels per world unit of a particle texture at scale 1 (as the single-precision 1/150).
inline constexpr float kParticlePixelScale = 1.0f / 150.0f;

struct ViewAxes {
    Vector3 right, up, forward;
};

// Rows 0, 1 and 2 of the view-projection matrix, each normalised on its own.
ViewAxes GetViewAxes(const Matrix4& viewProjection);
// Fixed axes of an emitter that does not face the camera; forward, which turning, velocity
// quads and trails need, is their normal.
ViewAxes FixedAxes(const Vector3& right, const Vector3& up);

// What every quad of one draw shares.
struct QuadFrame {
    ViewAxes axes;
    float halfWidth = 0.0f, halfHeight = 0.0f;  // world units at scale 1
    Vector2 uvFrame{1.0f, 1.0f};
    EnvelopeSnapshot<PackedColour> colour;
    EnvelopeSnapshot<Vector2> scale;
};

QuadFrame MakeQuadFrame(const ViewAxes& axes, float textureWidth, float textureHeight, const Vector2& uvFrame,
                        const EnvelopeSnapshot<PackedColour>& colour, const EnvelopeSnapshot<Vector2>& scale);

// One particle's inputs; t is age / lifetime.
struct QuadParticle {
    Vector3 position;
    float t = 0.0f;
    Vector2 uvOffset{0.0f, 0.0f};
    float angle = 0.0f;
    Vector3 velocity{0.0f, 0.0f, 0.0f};
};

// The 24-byte builders; each writes six vertices and returns the position after them.
ParticleVertex* BuildParticleQuad(ParticleVertex* out, const QuadFrame& frame, const QuadParticle& particle);
ParticleVertex* BuildParticleQuadUV(ParticleVertex* out, const QuadFrame& frame, const QuadParticle& particle);
ParticleVertex* BuildRotatingParticleQuad(ParticleVertex* out, const QuadFrame& frame, const QuadParticle& particle);
ParticleVertex* BuildRotatingParticleQuadUV(ParticleVertex* out, const QuadFrame& frame, const QuadParticle& particle);
// The 28-byte builders.
VFXVertex* BuildVFXQuad(VFXVertex* out, const QuadFrame& frame, const QuadParticle& particle);
VFXVertex* BuildVFXQuadUV(VFXVertex* out, const QuadFrame& frame, const QuadParticle& particle);
VFXVertex* BuildRotatingVFXQuad(VFXVertex* out, const QuadFrame& frame, const QuadParticle& particle);
VFXVertex* BuildRotatingVFXQuadUV(VFXVertex* out, const QuadFrame& frame, const QuadParticle& particle);
// Stretched along the velocity, no turning by angle.
VFXVertex* BuildVelocityQuad(VFXVertex* out, const QuadFrame& frame, const QuadParticle& particle);
VFXVertex* BuildVelocityQuadUV(VFXVertex* out, const QuadFrame& frame, const QuadParticle& particle);
// The ribbon quad joining points[k] and points[k+1] (1 <= k <= count - 3), with the colour, scale
// and t of particle k; texture and frame sizes do not enter.
VFXVertex* BuildTrailSegment(VFXVertex* out, const QuadFrame& frame, const Vector3* points, uint32_t k, float t);

// A copy of an emitter's particle arrays (the frame's scratch memory); absent arrays are null.
struct ParticleArrays {
    uint32_t count = 0;
    const Vector3* positions = nullptr;
    const Vector3* velocities = nullptr;
    const Vector2* uvOffsets = nullptr;
    const float* angles = nullptr;
    const float* lifetimes = nullptr;
    const float* ages = nullptr;
};

// All quads of the arrays, the variant chosen by the arrays present (UV offsets) and the rotation
// flag; count x 6 vertices written, returns the position after them.
ParticleVertex* BuildParticleQuads(ParticleVertex* out, const QuadFrame& frame, const ParticleArrays& arrays,
                                   bool rotating);
// As above for the VFX layout; with velocities, velocity quads (no turning).
VFXVertex* BuildVFXQuads(VFXVertex* out, const QuadFrame& frame, const ParticleArrays& arrays, bool rotating);
// The count - 3 ribbon quads of at least four points.
VFXVertex* BuildTrail(VFXVertex* out, const QuadFrame& frame, const ParticleArrays& arrays);
