#pragma once
// The base of every piece of behaviour or data an entity carries. A component type is named
// by its ComponentID (usually the case-insensitive hash of its name) and lives in a pool of
// its own type; the entity manager creates, walks and destroys components, the owning entity
// calls the hooks below.
#include <cstdint>
#include <vector>

#include "systemlib/assert.h"

#define SIM_ASSERT_TEXT(cond, text) ORVU_ASSERT_TEXT(cond, text)

class Entity;
class StringBuilder;
class DebugRenderer;
class NetworkSerializable;

class cComponent {
public:
    cComponent() = default;
    virtual ~cComponent() { mEntity = nullptr; }
    cComponent(const cComponent&) = delete;
    cComponent& operator=(const cComponent&) = delete;

    // Update passes (see cEntityManager): which of these a type gets depends on its registration.
    virtual void WallUpdate(float dt) {}
    virtual void Update(float dt) {}
    virtual void StaticUpdate(float dt) {}
    virtual void PostUpdate() {}
    virtual void PausedUpdate(float dt) {}

    // The type's id; every concrete class also offers it as the static constant kComponentID.
    virtual uint32_t ComponentID() const = 0;
    virtual void OnPrefabConstructionComplete() {}
    virtual void OnEntityAdded() {}
    virtual const char* GetName() const = 0;
    virtual void GetDebugString(StringBuilder& builder) {}
    virtual void DebugRender(DebugRenderer* renderer, DebugRenderer* secondTarget) {}
    virtual void OnSleep() {}
    virtual void OnWake() {}
    virtual void OnParentChanged(Entity* newParent) {}
    virtual void OnPlatformChanged(Entity* newPlatform) {}
    // Networked components return their replication interface.
    virtual NetworkSerializable* GetNetworkSerializable() { return nullptr; }
    // Called once the owner is set.
    virtual void OnAttached() {}

    Entity* GetEntity() const { return mEntity; }

    // Kept by the entity manager: whether the component is in its type's awake list, and that
    // list, remembered the first time the component enters it.
    bool mInAwakeList = false;
    std::vector<cComponent*>* mAwakeList = nullptr;
    uint32_t mAwakeIndex = 0;  // position in mAwakeList while mInAwakeList is set
    // The owner; set by Entity::AddComponent, cleared by the destructor.
    Entity* mEntity = nullptr;
};
