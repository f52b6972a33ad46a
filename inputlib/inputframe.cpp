/*
 * Guards the analog half of a frame: a write outside 0-3 is dropped and a read there gives 0, so
 * GetAnalogSide, which reads through GetAnalog, answers 0 for such an index on either side.
 */
#include "inputlib/inputframe.h"

#include <cmath>

#include "systemlib/assert.h"

namespace {
bool IsAnalogIndex(int32_t input) { return input >= 0 && input < Input::NumInputs; }
}  // namespace

void InputFrame::SetAnalog(int32_t input, float value) {
    ORVU_ASSERT(input < Input::NumInputs);
    if (IsAnalogIndex(input)) mAnalog[input] = value;
}

float InputFrame::GetAnalog(int32_t input) const {
    ORVU_ASSERT(input < Input::NumInputs);
    return IsAnalogIndex(input) ? mAnalog[input] : 0.0f;
}

float InputFrame::GetAnalogSide(int32_t input, int32_t side) const {
    const float value = GetAnalog(input);
    if ((side == 0 && value < 0.0f) || (side == 1 && value > 0.0f)) return std::fabs(value);
    return 0.0f;
}
