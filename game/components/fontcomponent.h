#pragma once
// The Font component: the scripts' access to the game renderer's fonts (script class FontManager);
// its methods come with the fonts.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class FontComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Font");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Font"; }
};
