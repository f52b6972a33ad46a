/*
 * Joins the arguments into one text and reads numbers that must lie within given bounds.
 */
#include "gloamreach/commandline.h"

#include <cstdlib>

std::string JoinCommandLineArguments(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (argv[i]) text += argv[i];
        text += ' ';
    }
    return text;
}

bool ReadPortValue(const char* text, uint16_t& out) { return ReadRangeValue(text, 1024, 65535, out); }

// On refusal out keeps its old value. Text that is no number reads as 0, so it fails wherever the
// minimum is above 0. Bounds must lie within 0..65535, or the cast would change the value.
bool ReadRangeValue(const char* text, int minimum, int maximum, uint16_t& out) {
    const int value = std::atoi(text);
    if (value < minimum || value > maximum) return false;
    out = static_cast<uint16_t>(value);
    return true;
}
