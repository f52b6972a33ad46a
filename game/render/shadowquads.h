#pragma once
// The vertices of blob shadows: one quad per enabled shadow of an awake entity, lying in the
// horizontal plane at the entity's position and turned with the camera, as two triangles of
// position and texture coordinate (20 bytes a vertex). The static shadows' buffer and the
// dynamic shadows' vertices of each frame are written by the same loop.
#include <cstdint>
#include <vector>

class cComponent;

struct ShadowVertex {
    float x, y, z;
    float u, v;
};
static_assert(sizeof(ShadowVertex) == 20);

inline constexpr uint32_t kShadowQuadVertices = 6;

// Writes the quads of the listed ShadowComponents (skipping the disabled ones and those whose
// entity sleeps) for a camera heading in degrees; out has room for six vertices per component.
// Returns the number of vertices written.
uint32_t WriteShadowQuads(const std::vector<cComponent*>& shadows, float cameraHeadingDegrees, ShadowVertex* out);
