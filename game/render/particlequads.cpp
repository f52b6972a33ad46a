/*
 * Turns particle data into triangle vertices, written through a pointer the caller supplies and
 * returned just past the last vertex, so calls can be chained into one array. MakeQuadFrame comes
 * first and gathers what the quads of a draw share. The array builders then pick a template
 * variant, read the particles one at a time, evaluate the envelopes at the particle's age and
 * offset the position by two half axes. Velocity quads and trail segments differ in how they
 * derive those axes. Nothing is kept between calls and no bounds are checked, so the array must
 * already be large enough.
 */
#include "game/render/particlequads.h"

#include <cmath>

namespace {

// Reads the first three of the row's four floats; row 2, for example, takes elements 8, 9 and 10
// and leaves out 11.
Vector3 NormalisedRow(const Matrix4& m, int row) {
    return Vector3(m[4 * row], m[4 * row + 1], m[4 * row + 2]).Normalised();
}

bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Q x v, Q's rows in its nine floats.
Vector3 Rotate(const Matrix3& q, const Vector3& v) {
    return Vector3(q.m[0] * v.x + q.m[1] * v.y + q.m[2] * v.z, q.m[3] * v.x + q.m[4] * v.y + q.m[5] * v.z,
                   q.m[6] * v.x + q.m[7] * v.y + q.m[8] * v.z);
}

template <class V>
void Put(V& out, const Vector3& p, float u, float v, float t, PackedColour colour) {
    out.x = p.x;
    out.y = p.y;
    out.z = p.z;
    out.u = u;
    out.v = v;
    // The two layouts are told apart by size, 24 against 28 bytes. The untaken branch is discarded
    // at compile time, which lets ParticleVertex go without a member t.
    if constexpr (sizeof(V) == sizeof(VFXVertex)) out.t = t;
    out.colour = colour;
}

// The six vertices around p with half axes r and u; texture coordinates offset + base x size.
template <class V>
V* WriteQuad(V* out, const Vector3& p, const Vector3& r, const Vector3& u, const Vector2& offset, const Vector2& size,
             float t, PackedColour colour) {
    // r and u are half extents, so opposite corners lie two of them apart: p at the origin, r =
    // (1,0,0) and u = (0,2,0) put topLeft at (-1,2,0) and bottomRight at (1,-2,0).
    const Vector3 topLeft = p - r + u, topRight = p + r + u, bottomRight = p + r - u, bottomLeft = p - r - u;
    // An offset of (0.25, 0.5) with size (0.25, 0.25) covers u from 0.25 to 0.5 and v from 0.5 to
    // 0.75; the larger v goes to the +u side of the quad.
    const float u0 = offset.x, u1 = offset.x + size.x, v0 = offset.y, v1 = offset.y + size.y;
    Put(out[0], topLeft, u0, v1, t, colour);
    Put(out[1], topRight, u1, v1, t, colour);
    Put(out[2], bottomRight, u1, v0, t, colour);
    Put(out[3], topLeft, u0, v1, t, colour);
    Put(out[4], bottomRight, u1, v0, t, colour);
    Put(out[5], bottomLeft, u0, v0, t, colour);
    return out + kVerticesPerQuad;
}

// The envelope scale is applied to the half axes before any turning, so an uneven scale stretches
// the particle along its own axes and not along the view's.
template <class V, bool UV, bool Rotating>
V* BuildQuad(V* out, const QuadFrame& frame, const QuadParticle& particle) {
    const PackedColour colour = frame.colour.Evaluate(particle.t);
    const Vector2 s = frame.scale.Evaluate(particle.t);
    Vector3 r = frame.axes.right * (frame.halfWidth * s.x);
    Vector3 u = frame.axes.up * (frame.halfHeight * s.y);
    // One matrix turns both half axes, which keeps the angle between them and their lengths.
    if constexpr (Rotating) {
        Matrix3 q;
        Matrix3RotationAxis(q, frame.axes.forward, particle.angle);
        r = Rotate(q, r);
        u = Rotate(q, u);
    }
    // Without UV offsets the whole texture, 0 to 1, is mapped, although the half sizes still carry
    // the frame's uvFrame factor.
    if constexpr (UV)
        return WriteQuad(out, particle.position, r, u, particle.uvOffset, frame.uvFrame, particle.t, colour);
    return WriteQuad(out, particle.position, r, u, Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f), particle.t, colour);
}

// The direction of travel replaces the up axis, and the side axis is perpendicular to both it and
// forward. The velocity is normalised, so speed does not change the quad's length; that comes from
// halfHeight and the y scale.
template <bool UV>
VFXVertex* BuildVelocity(VFXVertex* out, const QuadFrame& frame, const QuadParticle& particle) {
    const PackedColour colour = frame.colour.Evaluate(particle.t);
    const Vector2 s = frame.scale.Evaluate(particle.t);
    const Vector3 d = particle.velocity.Normalised();
    const Vector3 side = Cross(frame.axes.forward, d).Normalised();
    Vector3 r = side * (frame.halfWidth * s.x);
    Vector3 u = d * (frame.halfHeight * s.y);
    // If either axis is not finite, both are zeroed and the six vertices fall on the position. The
    // quad is still written, because callers count on six vertices per particle.
    if (!IsFinite(r) || !IsFinite(u)) r = u = Vector3(0.0f, 0.0f, 0.0f);
    const Vector2 offset = UV ? particle.uvOffset : Vector2(0.0f, 0.0f);
    const Vector2 size = UV ? frame.uvFrame : Vector2(1.0f, 1.0f);
    return WriteQuad(out, particle.position, r, u, offset, size, particle.t, colour);
}

// Positions, ages and lifetimes are read unconditionally, while a null optional array leaves the
// QuadParticle default in place. An age of 1.5 in a lifetime of 6 gives t = 0.25.
QuadParticle ParticleAt(const ParticleArrays& a, uint32_t i) {
    QuadParticle p;
    p.position = a.positions[i];
    p.t = a.ages[i] / a.lifetimes[i];
    if (a.uvOffsets) p.uvOffset = a.uvOffsets[i];
    if (a.angles) p.angle = a.angles[i];
    if (a.velocities) p.velocity = a.velocities[i];
    return p;
}

template <class V, bool UV, bool Rotating>
V* BuildAll(V* out, const QuadFrame& frame, const ParticleArrays& a) {
    for (uint32_t i = 0; i < a.count; ++i) out = BuildQuad<V, UV, Rotating>(out, frame, ParticleAt(a, i));
    return out;
}

// The variant is chosen once per draw, so the particle loop itself tests neither flag.
template <class V>
V* BuildChosen(V* out, const QuadFrame& frame, const ParticleArrays& a, bool rotating) {
    // With no angles there is nothing to turn by, so the request falls back to the unturned
    // variant.
    if (rotating && !a.angles) rotating = false;
    if (a.uvOffsets) return rotating ? BuildAll<V, true, true>(out, frame, a) : BuildAll<V, true, false>(out, frame, a);
    return rotating ? BuildAll<V, false, true>(out, frame, a) : BuildAll<V, false, false>(out, frame, a);
}

}  // namespace

ViewAxes GetViewAxes(const Matrix4& m) { return {NormalisedRow(m, 0), NormalisedRow(m, 1), NormalisedRow(m, 2)}; }

// right and up keep the length they are given, which therefore scales the quad; just the normal is
// normalised.
ViewAxes FixedAxes(const Vector3& right, const Vector3& up) { return {right, up, Cross(right, up).Normalised()}; }

QuadFrame MakeQuadFrame(const ViewAxes& axes, float textureWidth, float textureHeight, const Vector2& uvFrame,
                        const EnvelopeSnapshot<PackedColour>& colour, const EnvelopeSnapshot<Vector2>& scale) {
    QuadFrame frame;
    frame.axes = axes;
    // A texture 300 pixels wide with uvFrame.x = 0.5 gives 300 x 0.5 / 150 x 0.5 = 0.5, a quad one
    // unit wide for its 150-pixel frame.
    frame.halfWidth = textureWidth * 0.5f * kParticlePixelScale * uvFrame.x;
    frame.halfHeight = textureHeight * 0.5f * kParticlePixelScale * uvFrame.y;
    frame.uvFrame = uvFrame;
    frame.colour = colour;
    frame.scale = scale;
    return frame;
}

// The templates sit in the unnamed namespace, so other files reach them through named wrappers
// such as this one.
ParticleVertex* BuildParticleQuad(ParticleVertex* out, const QuadFrame& f, const QuadParticle& p) {
    return BuildQuad<ParticleVertex, false, false>(out, f, p);
}
ParticleVertex* BuildParticleQuadUV(ParticleVertex* out, const QuadFrame& f, const QuadParticle& p) {
    return BuildQuad<ParticleVertex, true, false>(out, f, p);
}
ParticleVertex* BuildRotatingParticleQuad(ParticleVertex* out, const QuadFrame& f, const QuadParticle& p) {
    return BuildQuad<ParticleVertex, false, true>(out, f, p);
}
ParticleVertex* BuildRotatingParticleQuadUV(ParticleVertex* out, const QuadFrame& f, const QuadParticle& p) {
    return BuildQuad<ParticleVertex, true, true>(out, f, p);
}
VFXVertex* BuildVFXQuad(VFXVertex* out, const QuadFrame& f, const QuadParticle& p) {
    return BuildQuad<VFXVertex, false, false>(out, f, p);
}
VFXVertex* BuildVFXQuadUV(VFXVertex* out, const QuadFrame& f, const QuadParticle& p) {
    return BuildQuad<VFXVertex, true, false>(out, f, p);
}
VFXVertex* BuildRotatingVFXQuad(VFXVertex* out, const QuadFrame& f, const QuadParticle& p) {
    return BuildQuad<VFXVertex, false, true>(out, f, p);
}
VFXVertex* BuildRotatingVFXQuadUV(VFXVertex* out, const QuadFrame& f, const QuadParticle& p) {
    return BuildQuad<VFXVertex, true, true>(out, f, p);
}
VFXVertex* BuildVelocityQuad(VFXVertex* out, const QuadFrame& f, const QuadParticle& p) {
    return BuildVelocity<false>(out, f, p);
}
VFXVertex* BuildVelocityQuadUV(VFXVertex* out, const QuadFrame& f, const QuadParticle& p) {
    return BuildVelocity<true>(out, f, p);
}

// The tangent at a point runs between its two neighbours, so points[k-1] to points[k+2] must
// exist. The next segment computes the same tangent for the point they share, and the ribbon's
// direction carries on across the joint.
VFXVertex* BuildTrailSegment(VFXVertex* out, const QuadFrame& frame, const Vector3* points, uint32_t k, float t) {
    const PackedColour colour = frame.colour.Evaluate(t);
    const Vector2 s = frame.scale.Evaluate(t);
    const Vector3 t1 = (points[k + 1] - points[k - 1]).Normalised();
    const Vector3 t2 = (points[k + 2] - points[k]).Normalised();
    // The x scale is the ribbon's half width in world units: 0.2 makes it 0.4 wide when the
    // tangent is perpendicular to forward. The cross product is not normalised, so the ribbon
    // narrows as the tangent tilts towards forward.
    Vector3 s1 = Cross(frame.axes.forward, t1) * s.x;
    Vector3 s2 = Cross(frame.axes.forward, t2) * s.x;
    // Zeroing both ends leaves the vertices on the line from a to b, which covers no area while
    // still filling the six slots.
    if (!IsFinite(s1) || !IsFinite(s2)) s1 = s2 = Vector3(0.0f, 0.0f, 0.0f);
    const Vector3& a = points[k];
    const Vector3& b = points[k + 1];
    Put(out[0], a - s1, 0.0f, 1.0f, t, colour);
    Put(out[1], a + s1, 1.0f, 1.0f, t, colour);
    Put(out[2], b + s2, 1.0f, 0.0f, t, colour);
    Put(out[3], a - s1, 0.0f, 1.0f, t, colour);
    Put(out[4], b + s2, 1.0f, 0.0f, t, colour);
    Put(out[5], b - s2, 0.0f, 0.0f, t, colour);
    return out + kVerticesPerQuad;
}

ParticleVertex* BuildParticleQuads(ParticleVertex* out, const QuadFrame& frame, const ParticleArrays& arrays,
                                   bool rotating) {
    return BuildChosen(out, frame, arrays, rotating);
}

VFXVertex* BuildVFXQuads(VFXVertex* out, const QuadFrame& frame, const ParticleArrays& arrays, bool rotating) {
    // Velocities take precedence: when they are present, the rotating flag and the angles are
    // ignored.
    if (!arrays.velocities) return BuildChosen(out, frame, arrays, rotating);
    for (uint32_t i = 0; i < arrays.count; ++i) {
        const QuadParticle p = ParticleAt(arrays, i);
        out = arrays.uvOffsets ? BuildVelocityQuadUV(out, frame, p) : BuildVelocityQuad(out, frame, p);
    }
    return out;
}

VFXVertex* BuildTrail(VFXVertex* out, const QuadFrame& frame, const ParticleArrays& arrays) {
    // Six points give k = 1, 2 and 3; the outermost points serve just for tangents. Adding to k,
    // where count - 2 would wrap below zero for an unsigned count under 2, makes short arrays
    // write nothing.
    for (uint32_t k = 1; k + 2 < arrays.count; ++k)
        out = BuildTrailSegment(out, frame, arrays.positions, k, arrays.ages[k] / arrays.lifetimes[k]);
    return out;
}
