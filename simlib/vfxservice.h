#pragma once
// What the simulation asks of the game's pool of visual-effect emitters: advancing them once per
// fixed tick, and destroying them all when the simulation goes. The default pool holds no emitter.
class VFXService {
public:
    virtual ~VFXService() = default;
    // Advances every emitter in use and not suspended; frees drained ones.
    virtual void Update(float dt) {}
    // Deletes every emitter and frees every slot.
    virtual void DestroyAll() {}
};
