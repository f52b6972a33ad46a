#pragma once
// 3x3 and 4x4 single-precision matrices. Storage is row by row (element 4 * row + column) and
// a vector is a column on the right: v' = M * v. The translation of an affine transform is
// column 3 (elements 3, 7, 11), and A * B applies B first, so a child's world matrix is
// parent * local.
//
// Every builder writes into the matrix (or vector) the caller supplies and returns it. Angles
// are degrees, converted with the single-precision pi.
#include "mathlib/vector.h"

inline constexpr float kMathPi = 3.1415927f;

inline float DegreesToRadians(float degrees) { return degrees * kMathPi / 180.0f; }

struct Matrix3 {
    float m[9];

    constexpr Matrix3() : m{1, 0, 0, 0, 1, 0, 0, 0, 1} {}

    constexpr float& operator[](int i) { return m[i]; }
    constexpr float operator[](int i) const { return m[i]; }
    constexpr bool operator==(const Matrix3& o) const = default;
};

struct Matrix4 {
    float m[16];

    static const Matrix4 Identity;
    // What Inverse yields for a singular matrix.
    static const Matrix4 Zero;

    // A new matrix is the identity.
    constexpr Matrix4() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}
    constexpr Matrix4(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8,
                      float m9, float m10, float m11, float m12, float m13, float m14, float m15)
        : m{m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15} {}

    constexpr float& operator[](int i) { return m[i]; }
    constexpr float operator[](int i) const { return m[i]; }
    constexpr bool operator==(const Matrix4& o) const = default;

    Matrix4& MakeTranslationXYZ(float x, float y, float z);
    // (1, 0, 0, 0; 0, c, s, 0; 0, -s, c, 0; 0, 0, 0, 1)
    Matrix4& MakeRotationX(float degrees);
    // (c, s, 0, 0; -s, c, 0, 0; 0, 0, 1, 0; 0, 0, 0, 1)
    Matrix4& MakeRotationZ(float degrees);
    // Eye space looks down -z; clip z runs from -w at the near plane to +w at the far plane.
    Matrix4& MakePerspective(float fovYDegrees, float aspect, float nearZ, float farZ);
    // top maps to clip y = +1 and bottom to clip y = -1.
    Matrix4& MakeOrthographic(float left, float right, float top, float bottom, float nearZ, float farZ);
    // Normalises direction and up in place (no guard against zero length). The first row is
    // up x direction, so the result has determinant -1 for perpendicular unit inputs; the up
    // row is not re-orthogonalised against direction.
    Matrix4& MakeLookAt(const Vector3& eye, Vector3& direction, Vector3& up);

    static Vector4& TransformVector4(Vector4& out, const Matrix4& m, const Vector4& v);
    // The inverse by complementary minors; the zero matrix when the determinant is exactly 0.
    // There is no tolerance: a nearly singular matrix gives a very large inverse.
    static Matrix4& Inverse(Matrix4& out, const Matrix4& m);
};

inline constexpr Matrix4 Matrix4::Identity{};
inline constexpr Matrix4 Matrix4::Zero{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

Matrix4& Matrix4Translation(Matrix4& out, const Vector3& t);
Matrix4& Matrix4Scale(Matrix4& out, float x, float y, float z);
Matrix4& Matrix4ScaleVector(Matrix4& out, const Vector3& s);
// Scale first, then translate.
Matrix4& Matrix4ScaleTranslation(Matrix4& out, const Vector3& s, const Vector3& t);
// (c, 0, s, 0; 0, 1, 0, 0; -s, 0, c, 0; 0, 0, 0, 1): +s above the diagonal, unlike X and Z.
Matrix4& Matrix4RotationY(Matrix4& out, float degrees);
// Rotation about a unit axis (the axis is not normalised here).
Matrix3& Matrix3RotationAxis(Matrix3& out, const Vector3& axis, float degrees);
// The transpose of a's upper 3x3 with b's translation column.
Matrix4& Matrix4Billboard(Matrix4& out, const Matrix4& a, const Matrix4& b);
// out = a * b. out may be the same matrix as a or b.
Matrix4& Matrix4Multiply(Matrix4& out, const Matrix4& a, const Matrix4& b);

inline Matrix4 operator*(const Matrix4& a, const Matrix4& b) {
    Matrix4 out;
    return Matrix4Multiply(out, a, b);
}

inline Vector4 operator*(const Matrix4& m, const Vector4& v) {
    Vector4 out;
    return Matrix4::TransformVector4(out, m, v);
}
