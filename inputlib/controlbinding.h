#pragma once
// Which physical input of a device drives one input of a frame: a pad button, an axis side, a
// hat direction, or a key or mouse button with the modifier keys it needs. The id's meaning
// belongs to the device family; the third value to the binding's type.
#include <cstdint>

#include "inputlib/inputtypes.h"

class ControlBinding {
public:
    ControlBinding(int32_t type, int32_t id) : mType(type), mId(id) {}
    virtual ~ControlBinding() = default;

    int32_t GetType() const { return mType; }
    int32_t GetId() const { return mId; }

    virtual bool HasModifiers() const { return false; }
    virtual int32_t GetModifiers() const { return 0; }
    // A new object of the same class with the same values; the caller owns it.
    virtual ControlBinding* Clone() const { return new ControlBinding(mType, mId); }
    // Same type and id (and, for the derived classes, the same third value).
    virtual bool Equals(const ControlBinding* other) const;
    // The type's third value (modifiers, direction, direction mask), which the saved form
    // carries; the base class has none.
    virtual bool HasExtra() const { return false; }
    virtual int32_t GetExtra() const { return 0; }

private:
    int32_t mType;
    int32_t mId;
};

// A key, pad button or mouse button; keyboard bindings may need modifier keys (bit 0 left
// Shift, 1 right Shift, 2 left Control, 3 right Control, 4 left Alt, 5 right Alt).
class DigitalBinding : public ControlBinding {
public:
    explicit DigitalBinding(int32_t id, int32_t modifiers = 0)
        : ControlBinding(Input::Digital, id), mModifiers(modifiers) {}
    bool HasModifiers() const override { return mModifiers != 0; }
    int32_t GetModifiers() const override { return mModifiers; }
    ControlBinding* Clone() const override { return new DigitalBinding(GetId(), mModifiers); }
    bool HasExtra() const override { return true; }
    int32_t GetExtra() const override { return mModifiers; }

private:
    int32_t mModifiers;
};

// One side of an axis: direction 1 the positive side, any other value the negative side.
class AxisBinding : public ControlBinding {
public:
    explicit AxisBinding(int32_t axis, int32_t direction = 1)
        : ControlBinding(Input::Analog, axis), mDirection(direction) {}
    int32_t GetDirection() const { return mDirection; }
    ControlBinding* Clone() const override { return new AxisBinding(GetId(), mDirection); }
    bool HasExtra() const override { return true; }
    int32_t GetExtra() const override { return mDirection; }

private:
    int32_t mDirection;
};

// Directions of a hat: 1 up, 2 down, 4 left, 8 right.
class POVBinding : public ControlBinding {
public:
    POVBinding(int32_t hat, int32_t directionMask) : ControlBinding(Input::POV, hat), mDirectionMask(directionMask) {}
    int32_t GetDirectionMask() const { return mDirectionMask; }
    ControlBinding* Clone() const override { return new POVBinding(GetId(), mDirectionMask); }
    bool HasExtra() const override { return true; }
    int32_t GetExtra() const override { return mDirectionMask; }

private:
    int32_t mDirectionMask;
};
