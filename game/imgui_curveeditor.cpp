/*
 * Computes easing curves and draws an ImGui widget that edits a curve as a list of points. The
 * list lives in the caller's array, in curve units from 0 to 1, and ends at the first negative x
 * or at the capacity. In each frame CurveEditor seeds an empty list, applies the mouse, draws the
 * curve and then handles the flip button and preset list, whose changes are therefore drawn a
 * frame later. Picking a preset fills the array from EvaluateEasing. The grabbed point and the
 * chosen preset are kept between frames in the window's state storage.
 */
#include "game/imgui_curveeditor.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstdio>

// The order is tied to EvaluateEasing: entry n names kind n - 1, so "Quad in" at 2 is kind 1.
// Entry 0 stands for a hand-edited curve. The combo box also states the count of 39.
const char* const kCurvePresets[39] = {
    "Custom",       "Linear",       "Quad in",    "Quad out",        "Quad in  out",  "Cubic in",     "Cubic out",
    "Cubic in  out", "Quart in",    "Quart out",  "Quart in  out",   "Quint in",      "Quint out",    "Quint in  out",
    "Sine in",      "Sine out",     "Sine in  out", "Expo in",       "Expo out",      "Expo in  out", "Circ in",
    "Circ out",     "Circ in  out", "Elastic in", "Elastic out",     "Elastic in  out", "Back in",    "Back out",
    "Back in  out", "Bounce in",    "Bounce out", "Bounce in out",   "Sine square",   "Exponential",  "Softstep1",
    "Softstep2",    "Softstep3",    "SinPi2",     "Swing",
};

namespace {

constexpr double kPi = 3.14159265358979323846;
// An odd number of quarter turns, so the sine is 1 at x = 1 and the elastic curves end exactly on
// their target.
constexpr double kElastic = 20.420352248333657;  // 6.5 pi

// Four parabolas that join at height 1: at 4/11 the first gives 121/16 * 16/121 = 1 and the second
// 1.2 - 3.6 + 3.4 = 1. The ends are 0 and 1.
double Bounce(double u) {
    if (u < 4.0 / 11.0) return 121.0 / 16.0 * u * u;
    if (u < 8.0 / 11.0) return 9.075 * u * u - 9.9 * u + 3.4;
    if (u < 0.9) return 12.066481994459833 * u * u - 19.63545706371191 * u + 8.898060941828255;
    return 10.8 * u * u - 20.52 * u + 10.72;
}

// The product with the absolute value is a square that keeps its sign, which makes the curve
// symmetric about the middle: 0, 0.5 and 1 stay put, while 0.25 drops to 0.125.
double Softstep(double x) { return 2.0 * (x + (0.5 - x) * std::fabs(0.5 - x)) - 0.5; }

}  // namespace

// Meant for x from 0 to 1; beyond that the square roots of kinds 19 to 21 can become NaN. Kind 0
// and unknown kinds return x unchanged. Results can leave 0 to 1: kind 25 gives about -0.088 at x
// = 0.5.
double EvaluateEasing(int kind, double x) {
    // Float literals widened to double keep the float's rounding; writing them as double literals
    // would shift the results slightly.
    const double s = static_cast<double>(1.70158f);
    const double t = static_cast<double>(2.5949095f);
    switch (kind) {
        case 1: return x * x;
        case 2: return -(x - 2) * x;
        // In-out kinds use one formula for each half, and the halves must meet: here both give 0.5
        // at x = 0.5.
        case 3: return x < 0.5 ? 2 * x * x : -2 * x * x + 4 * x - 1;
        case 4: return x * x * x;
        case 5: return std::pow(x - 1, 3) + 1;
        case 6: {
            if (x < 0.5) return 4 * x * x * x;
            // Runs from -1 to 0 over the second half, so the result goes from 0.5 * -1 + 1 = 0.5
            // up to 1.
            const double d = 2 * x - 2;
            return 0.5 * d * d * d + 1;
        }
        case 7: return std::pow(x, 4);
        // The factor (1 - x) flips the sign, making this 1 - (x - 1)^4.
        case 8: return std::pow(x - 1, 3) * (1 - x) + 1;
        case 9: return x < 0.5 ? 8 * std::pow(x, 4) : 1 - 8 * std::pow(x - 1, 4);
        case 10: return std::pow(x, 5);
        case 11: return std::pow(x - 1, 5) + 1;
        case 12: {
            if (x < 0.5) return 16 * std::pow(x, 5);
            const double d = 2 * x - 2;
            return 0.5 * std::pow(d, 5) + 1;
        }
        case 13: return std::sin((x - 1) * kPi / 2) + 1;
        case 14: return std::sin(x * kPi / 2);
        case 15: return (1 - std::cos(kPi * x)) * 0.5;
        // The power is still about 0.001 at x = 0, so the start is set to exactly 0. Kinds 17 and
        // 18 treat their ends in the same way.
        case 16: return x == 0 ? 0 : std::pow(2, 10 * (x - 1));
        case 17: return x == 1 ? 1 : 1 - std::pow(2, -10 * x);
        case 18:
            if (x == 0 || x == 1) return x;
            return x < 0.5 ? 0.5 * std::pow(2, 20 * x - 10) : 1 - 0.5 * std::pow(2, -20 * x + 10);
        case 19: return 1 - std::sqrt(1 - x * x);
        case 20: return std::sqrt((2 - x) * x);
        case 21:
            return x < 0.5 ? 0.5 * (1 - std::sqrt(1 - 4 * x * x)) : 0.5 * (std::sqrt(-(2 * x - 3) * (2 * x - 1)) + 1);
        case 22: return std::sin(kElastic * x) * std::pow(2, 10 * (x - 1));
        case 23: return std::sin(-kElastic * (x + 1)) * std::pow(2, -10 * x) + 1;
        case 24: {
            if (x < 0.5) return 0.5 * std::sin(kElastic * 2 * x) * std::pow(2, 10 * (2 * x - 1));
            const double d = 2 * x - 1;
            return 0.5 * (std::sin(-kElastic * (d + 1)) * std::pow(2, -10 * d) + 2);
        }
        case 25: return x * x * ((s + 1) * x - s);
        case 26: {
            const double d = x - 1;
            return d * d * ((s + 1) * d + s) + 1;
        }
        case 27: {
            if (x < 0.5) {
                const double a = 2 * x;
                return 0.5 * a * a * ((t + 1) * a - t);
            }
            const double d = 2 * x - 2;
            return 0.5 * (d * d * ((t + 1) * d + t) + 2);
        }
        // Easing in is easing out turned round in both directions, so one Bounce serves all three
        // bounce kinds.
        case 28: return 1 - Bounce(1 - x);
        case 29: return Bounce(x);
        case 30: return x < 0.5 ? 0.5 * (1 - Bounce(1 - 2 * x)) : 0.5 * Bounce(2 * x - 1) + 0.5;
        case 31: {
            const double v = std::sin(x * kPi / 2);
            return v * v;
        }
        // A logistic curve: it passes 0.5 in the middle but only comes near its ends, about 0.0025
        // at 0 and 0.9975 at 1.
        case 32: return 1 / (std::exp(6 - 12 * x) + 1);
        case 33: return Softstep(x);
        case 34: return (Softstep(x) + Softstep(Softstep(x))) * 0.5;
        case 35: return Softstep(Softstep(x));
        case 36: return std::sin(x * kPi / 2);
        case 37: return 0.5 - 0.5 * std::cos(kPi * x);
        default: return x;
    }
}

bool CurveEditor(const char* label, const ImVec2& size, int capacity, ImVec2* points, bool snapEnds) {
    // Two slots are the least that hold both ends, and capacity - 1 is a divisor further down.
    if (capacity < 2 || !points) return false;
    // A negative first x means an empty list, which becomes the straight line from (0,0) to (1,1).
    // The end mark is written only if a third slot exists. This seeding alone is not reported as a
    // change.
    if (points[0].x < 0) {
        points[0] = ImVec2(0, 0);
        points[1] = ImVec2(1, 1);
        if (capacity > 2) points[2].x = -1;
    }
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    ImGuiContext& g = *GImGui;
    const ImGuiStyle& style = g.Style;
    const ImGuiID id = window->GetID(label);
    const ImRect bb(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
    ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, ImGui::GetID("##something"))) return false;
    const bool hovered = ImGui::IsItemHovered(0);
    int count = 0;
    while (count < capacity && points[count].x >= 0) ++count;
    ImGui::RenderFrame(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiCol_FrameBg, 1), true, style.FrameRounding);

    ImGuiStorage* storage = window->DC.StateStorage;
    bool changed = false;
    if (hovered) {
        ImGui::SetHoveredID(id);
        if (g.IO.MouseDown[0]) {
            // Set for as long as the button is held over the box, even if no point moves.
            changed = true;
            // Mouse position in curve units. Screen y grows downward, so it is turned over: in a
            // box 200 wide starting at 100, a mouse x of 150 gives 0.25.
            const ImVec2 pos((g.IO.MousePos.x - bb.Min.x) / size.x, 1 - (g.IO.MousePos.y - bb.Min.y) / size.y);
            int left = 0;
            while (left < count && points[left].x < pos.x) ++left;
            // Steps back from the first point at or beyond the mouse to its left neighbour: with
            // points at 0, 0.5 and 1 and the mouse at 0.6, the scan stops at 2 and left becomes 1.
            if (left > 0) --left;
            int sel = -1;
            // Only the x distance counts, within 1/16 of the width. The right neighbour is tested
            // second, so it wins when both are close.
            if (left < count && std::fabs(points[left].x - pos.x) < 1.0f / 16) sel = left;
            // With every slot used there is no right neighbour past the end.
            if (left + 1 < count && std::fabs(points[left + 1].x - pos.x) < 1.0f / 16) sel = left + 1;
            if (sel == -1) {
                // No point is near: carry on with the one grabbed in an earlier frame, so a fast
                // drag does not lose it. The result is -1 when none was grabbed.
                sel = storage->GetInt(id, -1);
            } else {
                storage->SetInt(id, sel);
            }
            if (sel == -1 && count < capacity) {
                // Moves points from the top down, so none is overwritten before it is copied. With
                // three points and left = 1, point 2 goes to slot 3 and the new one takes slot 2.
                for (int k = count; k > left + 1; --k) points[k] = points[k - 1];
                points[left + 1] = pos;
                ++count;
                // The shift or the new point has taken the old end mark's slot, so a new mark is
                // written if there is room.
                if (count < capacity) points[count].x = -1;
            } else if (sel != -1 && sel < count) {
                points[sel] = pos;
            }
            // Only the x of the end points is forced; their y stays where the mouse put it.
            if (snapEnds && count > 0) {
                if (points[count - 1].x <= points[0].x) {
                    points[0].x = 1;
                    points[count - 1].x = 0;
                } else {
                    points[0].x = 0;
                    points[count - 1].x = 1;
                }
            }
        } else {
            // Hovering with the button up lets go of the grabbed point, so the next press chooses
            // afresh.
            storage->SetInt(id, -1);
        }
    }

    ImDrawList* list = window->DrawList;
    const ImU32 grid = ImGui::GetColorU32(ImGuiCol_TextDisabled, 1);
    const float w = size.x;
    const float h = size.y;
    list->AddLine(ImVec2(bb.Min.x, bb.Min.y + h / 2), ImVec2(bb.Max.x, bb.Min.y + h / 2), grid, 3);
    list->AddLine(ImVec2(bb.Min.x, bb.Min.y + h / 4), ImVec2(bb.Max.x, bb.Min.y + h / 4), grid, 1);
    list->AddLine(ImVec2(bb.Min.x, bb.Min.y + h * 3 / 4), ImVec2(bb.Max.x, bb.Min.y + h * 3 / 4), grid, 1);
    for (int j = 1; j <= 9; ++j) {
        const float x = bb.Min.x + j * w / 10;
        list->AddLine(ImVec2(x, bb.Min.y), ImVec2(x, bb.Max.y), grid, 1);
    }
    const ImU32 curve = ImGui::GetColorU32(ImGuiCol_PlotLinesHovered, 1);
    // The reverse of the mouse conversion above: (0,0) lands in the lower left corner of the box.
    auto map = [&](const ImVec2& p) { return ImVec2(bb.Min.x + w * p.x, bb.Min.y + h * (1 - p.y)); };
    for (int k = 1; k < count; ++k) list->AddLine(map(points[k - 1]), map(points[k]), curve, 1);
    if (hovered) {
        for (int k = 0; k < count; ++k) {
            const ImVec2 p = map(points[k]);
            list->AddRect(ImVec2(p.x - 2, p.y - 2), ImVec2(p.x + 2, p.y + 2), curve, 0, 0, 1);
        }
    }

    char flip[128];
    // ImGui does not show the text after "##" but uses it for the ID, which keeps the buttons of
    // editors with different labels apart.
    std::snprintf(flip, sizeof flip, "FlipY##%s", label);
    if (ImGui::Button(flip, ImVec2(0, 0))) {
        for (int k = 0; k < count; ++k) points[k].y = 1 - points[k].y;
        changed = true;
    }
    ImGui::SameLine(0, -1);
    char presetKey[160];
    std::snprintf(presetKey, sizeof presetKey, "Ease type##%s", label);
    const ImGuiID presetId = window->GetID(presetKey);
    // A drag or flip in this frame turns the choice back to "Custom", since the points no longer
    // follow a preset.
    int preset = changed ? 0 : storage->GetInt(presetId, 0);
    // Picking "Custom" itself leaves the points alone.
    if (ImGui::Combo(label, &preset, kCurvePresets, 39, -1) && preset > 0) {
        // Fills every slot with evenly spaced samples, so no end mark is needed: a capacity of 5
        // gives x = 0, 0.25, 0.5, 0.75 and 1.
        for (int k = 0; k < capacity; ++k) {
            const float x = static_cast<float>(k) / static_cast<float>(capacity - 1);
            points[k] = ImVec2(x, static_cast<float>(EvaluateEasing(preset - 1, x)));
        }
        changed = true;
    }
    storage->SetInt(presetId, preset);

    // A long label is cut to the caption's 128 bytes.
    char caption[128];
    if (hovered) {
        // While hovered, the caption also shows the mouse position in curve units.
        std::snprintf(caption, sizeof caption, "%s (%f,%f)", label, (g.IO.MousePos.x - bb.Min.x) / w,
                      1 - (g.IO.MousePos.y - bb.Min.y) / h);
    } else {
        std::snprintf(caption, sizeof caption, "%s", label);
    }
    ImGui::RenderTextClipped(ImVec2(bb.Min.x, bb.Min.y + style.FramePadding.y), bb.Max, caption, nullptr, nullptr,
                             ImVec2(0, 0));
    return changed;
}
