// Texture atlas descriptions (XML), which mods ship. Input: a flags byte (bit 0 defers the
// texture, bit 1 reports errors), then the document text.
// Promises: an atlas that loads has its elements sorted by name hash, and each is found by its
// hash; without a texture manager no texture is held.
#include <string>

#include "fuzz_input.h"
#include "renderlib/atlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const auto flags = in.Take<uint8_t>();
    std::string text(reinterpret_cast<const char*>(in.Rest()), in.Left());
    Atlas atlas("images/fuzz.xml");
    if (!atlas.LoadXMLData(text.data(), nullptr, flags & 1, flags & 2)) return 0;
    const auto& elements = atlas.GetElements();
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) FUZZ_CHECK(elements[i - 1].mName.GetHash() <= elements[i].mName.GetHash());
        const Atlas::Element* found = atlas.FindElement(elements[i].mName.GetHash());
        FUZZ_CHECK(found && found->mName == elements[i].mName);
    }
    FUZZ_CHECK(atlas.GetTextureHandle(nullptr) == INVALID_RESOURCE_HANDLE);
    return 0;
}
