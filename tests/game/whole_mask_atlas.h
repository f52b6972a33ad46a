#pragma once
// A ground layer's mask atlas whose every shape, of both edge styles, is the whole mask texture:
// pictures of layers drawn with it show whole tiles and whole edge pieces in the mask's colour.
#include <string>

inline std::string WholeMaskAtlas() {
    std::string xml = "<Atlas><Texture filename=\"mask.tex\"/><Elements>";
    for (int n = 1; n <= 48; ++n)
        if (n != 17) xml += "<Element name=\"" + std::to_string(n) + "\" u1=\"0\" v1=\"0\" u2=\"1\" v2=\"1\"/>";
    return xml + "</Elements></Atlas>";
}
