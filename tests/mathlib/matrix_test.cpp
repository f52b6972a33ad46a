/*
 * Fixes the conventions of the matrix builders, the product, the inverse and the bounding box.
 * Matrices are stored row by row and applied to column vectors, so translation sits in elements 3,
 * 7 and 11 and the right-hand factor of a product acts first. Many expectations are exact, which
 * makes a changed sign, element order or rounding show up at once. Only results that gather
 * rounding error, such as a product with an inverse, get a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mathlib/aabb.h"
#include "mathlib/matrix.h"

namespace {

void ExpectMatrixNear(const Matrix4& actual, const Matrix4& expected, float tolerance) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

// In float this is not 0 but about -4.4e-8, so exact comparisons with the rotation builders have
// to use the same value.
const float kCos90 = std::cos(90.0f * kMathPi / 180.0f);

TEST(Matrix4, AxisRotationsFollowTheirOwnSignConventions) {
    EXPECT_FLOAT_EQ(kCos90, -4.371139e-08f);
    struct Case {
        const char* name;
        Matrix4 m;
        Vector4 in, out;
    };
    Matrix4 rx, ry, rz;
    rx.MakeRotationX(90);
    Matrix4RotationY(ry, 90);
    rz.MakeRotationZ(90);
    // At 90 degrees Z takes x to -y and X takes y to -z, the reverse of the usual counterclockwise
    // turn. Y takes x to -z, which is the usual one.
    const Case cases[] = {
        {"Z", rz, {1, 0, 0, 0}, {kCos90, -1, 0, 0}},
        {"Y", ry, {1, 0, 0, 0}, {kCos90, 0, -1, 0}},
        {"X", rx, {0, 1, 0, 0}, {0, kCos90, -1, 0}},
    };
    for (const Case& c : cases) {
        Vector4 r;
        Matrix4::TransformVector4(r, c.m, c.in);
        EXPECT_EQ(r, c.out) << c.name;  // exact, cosine included
    }
    // +s sits above the diagonal for X and Z, at element 2 for Y.
    EXPECT_FLOAT_EQ(rx[6], 1.0f);
    EXPECT_FLOAT_EQ(rz[1], 1.0f);
    EXPECT_FLOAT_EQ(ry[2], 1.0f);
}

TEST(Matrix4, BuildersPutTranslationInColumnThree) {
    Matrix4 t;
    Matrix4Translation(t, {1, 2, 3});
    EXPECT_EQ(t, Matrix4(1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1));
    Matrix4 t2;
    EXPECT_EQ(t2.MakeTranslationXYZ(1, 2, 3), t);

    Matrix4 st;
    Matrix4ScaleTranslation(st, {2, 3, 4}, {5, 6, 7});
    // Moving first would give (1 + 5) * 2 = 12 for x instead of 1 * 2 + 5 = 7.
    Vector4 p = st * Vector4(1, 1, 1, 1);
    EXPECT_EQ(p, Vector4(7, 9, 11, 1));  // scaled first, then moved
    Matrix4 s, sv;
    EXPECT_EQ(Matrix4Scale(s, 2, 3, 4), Matrix4ScaleVector(sv, {2, 3, 4}));
    EXPECT_EQ(s, Matrix4(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1));
}

TEST(Matrix4, MultiplyOrderAndAliasing) {
    Matrix4 parent, local, world;
    Matrix4Translation(parent, {10, 0, 0});
    Matrix4Scale(local, 2, 2, 2);
    Matrix4Multiply(world, parent, local);  // local first, then parent
    // 1 * 2 + 10 = 12, whereas the other order would give (1 + 10) * 2 = 22.
    EXPECT_EQ(world * Vector4(1, 0, 0, 1), Vector4(12, 0, 0, 1));

    Matrix4 out;
    EXPECT_EQ(Matrix4Multiply(out, Matrix4::Identity, world), world);
    EXPECT_EQ(Matrix4Multiply(out, world, Matrix4::Identity), world);

    Matrix4 a = parent;
    // The output is also the left operand, so the product must not read elements it has already
    // overwritten.
    Matrix4Multiply(a, a, local);
    EXPECT_EQ(a, world);
}

TEST(Matrix4, PerspectiveAndOrthographic) {
    Matrix4 p;
    p.MakePerspective(90, 1, 1, 3);
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_FLOAT_EQ(p[5], 1.0f);
    // Element 10 is -(3 + 1) / (3 - 1) = -2 and element 11 is -2 * 3 * 1 / (3 - 1) = -3. With w =
    // -z, the near plane z = -1 lands on depth -1 and the far plane z = -3 on 3 / 3 = 1.
    EXPECT_EQ(p[10], -2.0f);
    EXPECT_EQ(p[11], -3.0f);
    EXPECT_EQ(p[14], -1.0f);
    EXPECT_EQ(p[15], 0.0f);

    Matrix4 o;
    o.MakeOrthographic(0, 800, 600, 0, 1000, -1000);
    EXPECT_EQ(o * Vector4(0, 0, 0, 1), Vector4(-1, -1, 0, 1));
    EXPECT_EQ(o * Vector4(800, 600, 0, 1), Vector4(1, 1, 0, 1));
    // -2 / (-1000 - 1000) = 0.001; the depth range is passed in falling order, so the sign comes
    // out positive.
    EXPECT_FLOAT_EQ(o[10], 0.001f);
}

TEST(Matrix4, LookAtMirrorsSideAndNormalisesTheCallersVectors) {
    Vector3 dir(0, 0, -1), up(0, 1, 0);
    Matrix4 view;
    view.MakeLookAt({0, 0, 0}, dir, up);
    EXPECT_EQ(view, Matrix4(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));

    Vector3 dir2(0, 0, -5), up2(0, 3, 0);
    view.MakeLookAt({1, 2, 3}, dir2, up2);
    // The caller's own vectors come back with length 1, so code that still needs their old length
    // must keep a copy.
    EXPECT_EQ(dir2, Vector3(0, 0, -1));
    EXPECT_EQ(up2, Vector3(0, 1, 0));
    // Rotation times translation by -eye.
    EXPECT_EQ(view * Vector4(1, 2, 3, 1), Vector4(0, 0, 0, 1));
    // One unit to +x of the eye ends up at x = -1, because the side row is mirrored.
    EXPECT_EQ(view * Vector4(2, 2, 3, 1), Vector4(-1, 0, 0, 1));
}

TEST(Matrix4, InverseOfSingularMatricesIsZero) {
    Matrix4 out;
    EXPECT_EQ(Matrix4::Inverse(out, Matrix4::Zero), Matrix4::Zero);
    // The first two rows are equal, so the determinant is 0 and there is no inverse; the caller
    // can recognise this by the zero matrix.
    Matrix4 equalRows(1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 1, 0, 5, 6, 7, 8);
    EXPECT_EQ(Matrix4::Inverse(out, equalRows), Matrix4::Zero);
}

TEST(Matrix4, InverseUndoesTheMatrix) {
    Matrix4 t, inv;
    Matrix4Translation(t, {1, 2, 3});
    Matrix4 expected;
    Matrix4Translation(expected, {-1, -2, -3});
    EXPECT_EQ(Matrix4::Inverse(inv, t), expected);

    Matrix4 proj, view, pv;
    proj.MakePerspective(60, 16.0f / 9.0f, 0.5f, 200);
    Vector3 dir(1, -2, -3), up(0, 1, 0), eye(4, 5, 6);
    view.MakeLookAt(eye, dir, up);
    Matrix4Multiply(pv, proj, view);
    Matrix4::Inverse(inv, pv);
    // Both orders are checked, since a true inverse cancels the matrix from either side.
    ExpectMatrixNear(pv * inv, Matrix4::Identity, 1e-5f);
    ExpectMatrixNear(inv * pv, Matrix4::Identity, 1e-5f);
}

TEST(Matrix3, RotationAxisAndBillboard) {
    Matrix3 r;
    Matrix3RotationAxis(r, {0, 0, 1}, 90);
    // Rotation about z by +90 turns x into y (the transpose of MakeRotationZ).
    EXPECT_FLOAT_EQ(r[3], 1.0f);
    EXPECT_FLOAT_EQ(r[1], -1.0f);
    EXPECT_FLOAT_EQ(r[8], 1.0f);

    Matrix4 a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), b, out;
    Matrix4Translation(b, {7, 8, 9});
    // The upper 3x3 of a is transposed, which undoes it when it is a pure rotation. Only the
    // translation 7, 8, 9 is taken from b, and the last row is reset to 0, 0, 0, 1.
    EXPECT_EQ(Matrix4Billboard(out, a, b), Matrix4(1, 5, 9, 7, 2, 6, 10, 8, 3, 7, 11, 9, 0, 0, 0, 1));
}

TEST(AABB, MergeCornersAndProjectedBounds) {
    AABB box;
    EXPECT_FALSE(box.IsValid());
    // An empty box is inverted, with min at the largest float and max at the lowest, so the first
    // merged point replaces both without a special case.
    EXPECT_EQ(box.min.x, 3.4028235e38f);
    EXPECT_EQ(box.max.z, -3.4028235e38f);
    box.Merge({1, 2, 3});
    EXPECT_EQ(box, AABB({1, 2, 3}, {1, 2, 3}));
    box.Merge({-1, 5, 3});
    AABB before = box;
    box.Merge({0, 3, 3});
    EXPECT_EQ(box, before);
    EXPECT_EQ(box, AABB({-1, 2, 3}, {1, 5, 3}));

    AABB unit({0, 0, 0}, {1, 2, 3});
    Vector3 c[8];
    unit.GetCorners(c);
    // Corners are ordered by how many coordinates come from max: none, then z, y, x alone, then
    // the pairs, then all three. Code that indexes corners depends on this order.
    const Vector3 expected[8] = {{0, 0, 0}, {0, 0, 3}, {0, 2, 0}, {1, 0, 0},
                                 {0, 2, 3}, {1, 0, 3}, {1, 2, 0}, {1, 2, 3}};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c[i], expected[i]) << i;

    AABB out;
    EXPECT_EQ(AABB::ProjectedBounds(out, Matrix4::Identity, unit), unit);
    Matrix4 halve;
    Matrix4Scale(halve, 1, 1, 1);
    halve[15] = 2;  // w = 2 halves every projected coordinate
    AABB::ProjectedBounds(out, halve, unit);
    EXPECT_EQ(out, AABB({0, 0, 0}, {0.5f, 1, 1.5f}));
}

}  // namespace
