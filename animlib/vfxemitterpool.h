#pragma once
// The game-wide store of the emitters of multi-emitter visual effects: 512 fixed slots. An effect
// takes slots and keeps their indices; the pool advances every live emitter once per simulation
// tick, places their nodes and hands the visible ones to the frame's collection. An effect that
// goes lets its emitters go without cutting them off: a released emitter finishes its particles,
// and its slot is freed on the second update that finds it empty (the first marks it drained;
// the mark stays, so particles alive in between do not reset it). A suspended slot is neither
// updated nor drawn, and so never drained; Destroy and DestroyAll free any slot at once.
//
// The simulation reaches the pool as its VFX service (simlib/vfxservice.h). Simulation thread,
// except CacheForRender, which runs while the render state is copied under the simulation lock.
// The frame drawn last may still hold jobs of a freed emitter's node while the next tick runs, so
// once a frame collects from the pool, freed emitters are deleted only at the next collection.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "animlib/pooledvfxemitter.h"
#include "simlib/vfxservice.h"

struct CollectedNode;
struct ViewData;

class VFXEmitterPool : public VFXService {
public:
    static constexpr int kSlotCount = 512;
    static constexpr int kNoSlot = -1;
    // Makes an emitter with its defaults; null (or out of memory) leaves the slot in use without
    // one, which updating and drawing skip.
    using EmitterFactory = std::function<std::unique_ptr<PooledVFXEmitter>()>;

    struct Slot {
        bool mInUse = false;
        bool mOwned = false;      // an effect still holds the emitter
        bool mSuspended = false;  // its effect switched it off: not updated, not drawn
        bool mDrained = false;    // released and found empty by an earlier update
        std::unique_ptr<PooledVFXEmitter> mEmitter;
    };

    // Without a factory every slot gets the neutral emitter.
    explicit VFXEmitterPool(EmitterFactory factory = {});
    ~VFXEmitterPool() override;
    VFXEmitterPool(const VFXEmitterPool&) = delete;
    VFXEmitterPool& operator=(const VFXEmitterPool&) = delete;

    // The factory of the emitters allocated from now on (the game's particle emitter, which lives
    // above this library); none gives the neutral emitter again.
    void SetFactory(EmitterFactory factory);

    // The lowest free slot, owned and holding a new emitter; kNoSlot when all are in use. The
    // slot keeps the suspension its previous user left: the owning effect sets it.
    int Allocate();
    // Null for kNoSlot and every index outside the slots.
    PooledVFXEmitter* Get(int index) const;
    // The effect lets the emitter go: it stays where its node last was until it drains.
    void Release(int index);
    void SetSuspended(int index, bool suspended);
    // Deletes the emitter at once and frees the slot.
    void Destroy(int index);
    void DestroyAll() override;
    void Update(float dt) override;
    // Places each live emitter's node at its entity (parent's world matrix times the entity's
    // local one when it has a parent) and lets the nodes that meet the view's frustum add
    // themselves to the list under the parent key.
    void CacheForRender(const ViewData& view, std::vector<CollectedNode>& list, uint64_t parentKey);

    // Every per-slot call ignores kNoSlot and indices outside the slots.
    static bool IsSlot(int index) { return static_cast<unsigned>(index) < static_cast<unsigned>(kSlotCount); }
    const Slot& GetSlot(int index) const { return mSlots[static_cast<size_t>(index)]; }
    int CountInUse() const;
    // Freed emitters waiting for the frame that may still draw them.
    size_t CountRetired() const { return mRetired.size(); }

private:
    void Free(Slot& slot);

    std::array<Slot, kSlotCount> mSlots;
    int mInUseCount = 0;
    std::vector<std::unique_ptr<PooledVFXEmitter>> mRetired;
    bool mFramesCollect = false;  // no frame ever collects on the dedicated server
    EmitterFactory mFactory;
};
