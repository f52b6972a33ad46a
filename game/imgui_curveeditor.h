#pragma once
// The developer UI's curve editor: a polyline in the unit square edited with the mouse, flipped
// vertically or replaced by one of the easing presets, and the easing functions themselves.
#include <imgui.h>

// Easing kinds 0..37 (0 and any other kind: linear) at x.
double EvaluateEasing(int kind, double x);

// The editor over points[0..capacity): the curve is the prefix before the first negative x.
// True when the points changed this frame (drag, flip or preset).
bool CurveEditor(const char* label, const ImVec2& size, int capacity, ImVec2* points, bool snapEnds);

// The preset names shown in the editor's combo ("Custom" first).
extern const char* const kCurvePresets[39];
