/*
 * Builds, multiplies and inverts the matrices that transforms and cameras use. The builders
 * overwrite the whole destination, and the larger scale, translation and view transforms are
 * composed from the simpler ones. Multiply, transform, billboard and inverse compute into a local
 * before assigning, so the destination may also be an input. Since vectors are columns, the
 * right-hand factor of a product acts first.
 */
#include "mathlib/matrix.h"

#include <cmath>

Matrix4& Matrix4Translation(Matrix4& out, const Vector3& t) { return out.MakeTranslationXYZ(t.x, t.y, t.z); }

Matrix4& Matrix4::MakeTranslationXYZ(float x, float y, float z) {
    *this = Matrix4(1, 0, 0, x,  //
                    0, 1, 0, y,  //
                    0, 0, 1, z,  //
                    0, 0, 0, 1);
    return *this;
}

Matrix4& Matrix4Scale(Matrix4& out, float x, float y, float z) {
    out = Matrix4(x, 0, 0, 0,  //
                  0, y, 0, 0,  //
                  0, 0, z, 0,  //
                  0, 0, 0, 1);
    return out;
}

Matrix4& Matrix4ScaleVector(Matrix4& out, const Vector3& s) { return Matrix4Scale(out, s.x, s.y, s.z); }

Matrix4& Matrix4ScaleTranslation(Matrix4& out, const Vector3& s, const Vector3& t) {
    out = Matrix4(s.x, 0, 0, t.x,  //
                  0, s.y, 0, t.y,  //
                  0, 0, s.z, t.z,  //
                  0, 0, 0, 1);
    return out;
}

// With column vectors, +90 degrees takes +y to -z, the opposite sense to Matrix3RotationAxis about
// +x.
Matrix4& Matrix4::MakeRotationX(float degrees) {
    float r = DegreesToRadians(degrees);
    float c = std::cos(r), s = std::sin(r);
    *this = Matrix4(1, 0, 0, 0,   //
                    0, c, s, 0,   //
                    0, -s, c, 0,  //
                    0, 0, 0, 1);
    return *this;
}

// +90 degrees takes +x to -z, the same sense as Matrix3RotationAxis about +y.
Matrix4& Matrix4RotationY(Matrix4& out, float degrees) {
    float r = DegreesToRadians(degrees);
    float c = std::cos(r), s = std::sin(r);
    out = Matrix4(c, 0, s, 0,   //
                  0, 1, 0, 0,   //
                  -s, 0, c, 0,  //
                  0, 0, 0, 1);
    return out;
}

// +90 degrees takes +x to -y, so this equals Matrix3RotationAxis about +z with the angle negated.
Matrix4& Matrix4::MakeRotationZ(float degrees) {
    float r = DegreesToRadians(degrees);
    float c = std::cos(r), s = std::sin(r);
    *this = Matrix4(c, s, 0, 0,   //
                    -s, c, 0, 0,  //
                    0, 0, 1, 0,   //
                    0, 0, 0, 1);
    return *this;
}

// Rodrigues' formula: the t terms keep the part along the axis, c scales the part across it, and
// the s terms add the cross product with the axis. A non-unit axis breaks this split and distorts
// the result.
Matrix3& Matrix3RotationAxis(Matrix3& out, const Vector3& axis, float degrees) {
    float r = DegreesToRadians(degrees);
    float c = std::cos(r), s = std::sin(r);
    float t = 1.0f - c;
    float x = axis.x, y = axis.y, z = axis.z;
    float* e = out.m;
    e[0] = x * x * t + c;
    e[1] = x * y * t - z * s;
    e[2] = x * z * t + y * s;
    e[3] = x * y * t + z * s;
    e[4] = y * y * t + c;
    e[5] = y * z * t - x * s;
    e[6] = x * z * t - y * s;
    e[7] = y * z * t + x * s;
    e[8] = z * z * t + c;
    return out;
}

// For a pure rotation the transpose is the inverse, so the result undoes the turn of a while
// standing at b's position. Any scale in a is carried over, not removed.
Matrix4& Matrix4Billboard(Matrix4& out, const Matrix4& a, const Matrix4& b) {
    Matrix4 r(a[0], a[4], a[8], b[3],    //
              a[1], a[5], a[9], b[7],    //
              a[2], a[6], a[10], b[11],  //
              0, 0, 0, 1);
    out = r;
    return out;
}

Matrix4& Matrix4::MakePerspective(float fovYDegrees, float aspect, float nearZ, float farZ) {
    // The cotangent of half the vertical field of view: 90 degrees gives 1, so a point at height 1
    // and depth 1 lands on the top edge.
    float f = 1.0f / std::tan(fovYDegrees * 0.5f * kMathPi / 180.0f);
    *this = Matrix4::Zero;
    m[0] = f / aspect;
    m[5] = f;
    // With near 1 and far 3 these two are -2 and -3: z = -1 gives clip z -1 with w 1, and z = -3
    // gives 3 with w 3. nearZ and farZ must differ.
    m[10] = -(nearZ + farZ) / (farZ - nearZ);
    m[11] = farZ * -2.0f * nearZ / (farZ - nearZ);
    // Copies -z into clip w, so the later divide shrinks things with their distance ahead of the
    // eye.
    m[14] = -1.0f;
    return *this;
}

Matrix4& Matrix4::MakeOrthographic(float left, float right, float top, float bottom, float nearZ, float farZ) {
    *this = Matrix4::Zero;
    // Each axis is a scale and an offset: left 0 and right 800 give 0.0025 and -1, taking 0 to -1
    // and 800 to +1. Passing top 0 and bottom 600 makes the y scale negative, for coordinates that
    // grow downwards. The two bounds of each pair must differ.
    m[0] = 2.0f / (right - left);
    m[3] = -(left + right) / (right - left);
    m[5] = 2.0f / (top - bottom);
    m[7] = -(top + bottom) / (top - bottom);
    m[10] = -2.0f / (farZ - nearZ);
    m[11] = -(nearZ + farZ) / (farZ - nearZ);
    m[15] = 1.0f;
    return *this;
}

Matrix4& Matrix4::MakeLookAt(const Vector3& eye, Vector3& direction, Vector3& up) {
    // Taken before the inputs are normalised, since their lengths affect only the length of side.
    // side needs its own normalisation because up and direction need not be perpendicular.
    Vector3 side = Cross(up, direction);
    side.Normalise();
    up.Normalise();
    direction.Normalise();
    Matrix4 rotation(side.x, side.y, side.z, 0,                    //
                     up.x, up.y, up.z, 0,                          //
                     -direction.x, -direction.y, -direction.z, 0,  //
                     0, 0, 0, 1);
    Matrix4 translation;
    Matrix4Translation(translation, -eye);
    // The translation acts first and moves the eye to the origin; the rotation then turns
    // directions about it. A point one unit ahead of the eye ends at z = -1.
    return Matrix4Multiply(*this, rotation, translation);
}

Matrix4& Matrix4Multiply(Matrix4& out, const Matrix4& a, const Matrix4& b) {
    // A separate result is required: writing straight into out would overwrite elements of a or b
    // that later sums still read.
    Matrix4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r[4 * i + j] =
                a[4 * i + 0] * b[0 + j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] + a[4 * i + 3] * b[12 + j];
        }
    }
    out = r;
    return out;
}

// Gives all four components without dividing by w, so a projected point still needs that divide.
Vector4& Matrix4::TransformVector4(Vector4& out, const Matrix4& m, const Vector4& v) {
    Vector4 r(m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * v.w, m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7] * v.w,
              m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11] * v.w,
              m[12] * v.x + m[13] * v.y + m[14] * v.z + m[15] * v.w);
    out = r;
    return out;
}

Matrix4& Matrix4::Inverse(Matrix4& out, const Matrix4& a) {
    // 2x2 minors of rows 0-1 (s) and rows 2-3 (c), named by their column pair.
    float s01 = a[0] * a[5] - a[1] * a[4];
    float s02 = a[0] * a[6] - a[2] * a[4];
    float s03 = a[0] * a[7] - a[3] * a[4];
    float s12 = a[1] * a[6] - a[2] * a[5];
    float s13 = a[1] * a[7] - a[3] * a[5];
    float s23 = a[2] * a[7] - a[3] * a[6];
    float c01 = a[8] * a[13] - a[9] * a[12];
    float c02 = a[8] * a[14] - a[10] * a[12];
    float c03 = a[8] * a[15] - a[11] * a[12];
    float c12 = a[9] * a[14] - a[10] * a[13];
    float c13 = a[9] * a[15] - a[11] * a[13];
    float c23 = a[10] * a[15] - a[11] * a[14];

    // Laplace expansion over row pairs: each minor of the top two rows times the minor of the
    // bottom two in the remaining columns. For diagonal 2, 4, 5, 1 only s01 = 8 and c23 = 5
    // survive, giving 40.
    float det = s01 * c23 - s02 * c13 + s03 * c12 + s12 * c03 - s13 * c02 + s23 * c01;
    // Underflow also ends here: a uniform scale of 1e-16 has a determinant too small for a float
    // and yields Zero.
    if (std::fabs(det) == 0.0f) {
        out = Matrix4::Zero;
        return out;
    }
    float inv = 1.0f / det;
    // The transposed cofactors over det, reusing the twelve minors: the first two columns take the
    // c minors, the last two the s minors. In the diagonal example the first entry is 4 * 5 / 40 =
    // 0.5.
    Matrix4 r((a[5] * c23 - a[6] * c13 + a[7] * c12) * inv, (-a[1] * c23 + a[2] * c13 - a[3] * c12) * inv,
              (a[13] * s23 - a[14] * s13 + a[15] * s12) * inv, (-a[9] * s23 + a[10] * s13 - a[11] * s12) * inv,

              (-a[4] * c23 + a[6] * c03 - a[7] * c02) * inv, (a[0] * c23 - a[2] * c03 + a[3] * c02) * inv,
              (-a[12] * s23 + a[14] * s03 - a[15] * s02) * inv, (a[8] * s23 - a[10] * s03 + a[11] * s02) * inv,

              (a[4] * c13 - a[5] * c03 + a[7] * c01) * inv, (-a[0] * c13 + a[1] * c03 - a[3] * c01) * inv,
              (a[12] * s13 - a[13] * s03 + a[15] * s01) * inv, (-a[8] * s13 + a[9] * s03 - a[11] * s01) * inv,

              (-a[4] * c12 + a[5] * c02 - a[6] * c01) * inv, (a[0] * c12 - a[1] * c02 + a[2] * c01) * inv,
              (-a[12] * s12 + a[13] * s02 - a[14] * s01) * inv, (a[8] * s12 - a[9] * s02 + a[10] * s01) * inv);
    out = r;
    return out;
}
