#pragma once
// The game's input handler as the scripts read it: keys 1 to 402, mouse buttons 1000 to 1006,
// analog and digital controls and the mouse position. The game's handler implements it over
// the input devices; the simulation hands it out (null without one).
#include "simlib/inputsource.h"

class InputHandler : public InputSource {
public:
    static constexpr int kFirstKey = 1;
    static constexpr int kLastKey = 402;
    static constexpr int kFirstMouseButton = 1000;
    static constexpr int kLastMouseButton = 1006;

    virtual void ClearInput() = 0;
    virtual float GetAnalogControl(int control) const = 0;
    virtual bool IsControlPressed(int control) const = 0;
    virtual bool IsMouseButtonDown(int button) const = 0;
};
