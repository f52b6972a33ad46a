#pragma once
// The pool of visual-effect emitters the simulation advances once per fixed tick. No emitter
// kind exists yet, so the pool never holds one. The simulation reaches it as its VFX service
// (simlib/vfxservice.h), whose Update and Clear it takes over.
#include "simlib/vfxservice.h"

class VFXEmitterPool : public VFXService {
public:
    static constexpr int kSlotCount = 512;
};
