/*
 * Provides float vectors of two, three and four components with componentwise arithmetic, dot
 * products, lengths and, for three components, a cross product. The plain operators return a new
 * value, while the compound operators and Normalise change the vector in place and return it, so
 * calls can be chained. Nothing here checks for zero divisors or rounds with a tolerance, so
 * callers handle degenerate input themselves.
 */
#pragma once
// Small single-precision vectors. Plain values: no heap, no virtuals, copied by assignment.
#include <cmath>

struct Vector2 {
    float x = 0.0f, y = 0.0f;

    constexpr Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

    constexpr Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
    constexpr Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
    constexpr Vector2 operator*(float s) const { return {x * s, y * s}; }
    // Exact comparison of each component with no tolerance: 0 equals -0, and a vector holding NaN
    // is unequal even to itself.
    constexpr bool operator==(const Vector2& o) const = default;

    float Length() const { return std::sqrt(x * x + y * y); }
    // Divided by the length; a zero vector is not guarded against (it becomes NaN).
    Vector2 Normalised() const {
        // The length is taken once for both divisions: (3, 4) has length 5 and gives (0.6, 0.8).
        const float len = Length();
        return {x / len, y / len};
    }
};

constexpr float Dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }

struct Vector3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    // The process-wide zero vector, the default wherever a position or normal is cleared.
    static const Vector3 Zero;

    constexpr Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    // Axis access (0 = x, 1 = y, 2 = z) for per-axis loops.
    constexpr float& operator[](int axis) { return axis == 0 ? x : (axis == 1 ? y : z); }
    // The index is not range checked: each value other than 0 and 1 selects z.
    constexpr float operator[](int axis) const { return axis == 0 ? x : (axis == 1 ? y : z); }

    constexpr Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vector3 operator-() const { return {-x, -y, -z}; }
    constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
    constexpr Vector3& operator+=(const Vector3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    constexpr Vector3& operator-=(const Vector3& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    constexpr Vector3& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    constexpr bool operator==(const Vector3& o) const = default;

    // Saves the square root, which is enough to compare two lengths, since squaring keeps the
    // order of non-negative numbers.
    float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    // Divides by the length in place; a zero vector is not guarded against (it becomes NaN).
    Vector3& Normalise() {
        // Must be computed before x changes, or y and z would be divided by a different length.
        float len = Length();
        x /= len;
        y /= len;
        z /= len;
        return *this;
    }
    // Works on a copy, so the vector itself stays as it was.
    Vector3 Normalised() const { return Vector3(*this).Normalise(); }
};

// Defined after the class because Vector3 has to be a complete type first; inline lets each source
// file that includes the header share one object.
inline constexpr Vector3 Vector3::Zero{0.0f, 0.0f, 0.0f};

constexpr Vector3 operator*(float s, const Vector3& v) { return v * s; }
constexpr float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The order of the operands matters, as swapping them negates the result: (1, 0, 0) with (0, 1, 0)
// gives (0, 0, 1).
constexpr Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

struct Vector4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr Vector4() = default;
    constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // A point widened for a 4x4 transform.
    constexpr Vector4(const Vector3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    constexpr Vector4 operator+(const Vector4& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    constexpr Vector4 operator-(const Vector4& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
    constexpr Vector4 operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    constexpr bool operator==(const Vector4& o) const = default;

    // Drops w without dividing by it, so a projected point has to be divided by w separately.
    constexpr Vector3 XYZ() const { return {x, y, z}; }
};

constexpr float Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
