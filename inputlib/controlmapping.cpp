/*
 * Keeps a device's bindings as owned pointers and the conflict masks beside them. The
 * Set...Control methods store a binding and then update the masks, while StoreBinding and
 * SetBinding leave the masks alone. Loading uses the latter two, because the saved form carries
 * its own masks. It fills a copy, which is swapped in only after a complete read. Destruction,
 * assignment and replacement all allow for the two halves of an analog input pointing at one
 * object.
 */
#include "inputlib/controlmapping.h"

#include <cstring>
#include <utility>

#include "systemlib/assert.h"
#include "util/binarystream.h"

namespace {

bool IsDigitalSlot(int32_t slot) { return slot >= 0 && slot < Input::NumDigitalInputs; }
bool IsAnalogHalf(int32_t analog, int32_t half) {
    return analog >= 0 && analog < Input::NumInputs && (half == 0 || half == 1);
}

ControlBinding* CloneOrNull(const ControlBinding* binding) { return binding ? binding->Clone() : nullptr; }

// One binding record: type; for a type other than 0 the id; for types 1-3 the third value.
void WriteRecord(BinaryWriter& writer, const ControlBinding* binding) {
    if (!binding) {
        writer.WriteInt32(0);
        return;
    }
    writer.WriteInt32(binding->GetType());
    writer.WriteInt32(binding->GetId());
    if (binding->HasExtra()) writer.WriteInt32(binding->GetExtra());
}

// Null for an empty record and for one of an unknown type (which carries type and id only).
ControlBinding* ReadRecord(BinaryReader& reader) {
    int32_t type = 0;
    reader.ReadInt32(type);
    if (type == 0) return nullptr;
    int32_t id = 0;
    reader.ReadInt32(id);
    if (type < Input::Digital || type > Input::POV) return nullptr;
    int32_t extra = 0;
    reader.ReadInt32(extra);
    // Checked before anything is allocated, so a record cut short yields null and not a binding
    // with made-up values.
    if (reader.Failed()) return nullptr;
    switch (type) {
        case Input::Digital:
            return new DigitalBinding(id, extra);
        case Input::Analog:
            return new AxisBinding(id, extra);
        default:
            return new POVBinding(id, extra);
    }
}

}  // namespace

// The pointers must be null from the start, since assignment and destruction delete whatever they
// hold.
ControlMapping::ControlMapping() {
    std::memset(mDigital, 0, sizeof mDigital);
    std::memset(mAnalog, 0, sizeof mAnalog);
    std::memset(mMasks, 0, sizeof mMasks);
}

ControlMapping::~ControlMapping() { Clear(); }

// Delegating to the default constructor first gives the assignment null pointers to delete.
ControlMapping::ControlMapping(const ControlMapping& other) : ControlMapping() { *this = other; }

ControlMapping& ControlMapping::operator=(const ControlMapping& other) {
    if (this == &other) return *this;
    for (int32_t slot = 0; slot < Input::NumDigitalInputs; ++slot) {
        delete mDigital[slot];
        mDigital[slot] = CloneOrNull(other.mDigital[slot]);
    }
    for (int32_t analog = 0; analog < Input::NumInputs; ++analog) {
        // Both halves go before either is cloned: deleting them one at a time would free a shared
        // object twice.
        DestroyAnalog(analog);
        for (int32_t half = 0; half < 2; ++half) mAnalog[analog][half] = CloneOrNull(other.mAnalog[analog][half]);
    }
    std::memcpy(mMasks, other.mMasks, sizeof mMasks);
    return *this;
}

void ControlMapping::Swap(ControlMapping& other) noexcept {
    std::swap(mDigital, other.mDigital);
    std::swap(mAnalog, other.mAnalog);
    std::swap(mMasks, other.mMasks);
}

// Takes ownership in every case: a binding for a slot out of range is deleted, so the caller must
// not use it afterwards.
void ControlMapping::StoreBinding(int32_t slot, ControlBinding* binding) {
    ORVU_ASSERT(IsDigitalSlot(slot));
    if (!IsDigitalSlot(slot)) {
        delete binding;
        return;
    }
    // Storing the object the slot already holds must not delete it.
    if (mDigital[slot] != binding) delete mDigital[slot];
    mDigital[slot] = binding;
}

void ControlMapping::SetControl(int32_t slot, ControlBinding* binding) {
    StoreBinding(slot, binding);
    // For a slot out of range StoreBinding has already deleted the binding, so the pointer may
    // only be read after this check.
    if (IsDigitalSlot(slot)) UpdateConflictMasks(slot, binding);
}

void ControlMapping::SetAnalogControl(int32_t analog, int32_t half, ControlBinding* binding) {
    SetBinding(analog, half, binding);
    if (IsAnalogHalf(analog, half)) UpdateConflictMasks(Input::NumDigitalInputs + analog, binding);
}

// Takes ownership like StoreBinding, including the deletion when the analog input or half is out
// of range.
void ControlMapping::SetBinding(int32_t analog, int32_t half, ControlBinding* binding) {
    ORVU_ASSERT(IsAnalogHalf(analog, half));
    if (!IsAnalogHalf(analog, half)) {
        delete binding;
        return;
    }
    ControlBinding*& target = mAnalog[analog][half];
    // If both halves hold object A and half 0 receives B, A stays alive because half 1 still
    // points at it. Replacing half 1 later finds A unshared and deletes it.
    if (target != mAnalog[analog][1 - half] && target != binding) delete target;
    target = binding;
}

// Expects the binding to be in its slot already. Bits are only added for a digital binding; the
// slot's mask is zeroed for null alone.
void ControlMapping::UpdateConflictMasks(int32_t slot, const ControlBinding* binding) {
    if (slot < 0 || slot >= Input::NumMappedInputs) return;
    if (!binding) {
        mMasks[slot] = 0;
        return;
    }
    if (binding->GetType() != Input::Digital) return;
    const int32_t id = binding->GetId();
    const int32_t modifiers = binding->GetModifiers();
    // The mask changed is that of the slot whose binding has modifiers, whichever was bound first.
    // Say slot 40 holds a key with left Control and slot 5 the plain key: either order sets bit 5
    // in mask 40. With the plain key in slot 70, the bit is 70 mod 32 = 6.
    auto visit = [&](int32_t other, const ControlBinding* candidate) {
        if (!candidate || candidate->GetType() != Input::Digital || candidate->GetId() != id) return;
        // Drops the new binding itself, which the loops below also meet. Two combinations with
        // different modifiers pass here but match neither branch, so they do not silence each
        // other.
        if (candidate->GetModifiers() == modifiers) return;
        if (modifiers == 0)
            mMasks[other] |= 1u << (slot % 32);
        else if (candidate->GetModifiers() == 0)
            mMasks[slot] |= 1u << (other % 32);
    };
    // Digital inputs count as slots 0-79 and analog inputs as 80-83, both halves of one sharing a
    // slot.
    for (int32_t other = 0; other < Input::NumDigitalInputs; ++other) visit(other, mDigital[other]);
    for (int32_t analog = 0; analog < Input::NumInputs; ++analog)
        for (int32_t half = 0; half < 2; ++half) visit(Input::NumDigitalInputs + analog, mAnalog[analog][half]);
}

// A shared object is deleted once, and both halves end up null so that a later call finds nothing
// to free.
void ControlMapping::DestroyAnalog(int32_t analog) {
    ControlBinding* negative = mAnalog[analog][0];
    ControlBinding* positive = mAnalog[analog][1];
    delete negative;
    if (positive != negative) delete positive;
    mAnalog[analog][0] = mAnalog[analog][1] = nullptr;
}

void ControlMapping::Clear() {
    for (ControlBinding*& binding : mDigital) {
        delete binding;
        binding = nullptr;
    }
    for (int32_t analog = 0; analog < Input::NumInputs; ++analog) DestroyAnalog(analog);
    std::memset(mMasks, 0, sizeof mMasks);
}

const ControlBinding* ControlMapping::GetDigital(int32_t slot) const {
    return IsDigitalSlot(slot) ? mDigital[slot] : nullptr;
}

const ControlBinding* ControlMapping::GetAnalog(int32_t analog, int32_t half) const {
    return IsAnalogHalf(analog, half) ? mAnalog[analog][half] : nullptr;
}

uint32_t ControlMapping::GetConflictMask(int32_t slot) const {
    return slot >= 0 && slot < Input::NumMappedInputs ? mMasks[slot] : 0;
}

// With every slot empty this writes 4 + 4 + 80 * 4 bytes, then 4 + 8 * 4, then 84 * 4 of masks:
// 700, which is kEmptySavedSize.
void ControlMapping::Save(BinaryWriter& writer) const {
    writer.WriteInt32(kVersion);
    writer.WriteInt32(Input::NumDigitalInputs);
    for (const ControlBinding* binding : mDigital) WriteRecord(writer, binding);
    writer.WriteInt32(Input::NumInputs);
    for (const auto& pair : mAnalog) {
        WriteRecord(writer, pair[0]);
        WriteRecord(writer, pair[1]);
    }
    uint8_t bytes[sizeof mMasks];
    // Masks go out lowest byte first whatever the machine's byte order: 0x120 becomes 20 01 00 00.
    // ReadMasks puts them together the same way.
    for (int32_t slot = 0; slot < Input::NumMappedInputs; ++slot)
        for (int32_t byte = 0; byte < 4; ++byte)
            bytes[slot * 4 + byte] = static_cast<uint8_t>(mMasks[slot] >> (8 * byte));
    writer.WriteBytes(sizeof bytes, bytes);
}

bool ControlMapping::Load(BinaryReader& reader) {
    int32_t version = 0;
    reader.ReadInt32(version);
    if (reader.Failed()) return false;
    // Read into a copy and take it whole, so that damaged text changes nothing.
    ControlMapping scratch(*this);
    bool read = false;
    if (version == kVersion)
        read = scratch.ReadVersion7(reader);
    else if (version == kVersion6)
        read = scratch.ReadVersion6(reader);
    if (!read || reader.Failed()) return false;
    // The scratch mapping now holds the old bindings and destroys them when it goes out of scope.
    Swap(scratch);
    return true;
}

bool ControlMapping::ReadVersion7(BinaryReader& reader) {
    int32_t digitalCount = 0;
    reader.ReadInt32(digitalCount);
    // The counts come from the data, so they are bounded before they drive a loop over the arrays.
    if (reader.Failed() || digitalCount < 0 || digitalCount > Input::NumDigitalInputs) return false;
    for (int32_t slot = 0; slot < digitalCount && !reader.Failed(); ++slot) StoreBinding(slot, ReadRecord(reader));
    int32_t analogCount = 0;
    reader.ReadInt32(analogCount);
    if (reader.Failed() || analogCount < 0 || analogCount > Input::NumInputs) return false;
    for (int32_t analog = 0; analog < analogCount && !reader.Failed(); ++analog)
        for (int32_t half = 0; half < 2; ++half) SetBinding(analog, half, ReadRecord(reader));
    // The masks have no count of their own: all 84 words must be there, even when fewer bindings
    // were saved.
    ReadMasks(reader, 0, Input::NumMappedInputs);
    return !reader.Failed();
}

// This form has no counts: 75 digital records, the analog pairs, then the masks.
bool ControlMapping::ReadVersion6(BinaryReader& reader) {
    for (int32_t slot = 0; slot < kVersion6DigitalCount && !reader.Failed(); ++slot)
        StoreBinding(slot, ReadRecord(reader));
    for (int32_t analog = 0; analog < Input::NumInputs && !reader.Failed(); ++analog)
        for (int32_t half = 0; half < 2; ++half) SetBinding(analog, half, ReadRecord(reader));
    // The saved masks are contiguous but their slots are not: words 0-74 go to slots 0-74, while
    // the next four belong to the analog slots from 80 on. Slots 75-79 have no saved mask and are
    // zeroed.
    ReadMasks(reader, 0, kVersion6DigitalCount);
    for (int32_t slot = kVersion6DigitalCount; slot < Input::NumDigitalInputs; ++slot) mMasks[slot] = 0;
    ReadMasks(reader, Input::NumDigitalInputs, Input::NumInputs);
    return !reader.Failed();
}

// The caller keeps first + count within the mask array, which also bounds the local buffer. On a
// failed read no mask changes.
void ControlMapping::ReadMasks(BinaryReader& reader, int32_t first, int32_t count) {
    uint8_t bytes[sizeof mMasks];
    reader.ReadBytes(static_cast<uint32_t>(count) * 4, bytes);
    if (reader.Failed()) return;
    for (int32_t index = 0; index < count; ++index) {
        const uint8_t* word = bytes + index * 4;
        mMasks[first + index] =
            uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 | uint32_t{word[3]} << 24;
    }
}
