#pragma once
// What the free camera reads of the game's input: key and control states and the mouse.
// The game's input handler implements it; the simulation hands it to the camera.
#include "mathlib/vector.h"

class InputSource {
public:
    // Codes the camera reads.
    static constexpr int kControlPrimary = 1000;
    static constexpr int kControlZoomIn = 1003;
    static constexpr int kControlZoomOut = 1004;
    static constexpr int kKeySpace = 32;

    virtual ~InputSource() = default;
    virtual bool IsKeyDown(int key) const = 0;
    virtual bool IsControlDown(int control) const = 0;
    // Whether the control went down during this frame.
    virtual bool WasControlPressed(int control) const = 0;
    // Pixels of the window.
    virtual Vector2 GetMousePosition() const = 0;
};
