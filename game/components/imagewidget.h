#pragma once
// The ImageWidget component: a picture under a user-interface entity's node (buttons, icons,
// panels); its node and methods come with the UI widgets.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class ImageWidget : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("ImageWidget");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "ImageWidget"; }
};
