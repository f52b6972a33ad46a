#pragma once
// The pool of visual-effect emitters the simulation advances once per fixed tick. No emitter
// kind exists yet, so the pool never holds one.
class VFXEmitterPool {
public:
    static constexpr int kSlotCount = 512;

    // Advances every emitter in use and not suspended; frees finished ones.
    void Update(float dt) {}
    // Destroys every emitter and frees every slot.
    void Clear() {}
};
