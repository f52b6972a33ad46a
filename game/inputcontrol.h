#pragma once
// One control of the game: the scripts' control number and the frame input it reads, a digital
// input or one side of an analog input, with its state of the last update.
#include <cstdint>

struct InputControl {
    int32_t mControlId;
    int32_t mType;       // Input::Digital or Input::Analog (5 in the mapper's idle record)
    int32_t mIndex;      // digital input 0-79 or analog input 0-3
    int32_t mDirection;  // analog: 0 the negative side, 1 the positive side
    bool mDown;
    float mValue;
};
