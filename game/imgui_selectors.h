#pragma once
// The developer UI's colour selector (a swatch opening a picker window with a saturation/value
// square, a hue bar and RGBA sliders, beside an inline editor) and its filtered combo (a list
// narrowed by typing, ranked by FuzzyMatch and driven from the keyboard).
#include <string>
#include <vector>

// colour: r, g, b, a in 0..1, edited in place. True when it changed this frame.
bool ColorSelector(const char* label, float colour[4], bool showAlpha);

// current: an item index, read and written (-1 while the list is closed). heightInItems -1 means 5.
// popupMode: the list is the popup named by the label (the caller opens it) instead of a combo box.
// True when an item was chosen this frame.
bool ComboWithFilter(const char* label, int& current, const std::vector<std::string>& items, int heightInItems,
                     bool popupMode);
