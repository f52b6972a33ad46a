/*
 * Draws two ImGui widgets that are submitted anew each frame, so whatever must last between frames
 * is kept outside the call. ColorSelector puts its open flag, the starting colour and the working
 * hue, saturation and value in the window's ImGui storage, under keys made from the label.
 * ComboWithFilter uses two file-level variables for the filter text and the focused item, and
 * resets them when its list was not open before the begin call. Both edit the caller's value in
 * place while the user is still choosing.
 */
#include "game/imgui_selectors.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "game/imgui_luaproxy.h"

namespace {

const ImVec4 kSwatchGrey(0.75f, 0.75f, 0.75f, 1);
const ImVec4 kSwatchBlack(0, 0, 0, 1);
const ImVec4 kSwatchClear(0, 0, 0, 0);
const ImVec4 kSwatchWhite(1, 1, 1, 1);

ImU32 Pack(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }

// The conversion writes red, green and blue through references to x, y and z, so alpha passes from
// the parameter to the result unchanged.
ImVec4 Hsv(float h, float s, float v, float a = 1) {
    ImVec4 c(0, 0, 0, a);
    ImGui::ColorConvertHSVtoRGB(h, s, v, c.x, c.y, c.z);
    return c;
}

// The parity of i + j picks the colour: square (0, 0) is grey, (1, 0) and (0, 1) are white.
// Callers draw it first and the colour over it, so that a translucent colour lets the pattern
// show.
void Checkerboard(ImDrawList* list, const ImVec2& at, int columns, int rows, float square) {
    for (int i = 0; i < columns; ++i) {
        for (int j = 0; j < rows; ++j) {
            const ImVec2 a(at.x + i * square, at.y + j * square);
            list->AddRectFilled(a, ImVec2(a.x + square, a.y + square), Pack((i + j) % 2 == 0 ? kSwatchGrey : kSwatchWhite));
        }
    }
}

// The selector's keys: the label's id plus the key text's id, both inside the label's id scope.
ImGuiID SelectorKey(ImGuiID id, const char* key) { return id + ImGui::GetID(key); }

}  // namespace

bool ColorSelector(const char* label, float colour[4], bool showAlpha) {
    // Within this scope two selectors of one window can both own a button named "Picker", provided
    // their labels differ.
    ImGui::PushID(label);
    const ImGuiID id = ImGui::GetID(label);
    const ImGuiID open = SelectorKey(id, "ColorSelector_Open");
    // The colour as it was at the click on the swatch, kept for Cancel.
    const ImGuiID start[4] = {SelectorKey(id, "ColorSelector_StartColor_R"), SelectorKey(id, "ColorSelector_StartColor_G"),
                              SelectorKey(id, "ColorSelector_StartColor_B"), SelectorKey(id, "ColorSelector_StartColor_A")};
    // Hue, saturation and value are stored beside the RGB colour because RGB cannot hold them in
    // full: a grey has no hue and black has no saturation either. Deriving them from RGB each
    // frame would make the hue line jump to 0 as soon as a drag reached the left or bottom edge of
    // the square.
    const ImGuiID current[4] = {SelectorKey(id, "ColorSelector_CurrentColor_H"), SelectorKey(id, "ColorSelector_CurrentColor_S"),
                                SelectorKey(id, "ColorSelector_CurrentColor_V"), SelectorKey(id, "ColorSelector_CurrentColor_A")};
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Fetched before Begin makes the picker the current window, so the code inside and outside the
    // picker uses the same storage.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    bool changed = false;

    // A click while the picker is already open takes a new snapshot too, and Cancel then goes back
    // to the colour of that click.
    if (ImGui::InvisibleButton("Picker", ImVec2(20, 20))) {
        storage->SetInt(open, 1);
        for (int i = 0; i < 4; ++i) storage->SetFloat(start[i], colour[i]);
        float h, s, v;
        ImGui::ColorConvertRGBtoHSV(colour[0], colour[1], colour[2], h, s, v);
        storage->SetFloat(current[0], h);
        storage->SetFloat(current[1], s);
        storage->SetFloat(current[2], v);
        storage->SetFloat(current[3], colour[3]);
    }
    // The last item is still the invisible button here. The draw-list calls below add no item, so
    // the later GetItemRectMax calls outside the picker refer to it as well.
    const ImVec2 swatch = ImGui::GetItemRectMin();
    Checkerboard(list, swatch, 2, 2, 8);
    list->AddRectFilled(swatch, ImGui::GetItemRectMax(), Pack(ImVec4(colour[0], colour[1], colour[2], colour[3])));

    if (storage->GetInt(open, 0) == 1) {
        // The condition applies the position only in the frame where the window appears, so later
        // frames do not force it back under the swatch.
        ImGui::SetNextWindowPos(ImVec2(swatch.x, ImGui::GetItemRectMax().y + 5), ImGuiCond_Appearing, ImVec2(0, 0));
        const bool visible = ImGui::Begin(label, nullptr, 98);
        if (visible) {
            ImGui::Dummy(ImVec2(160, 20));
            const ImVec2 preview = ImGui::GetItemRectMin();
            Checkerboard(ImGui::GetWindowDrawList(), preview, 16, 2, 10);
            ImGui::GetWindowDrawList()->AddRectFilled(preview, ImGui::GetItemRectMax(),
                                                      Pack(ImVec4(colour[0], colour[1], colour[2], colour[3])));
            float h = storage->GetFloat(current[0], 0);
            float s = storage->GetFloat(current[1], 0);
            float v = storage->GetFloat(current[2], 0);
            ImGui::Text("HSV");
            ImGui::Separator();
            ImDrawList* window = ImGui::GetWindowDrawList();
            const ImGuiIO& io = ImGui::GetIO();
            bool dragged = false;

            ImGui::InvisibleButton("##SaturationArea", ImVec2(128, 128));
            const ImVec2 square = ImGui::GetItemRectMin();
            if (ImGui::IsItemActive()) {
                dragged = true;
                // The item stays active while the mouse button is held, even outside the square,
                // hence the clamps. Value falls downwards: 32 pixels right and 32 down from the
                // corner give s = 0.25 and v = 0.75.
                s = std::clamp((io.MousePos.x - square.x) / 128, 0.0f, 1.0f);
                v = 1 - std::clamp((io.MousePos.y - square.y) / 128, 0.0f, 1.0f);
                ImGui::ColorConvertHSVtoRGB(h, s, v, colour[0], colour[1], colour[2]);
                ImGui::BeginTooltip();
                ImGui::ColorButton("##preview", ImVec4(colour[0], colour[1], colour[2], 1), 0, ImVec2(32, 32));
                ImGui::EndTooltip();
            }
            const ImVec2 squareEnd(square.x + 128, square.y + 128);
            // Two gradients lie on top of each other: white to the pure hue from left to right,
            // then transparent to black from top to bottom. The corner colours go clockwise from
            // the upper left.
            window->AddRectFilledMultiColor(square, squareEnd, Pack(kSwatchWhite), Pack(Hsv(h, 1, 1)), Pack(Hsv(h, 1, 1)),
                                            Pack(kSwatchWhite));
            window->AddRectFilledMultiColor(square, squareEnd, Pack(kSwatchClear), Pack(kSwatchClear), Pack(kSwatchBlack),
                                            Pack(kSwatchBlack));
            window->AddCircle(ImVec2(square.x + 128 * s, square.y + 128 * (1 - v)), 4, Pack(kSwatchBlack), 6, 1);

            ImGui::SameLine(0, -1);
            ImGui::InvisibleButton("##HueArea", ImVec2(20, 128));
            const ImVec2 bar = ImGui::GetItemRectMin();
            if (ImGui::IsItemActive()) {
                dragged = true;
                // Both ends of the bar are red, since hue 1 wraps round to hue 0. With s or v at 0
                // the RGB colour does not move, but the new hue is still stored and shows once
                // saturation and value return.
                h = std::clamp((io.MousePos.y - bar.y) / 128, 0.0f, 1.0f);
                ImGui::ColorConvertHSVtoRGB(h, s, v, colour[0], colour[1], colour[2]);
                ImGui::BeginTooltip();
                ImGui::ColorButton("##hue", Hsv(h, 1, 1), 0, ImVec2(32, 32));
                ImGui::EndTooltip();
            }
            // One gradient over the whole bar would run from red to red. Eight pieces of 16 pixels
            // fill the 128, and each ends in the colour the next begins with: piece 2 runs from
            // hue 0.25 to 0.375.
            for (int i = 0; i < 8; ++i) {
                const ImU32 top = Pack(Hsv(i / 8.0f, 1, 1));
                const ImU32 bottom = Pack(Hsv((i + 1) / 8.0f, 1, 1));
                window->AddRectFilledMultiColor(ImVec2(bar.x, bar.y + 16 * i), ImVec2(bar.x + 20, bar.y + 16 * (i + 1)), top,
                                                top, bottom, bottom);
            }
            window->AddLine(ImVec2(bar.x, bar.y + 128 * h), ImVec2(bar.x + 20, bar.y + 128 * h), Pack(kSwatchWhite), 1);

            ImGui::Text("RGBA");
            ImGui::Separator();
            int rgba[4];
            // The cast cuts off the fraction, so 0.5 gives 127. These integers reach the colour
            // only when a slider moves; writing them back each frame would coarsen the colour
            // merely by having the picker open.
            for (int i = 0; i < 4; ++i) rgba[i] = static_cast<int>(std::clamp(colour[i], 0.0f, 1.0f) * 255);
            ImGui::PushItemWidth(130);
            bool slid = ImGui::SliderInt("R", &rgba[0], 0, 255, "%d");
            // The slider call stands left of the || so that it runs even when an earlier slider
            // has moved. The other way round, short-circuiting would leave this slider out for
            // that frame.
            slid = ImGui::SliderInt("G", &rgba[1], 0, 255, "%d") || slid;
            slid = ImGui::SliderInt("B", &rgba[2], 0, 255, "%d") || slid;
            if (showAlpha) slid = ImGui::SliderInt("A", &rgba[3], 0, 255, "%d") || slid;
            ImGui::PopItemWidth();
            if (slid) {
                // Alpha too, even with its slider hidden: it becomes a multiple of 1/255.
                for (int i = 0; i < 4; ++i) colour[i] = rgba[i] / 255.0f;
                ImGui::ColorConvertRGBtoHSV(colour[0], colour[1], colour[2], h, s, v);
                changed = true;
            }
            if (slid || dragged) {
                storage->SetFloat(current[0], h);
                storage->SetFloat(current[1], s);
                storage->SetFloat(current[2], v);
                storage->SetFloat(current[3], colour[3]);
            }
            // The colour was edited live, so Ok has nothing left to write and only closes the
            // picker.
            if (ImGui::Button("Ok")) storage->SetInt(open, 0);
            ImGui::SameLine(0, -1);
            if (ImGui::Button("Cancel")) {
                storage->SetInt(open, 0);
                for (int i = 0; i < 4; ++i) colour[i] = storage->GetFloat(start[i], colour[i]);
                changed = true;
            }
        }
        ImGui::End();
    }

    ImGui::SameLine(0, 5);
    // Copied after the picker has run, so the inline editor shows this frame's edits. Limits of 0
    // and 0 mean no limit to ImGui, so values outside 0..1 can be entered.
    float copy[4] = {colour[0], colour[1], colour[2], colour[3]};
    if (showAlpha ? ImGui::DragFloat4(label, copy, 0.01f, 0, 0, "%.3f") : ImGui::DragFloat3(label, copy, 0.01f, 0, 0, "%.3f")) {
        for (int i = 0; i < (showAlpha ? 4 : 3); ++i) colour[i] = copy[i];
        changed = true;
    }
    ImGui::PopID();
    return changed;
}

namespace {
// Shared by every filtered combo of the process.
char gFilter[256];
// An index into the caller's items, not a position among the matches, so it keeps its meaning
// while the filter changes.
int gFocus = -1;

struct ScoredItem {
    int index;
    int score;
};
}  // namespace

bool ComboWithFilter(const char* label, int& current, const std::vector<std::string>& items, int heightInItems,
                     bool popupMode) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const int itemCount = static_cast<int>(items.size());
    const char* preview = current >= 0 && current < itemCount ? items[static_cast<size_t>(current)].c_str() : nullptr;
    // Read before the begin call. Together with opened below it decides whether focus and filter
    // start afresh.
    const bool wasOpen = ImGui::IsPopupOpen(window->GetID(label), 0);
    const bool filtering = wasOpen && gFilter[0] != '\0';

    // The matches are built before the text box runs, so text typed in this frame narrows the list
    // in the next one.
    std::vector<ScoredItem> matches;
    int count = itemCount;
    if (filtering) {
        for (int i = 0; i < itemCount; ++i) {
            int score = 0;
            if (FuzzyMatch(gFilter, items[static_cast<size_t>(i)].c_str(), score)) matches.push_back({i, score});
        }
        // Best score first; a stable sort leaves equal scores in the order of the items.
        std::stable_sort(matches.begin(), matches.end(), [](const ScoredItem& a, const ScoredItem& b) { return a.score > b.score; });
        const bool focusListed =
            std::any_of(matches.begin(), matches.end(), [](const ScoredItem& m) { return m.index == gFocus; });
        // When the filter has dropped the focused item, the best match takes the focus. With no
        // match at all the focus stays as it was.
        if (!focusListed && !matches.empty()) gFocus = matches.front().index;
        count = static_cast<int>(matches.size());
    }
    // The rows to show, and also the Page Up and Page Down step: at the default height 20 items
    // give 5, and 3 matches give 3.
    const int m = std::min(heightInItems == -1 ? 5 : heightInItems, count);

    // A size constraint the caller has set for the popup is left alone. Otherwise the height fits
    // m + 2 lines: with font size 13, spacing 4, padding 8 and m = 5 it is 17 * 7 - 4 + 16 = 131.
    if (!(g.NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSizeConstraint)) {
        const float height = m + 2 > 0 ? (g.FontSize + g.Style.ItemSpacing.y) * (m + 2) - g.Style.ItemSpacing.y +
                                             2 * g.Style.WindowPadding.y
                                       : FLT_MAX;
        ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, height));
    }
    const bool opened = popupMode ? ImGui::BeginPopup(label, 0) : ImGui::BeginCombo(label, preview, 0);
    if (!opened) {
        current = -1;
        return false;
    }
    if (!wasOpen) {
        gFocus = current;
        gFilter[0] = '\0';
    }
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(240 / 255.0f, 240 / 255.0f, 240 / 255.0f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, kSwatchBlack);
    ImGui::PushItemWidth(-FLT_MIN);
    // This acts on the next item submitted, so it has to stand directly before the text box.
    if (!wasOpen || popupMode) ImGui::SetKeyboardFocusHere(0);
    ImGui::InputText("##ComboWithFilter_inputText", gFilter, sizeof gFilter, ImGuiInputTextFlags_AutoSelectAll);
    const char* mark = "\\ue935";
    const ImVec2 markSize = ImGui::CalcTextSize(mark);
    ImGui::RenderText(ImVec2(ImGui::GetItemRectMax().x - markSize.x - 2 * g.Style.ItemInnerSpacing.x,
                             window->DC.CursorPos.y + g.Style.FramePadding.y + 0.3f * g.FontSize),
                      mark);
    ImGui::PopStyleColor(2);

    auto pressed = [](ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true); };
    int step = 0;
    if (pressed(ImGuiKey_UpArrow))
        step = -1;
    else if (pressed(ImGuiKey_DownArrow))
        step = 1;
    else if (pressed(ImGuiKey_PageUp))
        step = -m;
    else if (pressed(ImGuiKey_PageDown))
        step = m;
    if (step != 0) {
        // With a filter the step moves through the ranked matches: for matches 7, 2, 9 and the
        // focus on 7, Down leads to item 2. Both branches clamp at the ends instead of wrapping.
        if (filtering) {
            for (int pos = 0; pos < count; ++pos) {
                if (matches[static_cast<size_t>(pos)].index == gFocus) {
                    gFocus = matches[static_cast<size_t>(std::clamp(pos + step, 0, count - 1))].index;
                    break;
                }
            }
        } else if (itemCount > 0) {
            gFocus = std::clamp(gFocus + step, 0, itemCount - 1);
        }
    }
    // While the list is open the caller's index follows the focus, before anything is chosen; a
    // click below then overrides it.
    current = gFocus;

    bool changed = false;
    if (ImGui::ListBoxHeader("##ComboWithFilter_itemList", count, m)) {
        for (int i = 0; i < count; ++i) {
            const int idx = filtering ? matches[static_cast<size_t>(i)].index : i;
            // The item's own index serves as the id, so items with equal text stay distinct and
            // keep their id when the ranking changes.
            ImGui::PushID(idx);
            if (ImGui::Selectable(items[static_cast<size_t>(idx)].c_str(), idx == gFocus)) {
                changed = true;
                current = idx;
                ImGui::CloseCurrentPopup();
            }
            if (idx == gFocus) {
                ImGui::SetItemDefaultFocus();
                // Scrolling only after a key step or on appearing leaves the mouse wheel free in
                // the other frames.
                if (step != 0 || ImGui::IsWindowAppearing()) ImGui::SetScrollHereY(0.5f);
            }
            ImGui::PopID();
        }
        ImGui::ListBoxFooter();
        if (pressed(ImGuiKey_Enter)) {
            changed = true;
            current = gFocus;
            ImGui::CloseCurrentPopup();
        }
        // Tested last, so Escape overrules a choice made in the same frame in what is returned.
        if (pressed(ImGuiKey_Escape)) {
            ImGui::CloseCurrentPopup();
            changed = false;
        }
    }
    ImGui::PopItemWidth();
    if (popupMode)
        ImGui::EndPopup();
    else
        ImGui::EndCombo();
    if (changed) ImGui::MarkItemEdited(g.LastItemData.ID);
    return changed;
}
