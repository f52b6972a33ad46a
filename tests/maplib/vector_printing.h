#pragma once
// Readable failures: points print as (x, y) instead of their bytes.
#include <ostream>

#include "mathlib/vector.h"

inline void PrintTo(const Vector2& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ")"; }
