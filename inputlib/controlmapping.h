#pragma once
// The bindings of one device: one per digital input, a pair per analog input (half 0 drives the
// negative side, half 1 the positive; both may share one object), and the conflict masks that
// let a key with modifiers silence the same key without them. A mapping owns its bindings.
//
// Mask m of slot c holds the slots that c silences, bit (slot mod 32): the words are 32 bits wide
// for 84 slots, so one bit stands for slots k, k + 32 and k + 64 alike.
#include <cstdint>

#include "inputlib/controlbinding.h"
#include "inputlib/inputtypes.h"

class BinaryReader;
class BinaryWriter;

class ControlMapping {
public:
    static constexpr int32_t kVersion = 7;
    // Version 6 knew 75 digital inputs.
    static constexpr int32_t kVersion6 = 6;
    static constexpr int32_t kVersion6DigitalCount = 75;
    // The saved form's size with every slot empty.
    static constexpr uint32_t kEmptySavedSize = 700;

    ControlMapping();
    ~ControlMapping();
    // Copies clone every binding; a shared analog binding becomes two equal ones.
    ControlMapping(const ControlMapping& other);
    ControlMapping& operator=(const ControlMapping& other);
    void Swap(ControlMapping& other) noexcept;

    // Replaces (and destroys) the binding of digital slot 0-79; the masks stay as they are.
    void StoreBinding(int32_t slot, ControlBinding* binding);
    // StoreBinding, then the conflict masks for the slot.
    void SetControl(int32_t slot, ControlBinding* binding);
    // SetBinding for the half of analog slot 0-3, then the conflict masks for slot 80 + analog.
    void SetAnalogControl(int32_t analog, int32_t half, ControlBinding* binding);
    // Replaces one half; the old binding is destroyed unless the other half holds it too.
    void SetBinding(int32_t analog, int32_t half, ControlBinding* binding);
    // After slot (0-83) received the binding: a plain key is silenced by every combination of it
    // already bound; a combination silences every plain binding of its key. Null clears the slot's mask.
    void UpdateConflictMasks(int32_t slot, const ControlBinding* binding);
    // Destroys every binding and zeroes every mask.
    void Clear();

    const ControlBinding* GetDigital(int32_t slot) const;
    const ControlBinding* GetAnalog(int32_t analog, int32_t half) const;
    uint32_t GetConflictMask(int32_t slot) const;

    // Writes the saved form of version 7.
    void Save(BinaryWriter& writer) const;
    // Reads a saved form of version 6 or 7. The mapping changes only when the whole form reads:
    // another version, a count above the slots, or data shorter than it announces leave it as it
    // was and answer false. Slots beyond the counts read keep their bindings.
    bool Load(BinaryReader& reader);

private:
    void DestroyAnalog(int32_t analog);
    bool ReadVersion7(BinaryReader& reader);
    bool ReadVersion6(BinaryReader& reader);
    void ReadMasks(BinaryReader& reader, int32_t first, int32_t count);

    ControlBinding* mDigital[Input::NumDigitalInputs];
    ControlBinding* mAnalog[Input::NumInputs][2];
    uint32_t mMasks[Input::NumMappedInputs];
};
