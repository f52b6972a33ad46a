#pragma once
// The Image component: a picture shown over a world entity; its node and methods come with the
// label and image components.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class ImageComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Image");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Image"; }
};
