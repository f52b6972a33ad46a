#pragma once
// FontManager ("FONT"): the bitmap fonts by handle, loaded by file name, and the registry that
// maps the names scripts and widgets use (their hashes) to loaded fonts. Registering looks a
// loaded font up and takes a reference of its own, which replacing or removing the registration
// (or the manager's end) gives back; a fallback takes one of the fallback font likewise, given
// back with the font it serves.
#include <cstdint>
#include <map>

#include "renderlib/bitmapfont.h"
#include "util/resourcemanager.h"

class Renderer;

class FontManager : public ResourceManager<BitmapFont> {
public:
    // The renderer makes the fonts' textures (none without one).
    explicit FontManager(Renderer* renderer = nullptr) : mRenderer(renderer) { SetManagerName("Font"); }
    ~FontManager() override;
    const char* GetTypeName() const override { return "FONT"; }

    // Before the renderer's texture manager goes: the registrations give their fonts back, and a
    // font someone still holds gives back its texture, which cannot outlive that manager.
    void ShutDown();

    // The font of an already loaded file (no load happens here) under the name; -1 stored and
    // returned when the file is not loaded. A name registered before gives its font back first.
    ResourceHandle RegisterFont(const char* file, uint32_t nameHash);
    // The registered font's handle; an unregistered name is reported and answers -1.
    ResourceHandle GetFontHandle(uint32_t nameHash);
    // Gives the name's font back and forgets the name; nothing for an unknown name.
    void UnloadFont(uint32_t nameHash);
    // Appends the fallback's font to the font's fallbacks when both names resolve.
    void AddFallback(uint32_t fontHash, uint32_t fallbackHash);
    void AdjustAdvance(uint32_t fontHash, float advance);
    // The registered font's handle; -1 for an unregistered name (not reported).
    ResourceHandle FindRegisteredHandle(uint32_t nameHash);
    // The font registered under the name, or null.
    BitmapFont* FindFont(uint32_t nameHash);

protected:
    BitmapFont* DoLoad(const char* name, bool option, bool report) override;
    // The texture and the fallbacks' references go with the font.
    void DoUnload(ResourceHandle handle) override;

private:
    void ReleaseRegistrations();

    Renderer* mRenderer;
    std::map<uint32_t, ResourceHandle> mRegistry;
};
