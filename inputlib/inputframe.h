#pragma once
// One sample of one device, or the merge of all of them: 80 digital bits, 4 analog values in
// [-1, 1] and two pointer slots. A pointer word keeps its position in the low 15 bits; bit 15 of
// a y word says the slot holds a position, bit 15 of an x word that the mouse was active lately.
#include <cstdint>
#include <cstring>

#include "inputlib/inputtypes.h"

struct InputFrame {
    static constexpr uint16_t kPointerFlag = 0x8000;
    static constexpr uint16_t kPointerMask = 0x7FFF;

    uint8_t mDigital[Input::NumDigitalInputs / 8];
    float mAnalog[Input::NumInputs];
    uint16_t mPointerX[2];
    uint16_t mPointerY[2];

    void Clear() { std::memset(this, 0, sizeof *this); }

    void SetDigital(int32_t input) { mDigital[input / 8] |= static_cast<uint8_t>(1u << (input % 8)); }
    // False for an input outside 0-79.
    bool GetDigital(int32_t input) const {
        return input >= 0 && input < Input::NumDigitalInputs && (mDigital[input / 8] >> (input % 8)) & 1u;
    }
    // An analog index outside 0-3 is reported and ignored.
    void SetAnalog(int32_t input, float value);
    float GetAnalog(int32_t input) const;
    // The absolute value when the analog value lies strictly on that side (0 negative, 1
    // positive), else 0.
    float GetAnalogSide(int32_t input, int32_t side) const;
};
static_assert(sizeof(InputFrame) == 36, "a frame is a fixed 36-byte record");
