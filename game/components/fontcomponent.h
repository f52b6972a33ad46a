#pragma once
// The Font component: the scripts' access to the game renderer's font registry (script class
// FontManager, Entity:AddFontManager()).
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"
#include "util/resourcemanager.h"

class FontComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Font");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Font"; }

    // Registers the already loaded font file under the name in the game renderer's font manager;
    // -1 when it is not loaded or there is no game renderer.
    ResourceHandle RegisterFont(const char* file, const char* fontName);
};
