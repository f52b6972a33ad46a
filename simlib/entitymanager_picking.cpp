// Screen picking: the user-interface entity under a screen point, or the world entities along
// the camera ray near where it meets the ground.
#include <algorithm>
#include <cmath>

#include "mathlib/frustum.h"
#include "simlib/animationstate.h"
#include "simlib/camera.h"
#include "simlib/entitymanager.h"
#include "simlib/scenegraphnode.h"
#include "simlib/simulation.h"

namespace {

constexpr uint32_t kTagFX = 0x661992;
constexpr uint32_t kTagInLimbo = 0x51C00138;
constexpr uint32_t kTagNoClick = 0xBD10E867;
// Candidates come from this far around the ground point, and from a strip at most kMaxStrip
// long towards the camera when the view is flat.
constexpr float kPickMargin = 8.0f;
constexpr float kMaxStrip = 30.0f;

// One hidden ancestor is enough to rule an entity out; the climb ends at the entity without a
// parent.
bool VisibleWithAncestors(const Entity* entity) {
    for (; entity; entity = entity->GetParent())
        if (!entity->IsVisible()) return false;
    return true;
}

// Animated records first, higher layers first; then by key.
bool PicksBefore(const cEntityManager::PickRecord& a, const cEntityManager::PickRecord& b) {
    // A record on layer 3 with key 900 sorts before one on layer 2 with key 4. Keys decide only
    // within a layer, or between two records without animation.
    if ((a.animState != nullptr) != (b.animState != nullptr)) return a.animState != nullptr;
    if (a.animState) {
        const int la = a.animState->GetNode()->mLayer, lb = b.animState->GetNode()->mLayer;
        if (la != lb) return la > lb;
    }
    return a.key < b.key;
}

// Holds the state of one world pick while the grid feeds candidates to Consider. The nearest hit
// is kept as a running minimum, so it does not depend on the records being collected or sorted.
struct PickContext {
    Vector3 eye;
    Frustum frustum;
    Entity* best = nullptr;
    float bestDistanceSq = 0.0f;
    bool flag = true;
    Vector2 screenPoint;
    std::vector<cEntityManager::PickRecord>* records = nullptr;

    void Consider(Entity* candidate) {
        if (!VisibleWithAncestors(candidate)) return;
        if (!frustum.IntersectsSphere(candidate->GetWorldPosition(), candidate->GetBoundingRadius())) return;
        Vector3 hit;
        if (!candidate->HitTest(flag, screenPoint, hit)) return;
        // Effects report the entity they belong to.
        Entity* reported = candidate;
        while (reported && reported->HasTag(kTagFX)) reported = reported->GetParent();
        // The climb ends in null when an effect has no ancestor outside the effects; such a hit is
        // dropped.
        if (!reported || reported->HasTag(kTagInLimbo) || reported->HasTag(kTagNoClick)) return;
        if (records) {
            Vector3 ranked = candidate->GetWorldPosition();
            if (const AnimationState* anim = candidate->GetAnimationState()) ranked += anim->GetPickOffset(ranked);
            // The key is measured to the candidate's position plus its pick offset, whereas best
            // compares the actual hit points, so the first record need not be the returned entity.
            // Several effects of one parent each add a record for it.
            records->push_back({(eye - ranked).LengthSquared(), reported, candidate->GetAnimationState()});
        }
        const float distanceSq = (eye - hit).LengthSquared();
        if ((!best || distanceSq < bestDistanceSq) && reported->IsVisible()) {
            best = reported;
            bestDistanceSq = distanceSq;
        }
    }
};

}  // namespace

Entity* cEntityManager::GetEntitiesAtScreenPoint(bool world, const Vector2& screenPoint,
                                                 std::vector<PickRecord>* records) {
    if (!world) {
        Entity* root = mUIRootGUID != Entity::INVALID ? GetEntityByGUID(mUIRootGUID) : nullptr;
        if (!root) return nullptr;
        Entity* hit = root->HitTestUI(screenPoint);
        // The record is appended without clearing the list, and its entity is null when nothing
        // was hit.
        if (records) records->push_back({0.0f, hit, nullptr});
        return hit;
    }

    const Camera* camera = mSim ? mSim->GetCamera() : nullptr;
    if (!camera) return nullptr;
    Vector3 origin, direction;
    camera->ScreenToRay(screenPoint, origin, direction);
    // A ray that never meets the ground searches around the ground's origin.
    Vector3 ground;
    float t = 0.0f;
    if (IntersectRayPlane(origin, direction, Vector3(0.0f, 1.0f, 0.0f), 0.0f, t)) ground = origin + direction * t;

    PickContext context;
    context.eye = camera->GetPosition();
    context.frustum = camera->GetFrustum();
    context.flag = world;
    context.screenPoint = screenPoint;
    context.records = records;
    if (records) records->clear();

    const float dx = origin.x - ground.x, dz = origin.z - ground.z;
    const float h = std::sqrt(dx * dx + dz * dz);
    // The strip grows as the view flattens. With direction.y at -0.9 and h at 20, w is 2 and the
    // circle below suffices; at -0.5 and 40 it is 20; at -0.2 and 100 the 80 is cut to 30.
    const float w = std::min((1.0f + direction.y) * h, kMaxStrip);
    // Returning true keeps the grid going, since a later candidate may be nearer.
    auto visit = [&context](void* item) {
        context.Consider(static_cast<Entity*>(item));
        return true;
    };
    // Also covers h being zero, as w is then zero, so the divisions by h below cannot be reached
    // with it.
    if (w < kPickMargin) {
        mEntityGrid.ForEachInRadius({ground.x, ground.z}, kPickMargin, visit);
    } else {
        // Steps w units from the ground point towards the ray's origin: dx 30, dz 40 and w 20 give
        // h 50 and an offset of (12, 16).
        const Vector2 towardsEye{ground.x + dx / h * w, ground.z + dz / h * w};
        mEntityGrid.ForEachInRect({ground.x, ground.z}, towardsEye, kPickMargin, visit);
    }
    if (records) std::sort(records->begin(), records->end(), PicksBefore);
    return context.best;
}
