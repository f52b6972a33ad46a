#pragma once
// Nodes drawn in screen space at the projected position of their entity (the Image and Label
// components) read the world camera when the frame is cached and draw in the interface's pixel
// space: origin at the bottom left, one unit a pixel, the camera's viewport as the screen.
#include "mathlib/matrix.h"
#include "mathlib/vector.h"

class Camera;
class Renderer;
class Simulation;

struct ScreenCamera {
    Matrix4 mView;
    Matrix4 mProjection;
    float mWidth = 1280.0f;
    float mHeight = 720.0f;

    static ScreenCamera From(const Camera& camera);
    // The simulation's active camera; the default camera's values without one.
    static ScreenCamera Of(const Simulation* sim);
    // Only its viewport (what culling needs), the matrices left as they are.
    static ScreenCamera SizeOf(const Simulation* sim);

    // The pixel position of a world point moved by an offset given in the camera's axes (x
    // right, y up, z towards the viewer), then by a pixel offset.
    Vector3 PixelPosition(const Vector3& world, const Vector3& worldOffset, const Vector3& uiOffset) const;
    // The interface's projection: pixels of the camera's viewport.
    Matrix4 UIProjection() const;
};

// A matrix built in the interface's pixel space, for drawing under the renderer's current view
// and projection: those of the interface leave it unchanged, others (a world pass) get the
// matrix that lands on the same pixels.
Matrix4 RebaseToCurrentMatrices(const Renderer& renderer, const ScreenCamera& camera, const Matrix4& pixels);
