#pragma once
// The layout facts of animation archives that the loader and the tool that writes archives
// share: member names, magics, record sizes and the versions at which fields come and go.
#include <cstdint>

namespace AnimArchiveFormat {

inline constexpr char kAnimMember[] = "anim.bin";
inline constexpr char kBuildMember[] = "build.bin";
inline constexpr char kAnimMagic[4] = {'A', 'N', 'I', 'M'};
inline constexpr char kBuildMagic[4] = {'B', 'I', 'L', 'D'};

// anim.bin: an element is symbol, build frame, layer and six matrix values.
inline constexpr uint32_t kElementSize = 36;
// From this version an animation carries a facing mask (before it serves every facing).
inline constexpr uint32_t kFacingMaskVersion = 2;
// From this version the header and every frame carry values the loader skips.
inline constexpr uint32_t kSkippedValuesVersion = 3;

// build.bin: a vertex is six floats.
inline constexpr uint32_t kVertexSize = 24;
// From this version build frames carry their rectangle.
inline constexpr uint32_t kFrameRectangleVersion = 4;
// Up to this version builds carry the secondary vertex block.
inline constexpr uint32_t kLastSecondaryVersion = 4;

}  // namespace AnimArchiveFormat
