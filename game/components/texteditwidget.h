#pragma once
// The TextEditWidget component: an editable text field of the user interface; its editing and
// methods come with the UI widgets.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class TextEditWidget : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("TextEditWidget");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "TextEditWidget"; }
};
