#pragma once
// Bitmap fonts registered under a name (its hash), each loaded from its file. Without a graphics
// device a font is the record of its file: it loads when the file exists in the data file system.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/resourcemanager.h"

struct Font {
    // The option the scripts set when they load the font.
    bool mOption = false;
    float mAdvanceAdjust = 0.0f;
    // Name hashes of the fonts that supply missing glyphs, in the order they were added.
    std::vector<uint32_t> mFallbacks;
};

class FontManager : public ResourceManager<Font> {
public:
    FontManager() { SetManagerName("Font"); }
    const char* GetTypeName() const override { return "FONT"; }

    // Loads the file and registers it under the name hash (a name registered again keeps its
    // first font); INVALID_RESOURCE_HANDLE when the file cannot be loaded.
    ResourceHandle RegisterFont(const char* file, uint32_t nameHash);
    // Releases the font registered under the name; nothing for an unknown name.
    void UnloadFont(uint32_t nameHash);
    void AddFallback(uint32_t fontHash, uint32_t fallbackHash);
    void AdjustAdvance(uint32_t fontHash, float advance);
    // The font registered under the name, or null.
    Font* FindFont(uint32_t nameHash);

protected:
    Font* DoLoad(const char* name, bool option, bool report) override;

private:
    std::map<uint32_t, ResourceHandle> mRegistered;
};
