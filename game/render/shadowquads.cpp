#include "game/render/shadowquads.h"

#include <cmath>

#include "game/components/shadowcomponent.h"

uint32_t WriteShadowQuads(const std::vector<cComponent*>& shadows, float cameraHeadingDegrees, ShadowVertex* out) {
    // The quad's width runs along the camera's right, turned a quarter from its heading.
    const float theta = (cameraHeadingDegrees + 90.0f) * 0.017453292f;
    const float c = std::cos(theta), s = std::sin(theta);
    ShadowVertex* next = out;
    for (const cComponent* component : shadows) {
        // Only the shadow is read: it keeps its entity's position and sleep.
        const auto* shadow = static_cast<const ShadowComponent*>(component);
        if (!shadow->IsEnabled() || !shadow->IsAwake()) continue;
        const Vector3& centre = shadow->GetCentre();
        const float a = shadow->GetWidth() * 0.5f, b = shadow->GetHeight() * 0.5f;
        // Corner (u, v) of the rectangle at x = cx + u c - v s, z = cz + u s + v c.
        const float ac = a * c, as = a * s, bc = b * c, bs = b * s;
        const ShadowVertex lowLow{centre.x - ac + bs, centre.y, centre.z - as - bc, 1.0f, 0.0f};
        const ShadowVertex highLow{centre.x + ac + bs, centre.y, centre.z + as - bc, 1.0f, 1.0f};
        const ShadowVertex highHigh{centre.x + ac - bs, centre.y, centre.z + as + bc, 0.0f, 1.0f};
        const ShadowVertex lowHigh{centre.x - ac - bs, centre.y, centre.z - as + bc, 0.0f, 0.0f};
        next[0] = lowLow;
        next[1] = highLow;
        next[2] = highHigh;
        next[3] = lowLow;
        next[4] = highHigh;
        next[5] = lowHigh;
        next += kShadowQuadVertices;
    }
    return static_cast<uint32_t>(next - out);
}
