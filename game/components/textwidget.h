#pragma once
// The TextWidget component: a text under a user-interface entity's node; its node and methods come
// with the UI widgets.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class TextWidget : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("TextWidget");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "TextWidget"; }
};
