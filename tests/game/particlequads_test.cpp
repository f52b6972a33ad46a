#include "game/render/particlequads.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr float kEps = 1e-5f;

// A camera looking down -z: right +x, up +y, forward +z.
const ViewAxes kAxes{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

struct Corner {
    float x, y, z, u, v;
};

class ParticleQuadsTest : public ::testing::Test {
protected:
    QuadFrame Frame(float textureSize, Vector2 uvFrame, Vector2 scale) {
        colourKey = {0.0f, PackedColour::FromUInt32(0xFF102030u)};
        scaleKey = {0.0f, scale};
        return MakeQuadFrame(kAxes, textureSize, textureSize, uvFrame, {&colourKey, 1}, {&scaleKey, 1});
    }
    template <class V>
    static void ExpectCorners(const V* quad, const std::vector<Corner>& expected) {
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(quad[i].x, expected[i].x, kEps) << "vertex " << i;
            EXPECT_NEAR(quad[i].y, expected[i].y, kEps) << "vertex " << i;
            EXPECT_NEAR(quad[i].z, expected[i].z, kEps) << "vertex " << i;
            EXPECT_NEAR(quad[i].u, expected[i].u, kEps) << "vertex " << i;
            EXPECT_NEAR(quad[i].v, expected[i].v, kEps) << "vertex " << i;
        }
    }

    EnvelopeKey<PackedColour> colourKey{};
    EnvelopeKey<Vector2> scaleKey{};
};

TEST_F(ParticleQuadsTest, GetViewAxesNormalisesEachRow) {
    Matrix4 m(2, 0, 0, 7, 0, 0, 3, 7, 0, -4, 0, 7, 0, 0, 0, 1);
    const ViewAxes axes = GetViewAxes(m);
    EXPECT_EQ(axes.right, Vector3(1, 0, 0));
    EXPECT_EQ(axes.up, Vector3(0, 0, 1));
    EXPECT_EQ(axes.forward, Vector3(0, -1, 0));
}

TEST_F(ParticleQuadsTest, GoldenQuads) {
    ParticleVertex out[6];
    QuadParticle p;
    p.position = Vector3(10, 20, 30);

    // A 150-pixel texture gives a quad one unit wide; vertices 0 = 3 and 2 = 4.
    EXPECT_EQ(BuildParticleQuad(out, Frame(150, {1, 1}, {1, 1}), p), out + 6);
    ExpectCorners(out, {{9.5f, 20.5f, 30, 0, 1},
                        {10.5f, 20.5f, 30, 1, 1},
                        {10.5f, 19.5f, 30, 1, 0},
                        {9.5f, 20.5f, 30, 0, 1},
                        {10.5f, 19.5f, 30, 1, 0},
                        {9.5f, 19.5f, 30, 0, 0}});
    for (const ParticleVertex& v : out) EXPECT_EQ(v.colour.ToUInt32(), 0xFF102030u);

    // UV frame (0.25, 0.5) at offset (0.5, 0): a quarter as wide, half as high.
    p.uvOffset = Vector2(0.5f, 0.0f);
    BuildParticleQuadUV(out, Frame(150, {0.25f, 0.5f}, {1, 1}), p);
    ExpectCorners(out, {{9.875f, 20.25f, 30, 0.5f, 0.5f},
                        {10.125f, 20.25f, 30, 0.75f, 0.5f},
                        {10.125f, 19.75f, 30, 0.75f, 0},
                        {9.875f, 20.25f, 30, 0.5f, 0.5f},
                        {10.125f, 19.75f, 30, 0.75f, 0},
                        {9.875f, 19.75f, 30, 0.5f, 0}});

    // Scale (2, 0.5): twice as wide, half as high; scale (0, 0) collapses onto the particle.
    BuildParticleQuad(out, Frame(150, {1, 1}, {2, 0.5f}), p);
    EXPECT_NEAR(out[1].x - out[0].x, 2.0f, kEps);
    EXPECT_NEAR(out[0].y - out[5].y, 0.5f, kEps);
    BuildParticleQuad(out, Frame(150, {1, 1}, {0, 0}), p);
    for (const ParticleVertex& v : out) EXPECT_EQ(Vector3(v.x, v.y, v.z), p.position);

    // 90 degrees about forward turns right into up (R' = +y/2) and up into -x (U' = -x/2).
    p.angle = 90.0f;
    BuildRotatingParticleQuad(out, Frame(150, {1, 1}, {1, 1}), p);
    ExpectCorners(out, {{9.5f, 19.5f, 30, 0, 1},
                        {9.5f, 20.5f, 30, 1, 1},
                        {10.5f, 20.5f, 30, 1, 0},
                        {9.5f, 19.5f, 30, 0, 1},
                        {10.5f, 20.5f, 30, 1, 0},
                        {10.5f, 19.5f, 30, 0, 0}});
}

TEST_F(ParticleQuadsTest, VFXQuadsCarryTheAgeAndVelocityQuadsFollowTheTravel) {
    VFXVertex out[6];
    QuadParticle p;
    p.position = Vector3(0, 0, 0);
    p.t = 0.25f;
    BuildVFXQuad(out, Frame(150, {1, 1}, {1, 1}), p);
    for (const VFXVertex& v : out) EXPECT_EQ(v.t, 0.25f);

    // Travelling along +x: the quad's up axis is +x, its side forward x D = +y.
    p.velocity = Vector3(3, 0, 0);
    BuildVelocityQuad(out, Frame(150, {1, 1}, {1, 1}), p);
    EXPECT_NEAR(out[1].x, 0.5f, kEps);  // P + R' + U' = (0, 0.5, 0) + (0.5, 0, 0)
    EXPECT_NEAR(out[1].y, 0.5f, kEps);
    EXPECT_NEAR(out[5].x, -0.5f, kEps);
    EXPECT_NEAR(out[5].y, -0.5f, kEps);

    // No velocity, no direction: collapsed, nothing drawn and no NaN.
    p.velocity = Vector3(0, 0, 0);
    BuildVelocityQuad(out, Frame(150, {1, 1}, {1, 1}), p);
    for (const VFXVertex& v : out) EXPECT_EQ(Vector3(v.x, v.y, v.z), p.position);
}

TEST_F(ParticleQuadsTest, ATrailOfFourGivesOneQuadBetweenTheMiddlePoints) {
    const Vector3 points[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const float ages[] = {0, 0.5f, 0, 0};
    const float lifetimes[] = {1, 1, 1, 1};
    ParticleArrays arrays;
    arrays.count = 4;
    arrays.positions = points;
    arrays.ages = ages;
    arrays.lifetimes = lifetimes;
    VFXVertex out[12];
    EXPECT_EQ(BuildTrail(out, Frame(300, {1, 1}, {2, 1}), arrays), out + 6);
    // Tangents +x; side = forward x T = +y, scaled by s.x = 2 only (no texture size).
    ExpectCorners(
        out, {{1, -2, 0, 0, 1}, {1, 2, 0, 1, 1}, {2, 2, 0, 1, 0}, {1, -2, 0, 0, 1}, {2, 2, 0, 1, 0}, {2, -2, 0, 0, 0}});
    EXPECT_EQ(out[0].t, 0.5f);
    arrays.count = 3;
    EXPECT_EQ(BuildTrail(out, Frame(300, {1, 1}, {2, 1}), arrays), out);
}

}  // namespace
