#pragma once
// What a slot of the VFX emitter pool holds and what the pool asks of it: the entity whose
// transform places the emitter (none once its effect let it go), its scene node (none until the
// emitter is prepared), the per-tick update of its particles and the number still alive. The
// particle effects' emitter derives from it; the base itself is the neutral emitter a pool makes
// when it is given no factory: no node and no particles.
class Entity;
class SceneGraphNode;

class PooledVFXEmitter {
public:
    PooledVFXEmitter() = default;
    virtual ~PooledVFXEmitter() = default;
    PooledVFXEmitter(const PooledVFXEmitter&) = delete;
    PooledVFXEmitter& operator=(const PooledVFXEmitter&) = delete;

    virtual void Update(float dt) {}
    virtual int GetLiveParticleCount() const { return 0; }
    virtual SceneGraphNode* GetNode() const { return nullptr; }

    Entity* GetEntity() const { return mEntity; }
    void SetEntity(Entity* entity) { mEntity = entity; }

private:
    Entity* mEntity = nullptr;
};
