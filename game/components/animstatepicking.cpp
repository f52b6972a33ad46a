// The AnimState as its entity's pick provider: a screen point is tested against the figure
// actually drawn, first the current frame's box (or the manual box), then element by element
// against the triangles of the pictures that draw the symbols, hidden layers and symbols left out.
// The same figure matrix places symbols for the scripts and for followers.
#include <algorithm>
#include <cstdint>

#include "animlib/animation.h"
#include "animlib/animbuild.h"
#include "game/components/animstatecomponent.h"
#include "game/components/transformcomponent.h"
#include "game/render/animframedrawing.h"
#include "mathlib/frustum.h"
#include "simlib/camera.h"
#include "simlib/cameracontroller.h"
#include "simlib/simulation.h"

namespace {

// The camera whose view and heading the figure matrix reads: the simulation's game camera.
const Camera* GameCameraOf(const Entity* entity) {
    // Any link of this chain may be missing; the null result makes FigureMatrix fall back to an
    // identity view and heading 0.
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    CameraController* controller = sim ? sim->GetCameraController() : nullptr;
    return controller ? controller->GetCamera() : nullptr;
}

Vector3 TransformPoint(const Matrix4& m, const Vector3& p) {
    Vector4 q = m * Vector4(p.x, p.y, p.z, 1.0f);
    // The divide brings a projected point back to w = 1; a w of 0 is left alone to avoid dividing
    // by zero.
    if (q.w != 0.0f && q.w != 1.0f) q = Vector4(q.x / q.w, q.y / q.w, q.z / q.w, 1.0f);
    return Vector3(q.x, q.y, q.z);
}

// The direction through the matrix without its translation.
Vector3 TransformDirection(Matrix4 m, const Vector3& d) {
    // The matrix was passed by value, so clearing its translation leaves the caller's copy intact.
    // The result is not normalised and carries the matrix's scale.
    m[3] = m[7] = m[11] = 0.0f;
    return TransformPoint(m, d);
}

bool DegenerateDiagonal(const Matrix4& m) { return m[0] == 0.0f || m[5] == 0.0f || m[10] == 0.0f; }

// A ray in some space: where it starts and where it goes.
struct PickRay {
    Vector3 origin;
    Vector3 direction;
};

// The first triangle of the range the ray meets, by the given corners; its hit in the ray's space.
template <class Corner>
bool HitTriangles(const PickRay& ray, uint64_t first, uint64_t count, size_t available, bool swapCorners, Corner corner,
                  Vector3& hit) {
    // The range is cut to the vertices that exist, and an incomplete last triangle is skipped:
    // first 6, count 6 and 10 available give end 10, so 6 to 8 are tested and 9 is not.
    const uint64_t end = std::min<uint64_t>(first + count, available);
    for (uint64_t k = first; k + 2 < end; k += 3) {
        Vector3 a = corner(k), b = corner(k + 1), c = corner(k + 2);
        // Exchanging two corners reverses the winding while the triangle stays where it is.
        if (swapCorners) std::swap(a, c);
        float t = 0.0f, u = 0.0f, v = 0.0f;
        if (!IntersectRayTriangle(ray.origin, ray.direction, a, b, c, t, u, v)) continue;
        hit = ray.origin + ray.direction * t;
        return true;
    }
    return false;
}

}  // namespace

Matrix4 AnimStateComponent::FigureMatrix(bool picking) const {
    // Without a transform or an entity the node's own matrix places the figure, and the facing
    // flip is added only for picking. For world figures the picking argument makes no difference.
    if (!mTransform || !mEntity) {
        const Matrix4 node = mNode->GetWorldTransform();
        return picking ? node * mNode->GetFacingFlipMatrix() : node;
    }
    const Matrix4& world = mEntity->GetWorldMatrix();
    const Camera* camera = GameCameraOf(mEntity);
    // The matrix the figure is drawn with, so that what is picked is what is seen.
    return FigureModelMatrix(world, camera ? camera->GetViewMatrix() : Matrix4::Identity,
                             mNode->GetFacingScaleMatrix(world), mNode->mFacing, mNode->mOrientation,
                             mNode->mOrientationAngle, camera ? camera->GetHeading() : 0.0f);
}

bool AnimStateComponent::HitTest(bool world, const Vector2& point, Vector3& outHit) {
    // The tests run from cheap to costly, and outHit is written only when the result is true.
    // Elements are tried in frame order and the first one hit wins, without comparing distances.
    const Animation* anim = mNode->GetAnimation();
    // A zero scale flattens the figure, leaving nothing to hit and no matrix to invert.
    if (!anim || mNode->mScale.x == 0.0f || mNode->mScale.y == 0.0f) return false;
    const bool worldFigure = mTransform && mEntity;
    // The caller asks for either world figures or interface figures, and a figure of the other
    // kind never answers.
    if (world != worldFigure) return false;
    if (DegenerateDiagonal(worldFigure ? mEntity->GetWorldMatrix() : mNode->GetWorldTransform())) return false;
    const Matrix4 m = FigureMatrix(true);
    Matrix4 inverse;
    Matrix4::Inverse(inverse, m);

    // This ray serves interface figures: it starts at z -100 above the point and runs along +z, so
    // it meets the plane z = 0 at t = 100. World figures replace both parts with the camera's ray.
    PickRay ray{Vector3(point.x, point.y, -100.0f), Vector3(0.0f, 0.0f, 1.0f)};
    if (worldFigure) {
        const Simulation* sim = mEntity->GetSimulation();
        const Camera* camera = sim ? sim->GetCamera() : nullptr;
        if (!camera) return false;
        camera->ScreenToRay(point, ray.origin, ray.direction);
    }
    // The ray is moved into the figure's space, where the frame's bounds are given. An interface
    // ray keeps its direction and only its origin is transformed.
    const PickRay figureRay{TransformPoint(inverse, ray.origin),
                            worldFigure ? TransformDirection(inverse, ray.direction) : ray.direction};

    const AnimFrame* frame = anim->GetFrameAt(mMode, mTime);
    AnimBuild* figureBuild = mNode->GetBuild();
    if (!frame || !figureBuild) return false;
    Vector3 boxHit;
    const AABB box = mManualBBSet ? AABB(mManualBBMin, mManualBBMax) : frame->bounds;
    // Missing the box ends the test for the whole figure, so a manual box also limits where
    // elements can be picked.
    if (!IntersectRayAABB(figureRay.origin, figureRay.direction, box, boxHit)) return false;
    const Vector3 sortOffset = mNode->GetSortWorldOffset();
    // Here the box alone decides. Its hit lies in figure space and goes back through m before the
    // sort offset is added.
    if (mRayTestOnBB || mManualBBSet) {
        outHit = TransformPoint(m, boxHit) + sortOffset;
        return true;
    }

    const std::vector<uint32_t>& hidden = mNode->mHiddenLayers;
    const SymbolOverrideTable& overrides = mNode->GetSymbolOverrides();
    for (uint32_t i = 0; i < frame->elementCount; ++i) {
        const AnimElement& element = frame->elements[i];
        const uint32_t layer = element.layer.GetHash(), symbol = element.symbol.GetHash();
        // This layer is skipped before the forced check, so even a forced symbol on it cannot be
        // picked.
        if (layer == kNoClickLayer) continue;
        // A forced element is tested even when its layer or its symbol is hidden.
        const bool forced = layer == kPickForced || symbol == kPickForced;
        if (!forced && std::binary_search(hidden.begin(), hidden.end(), layer)) continue;
        const SymbolOverride* record = overrides.Empty() ? nullptr : overrides.Find(symbol);
        if (record && (record->mFlags & SymbolOverride::kHidden) && !forced) continue;
        AnimBuild* build = nullptr;
        const BuildFrame* picture = nullptr;
        // The record can redirect the symbol to another build. The picture's vertex ranges index
        // the arrays of the build returned here, so the corners below must not be read from
        // figureBuild.
        ResolveSymbolBuildFrame(symbol, element.buildFrame, figureBuild, record, build, picture);
        if (!picture) continue;

        // Each element starts again from the original ray with its full matrix, because the
        // vertices are in element space.
        const Matrix4 e = m * ElementMatrix(element);
        Matrix4 elementInverse;
        Matrix4::Inverse(elementInverse, e);
        const PickRay elementRay{TransformPoint(elementInverse, ray.origin),
                                 worldFigure ? TransformDirection(elementInverse, ray.direction) : ray.direction};
        Vector3 unused;
        // A cheap rejection before the triangles are walked.
        if (!IntersectRayAABB(elementRay.origin, elementRay.direction, picture->bounds, unused)) continue;
        const bool swap = !worldFigure;
        const auto& positions = build->vertexPositions;
        const auto& secondary = build->secondaryVertices;
        // Primary vertices are flat and get z = 0, while secondary ones carry their own z.
        auto primaryCorner = [&positions](uint64_t k) { return Vector3(positions[k].x, positions[k].y, 0.0f); };
        auto secondaryCorner = [&secondary](uint64_t k) {
            return Vector3(secondary[k].x, secondary[k].y, secondary[k].z);
        };
        Vector3 hit;
        // The secondary range is tried only when the primary one misses, so hit belongs to
        // whichever succeeded.
        if (HitTriangles(elementRay, picture->firstVertex, picture->vertexCount, positions.size(), swap, primaryCorner,
                         hit) ||
            HitTriangles(elementRay, picture->secondaryFirstVertex, picture->secondaryVertexCount, secondary.size(),
                         swap, secondaryCorner, hit)) {
            outHit = TransformPoint(e, hit) + sortOffset;
            return true;
        }
    }
    // The ray passed through the figure's box but met no drawn triangle.
    return false;
}

void AnimStateComponent::GetBounds(AABB& out) {
    // The result is the frame's own box, untransformed and regardless of any manual box; without
    // an animation or frame it is a default AABB.
    const Animation* anim = mNode->GetAnimation();
    const AnimFrame* frame = anim ? anim->GetFrameAt(mMode, mTime) : nullptr;
    out = frame ? frame->bounds : AABB();
}

bool AnimStateComponent::GetSymbolPosition(const HashedString& symbol, const Vector3& offset, Matrix4& out) {
    Matrix4 placement;
    // The output is written even when the symbol is not found, so callers must check the result
    // before using the matrix.
    const bool found = mNode->GetSymbolTransform(symbol.GetHash(), offset, placement);
    out = FigureMatrix(false) * placement;
    return found;
}

void AnimStateComponent::AddSymbolFollower(AnimStateComponent& follower, const HashedString& symbol,
                                           const Vector3& offset) {
    // Only a plain pointer is handed over; the follower component goes on owning its node.
    mNode->AddSymbolFollower(follower.mNode.get(), symbol, offset);
}

void AnimStateComponent::RemoveSymbolFollower(AnimStateComponent& follower) {
    mNode->RemoveSymbolFollower(follower.mNode.get());
}
