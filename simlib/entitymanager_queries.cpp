// The entity manager's searches: entities near a point by tag filter (with the per-entity
// tag-query cache), scans of every entity by tag, physics bodies near a point, and how much
// light reaches a point.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "simlib/animationstate.h"
#include "simlib/entityfinder.h"
#include "simlib/entitymanager.h"
#include "simlib/lightsource.h"
#include "simlib/physicsbody.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "util/profiler.h"

namespace {

// Light queries never look farther than this, whatever radius a light claims.
constexpr float kMaxLightQueryRadius = 153.6f;
constexpr uint32_t kQueryRefreshBatch = 512;

float gMaxLightRadius = 0.0f;

// The light grid holds Light components; their entities know them as their light source.
struct GridLight {
    const Entity& entity;
    const LightSource& light;
};

GridLight LightOf(void* item) {
    const Entity* entity = static_cast<cComponent*>(item)->GetEntity();
    return {*entity, *entity->GetLightSource()};
}

Vector2 Ground(const Vector3& p) { return {p.x, p.z}; }

// The tag set of an entity, for the set operations that sort it lazily.
TagSet& TagsOf(Entity* entity) { return const_cast<TagSet&>(entity->GetTags()); }

// The cached search: lineId is the slot id of the filter's line (registered lines are negative
// as 16-bit values), or kUncached when the filter has no line: every entity then gets the tag test.
constexpr int16_t kUncached = -1;  // also the id of a free slot, so it never matches one

// An entity found with its squared distance, so that sorting reads no entity again (but for the
// GUID of equal distances).
struct Found {
    float distanceSq;
    Entity* entity;
    bool operator<(const Found& o) const {
        return distanceSq != o.distanceSq ? distanceSq < o.distanceSq : entity->GetGUID() < o.entity->GetGUID();
    }
};

// The grid's entries hold the entities' positions, retirements and tag-query caches: a search
// reads one array per cell and touches an entity only for a tag test the cache cannot answer.
void FindCached(const EntitySpatialGrid& grid, const Vector3& centre, float radius, const TagFilter& filter,
                int16_t lineId, uint8_t stamp, std::vector<Entity*>& out) {
    thread_local std::vector<Found> foundBuffer;
    std::vector<Found>& found = foundBuffer;
    found.clear();
    grid.ForEachEntryWithin(centre, radius, [&](const EntitySpatialGrid::Entry& entry, float distanceSq) {
        Entity* entity = static_cast<Entity*>(entry.item);
        bool passes = false;
        if (lineId == kUncached || !querycache::Lookup(entry.queryCache, lineId, stamp, passes)) {
            passes = PassesTagFilter(TagsOf(entity), filter);
            if (lineId != kUncached) querycache::Store(entry.queryCache, lineId, stamp, passes);
        }
        if (passes) found.push_back({distanceSq, entity});
    });
    std::sort(found.begin(), found.end());
    out.resize(found.size());
    for (size_t i = 0; i < found.size(); ++i) out[i] = found[i].entity;
}

float LightContribution(const GridLight& item, const Vector3& point, float& groundDistance) {
    const LightSource& light = item.light;
    const Vector3& at = item.entity.GetWorldPosition();
    const float dx = at.x - point.x, dz = at.z - point.z;
    groundDistance = std::sqrt(dx * dx + dz * dz);
    if (!light.IsEnabled() || groundDistance > light.GetCutoffDistance()) return 0.0f;
    const float logIntensity = std::log(light.GetIntensity());
    float factor = 1.0f;
    if (groundDistance != 0.0f && std::fabs(logIntensity) > FLT_EPSILON)
        factor =
            std::exp(std::pow(groundDistance / light.GetRadius(), -light.GetFalloff() / logIntensity) * logIntensity);
    const uint32_t colour = light.GetColour();
    const float luminance =
        0.2126f * (colour & 0xFF) + 0.7152f * ((colour >> 8) & 0xFF) + 0.0722f * ((colour >> 16) & 0xFF);
    return factor * luminance / 255.0f;
}

}  // namespace

// --- Tag-filtered searches ---

uint8_t cEntityManager::GetQueryStamp() const { return mSim ? ComputeQueryStamp(mSim->GetUpdateTickTime()) : 0; }

void cEntityManager::FindEntitiesUncached(const Vector3& centre, float radius, TagSet* must, TagSet* cant,
                                          TagSet* oneOf, std::vector<Entity*>& out) {
    FindCached(mEntityGrid, centre, radius, {must, cant, oneOf}, kUncached, 0, out);
}

void cEntityManager::FindEntities(const Vector3& centre, float radius, TagSet* must, TagSet* cant, TagSet* oneOf,
                                  std::vector<Entity*>& out) {
    const TagFilter filter{must, cant, oneOf};
    const uint16_t line = GetQueryLineTable().FindDynamicLine(filter);
    const int16_t lineId = line == kNoQueryLine ? kUncached : static_cast<int16_t>(line);
    FindCached(mEntityGrid, centre, radius, filter, lineId, GetQueryStamp(), out);
}

void cEntityManager::FindEntitiesChecked(const Vector3& centre, float radius, TagSet* must, TagSet* cant, TagSet* oneOf,
                                         std::vector<Entity*>& out) {
    FindEntities(centre, radius, must, cant, oneOf, out);
#ifndef NDEBUG
    // The direct search is the reference the cache must agree with; it doubles the cost, so
    // release builds leave it out.
    std::vector<Entity*> ents;
    FindEntitiesUncached(centre, radius, must, cant, oneOf, ents);
    const std::vector<Entity*>& ents_test = out;
    ORVU_ASSERT(ents_test == ents);
#endif
}

void cEntityManager::FindEntitiesRegistered(const Vector3& centre, float radius, uint16_t index,
                                            std::vector<Entity*>& out) {
    QueryLineTable& table = GetQueryLineTable();
    const uint32_t numRegistered = table.GetRegisteredCount();
    ORVU_ASSERT(index < numRegistered);
    QueryLine* line = table.GetRegistered(index);
    if (!line) {
        out.clear();
        return;
    }
    const int16_t lineId = static_cast<int16_t>(index | kRegisteredQueryLineBit);
    FindCached(mEntityGrid, centre, radius, line->AsFilter(), lineId, GetQueryStamp(), out);
}

uint16_t cEntityManager::RegisterFindTags(TagSet* must, TagSet* cant, TagSet* oneOf) {
    return GetQueryLineTable().Register({must, cant, oneOf});
}

void cEntityManager::RefreshQueryCache(uint8_t stamp) {
    ProfileScope zone("RefreshQueryCache", __FILE__, __LINE__);
    if (mQueryRefreshCursor >= mEntities.size()) mQueryRefreshCursor = 0;
    const size_t end = std::min<size_t>(mEntities.size(), size_t(mQueryRefreshCursor) + kQueryRefreshBatch);
    for (size_t i = mQueryRefreshCursor; i < end; ++i) querycache::Expire(mEntities[i]->GetQueryCache(), stamp);
    mQueryRefreshCursor += kQueryRefreshBatch;
}

// --- Scans by tag ---

Entity* cEntityManager::FindFirstEntityWithTag(uint32_t tag) const {
    for (const std::vector<Entity*>* list : {&mAwakeEntities, &mEntities, &mPendingEntities})
        for (Entity* entity : *list)
            if (entity->HasTag(tag)) return entity;
    return nullptr;
}

void cEntityManager::ShowAnimOnEntitiesWithTag(uint32_t tag, uint32_t layer) {
    for (const std::vector<Entity*>* list : {&mEntities, &mPendingEntities})
        for (Entity* entity : *list)
            if (entity->IsLocallySimulated() && entity->HasTag(tag))
                if (AnimationState* anim = entity->GetAnimationState()) anim->Show(layer);
}

void cEntityManager::HideAnimOnEntitiesWithTag(uint32_t tag, uint32_t layer) {
    for (const std::vector<Entity*>* list : {&mEntities, &mPendingEntities})
        for (Entity* entity : *list)
            if (entity->IsLocallySimulated() && entity->HasTag(tag))
                if (AnimationState* anim = entity->GetAnimationState()) anim->Hide(layer);
}

// --- Physics bodies ---

void cEntityManager::FindPhysicsComponents(const Vector3& centre, float radius, float margin,
                                           std::vector<cComponent*>& out) {
    mEntityGrid.ForEachInRadius(Ground(centre), radius + margin, [&](void* item) {
        Entity* entity = static_cast<Entity*>(item);
        if (entity->IsRetired()) return true;
        const PhysicsBody* physics = entity->GetPhysicsBody();
        if (!physics) return true;
        const float reach = physics->GetRadius() + radius;
        if (reach * reach >= (entity->GetWorldPosition() - centre).LengthSquared())
            out.push_back(entity->GetComponent(componentids::kPhysics));
        return true;
    });
}

// --- Light ---

float cEntityManager::GetMaxLightRadius() { return gMaxLightRadius; }

void cEntityManager::RaiseMaxLightRadius(float distance) {
    // A distance that is no number would stick and stop every later raise.
    if (std::isfinite(distance) && distance > gMaxLightRadius) gMaxLightRadius = distance;
}

void cEntityManager::UpdateMaxLightRadius() {
    ProfileScope zone("cEntityManager::UpdateMaxLightRadius", __FILE__, __LINE__);
    gMaxLightRadius = 0.0f;
    // Only awake lights: a sleeping large one would keep every sample searching too far.
    const ComponentTypeRecord* record = GetTypeRecord(componentids::kLight);
    if (!record) return;
    for (const cComponent* component : record->mAwakeComponents)
        if (const LightSource* light = component->GetEntity() ? component->GetEntity()->GetLightSource() : nullptr)
            light->UpdateMaxLightRadius();
}

void cEntityManager::GetLightValue(const Vector3& point, float& total, float threshold) {
    const float reach = std::min(gMaxLightRadius, kMaxLightQueryRadius);
    mLightGrid.ForEachInRadius(Ground(point), reach, [&](void* item) {
        float groundDistance;
        total += LightContribution(LightOf(item), point, groundDistance);
        return total < threshold;
    });
}

float cEntityManager::GetLightDirection(const Vector3& point, Vector3& direction) {
    direction = Vector3::Zero;
    float sum = 0.0f;
    const float reach = std::min(gMaxLightRadius, kMaxLightQueryRadius);
    mLightGrid.ForEachInRadius(Ground(point), reach, [&](void* item) {
        const GridLight light = LightOf(item);
        float groundDistance;
        const float contribution = LightContribution(light, point, groundDistance);
        sum += contribution;
        if (groundDistance > 0.0f)
            direction += (light.entity.GetWorldPosition() - point) / groundDistance * contribution;
        return true;
    });
    if (sum > 0.0f) {
        direction = direction / sum;
        return direction.z;
    }
    return 0.0f;
}
