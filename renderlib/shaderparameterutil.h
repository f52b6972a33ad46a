#pragma once
// The shapes of effect parameter types as effect files number them: codes 0 to 41 are values of
// rows x columns floats (per array element), 42 to 45 are texture samplers.
#include <cstdint>

namespace ShaderParameterUtil {

inline constexpr uint32_t kFirstSampler = 42;
inline constexpr uint32_t kLastSampler = 45;

inline bool IsSampler(uint32_t type) { return type >= kFirstSampler && type <= kLastSampler; }
inline bool IsKnownType(uint32_t type) { return type <= kLastSampler; }

// Rows and columns of a value type. A sampler or a code past the table has none: reported
// ("Break at: ...") and 0.
uint32_t GetNumRows(uint32_t type);
uint32_t GetNumColumns(uint32_t type);

}  // namespace ShaderParameterUtil
