#pragma once
// The Label component: a text shown over a world entity; its node and methods come with the label
// and image components.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class LabelComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Label");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Label"; }
};
