/*
 * Reads a texture file, checks its header and pixel format, and lends its first level to SDL as a
 * surface to set the window's icon from.
 */
#include "renderlib/OpenGL/windowicon.h"

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "renderlib/texturefileheader.h"
#include "systemlib/datafileread.h"
#include "systemlib/logger.h"

bool SetWindowIcon(SDL_Window* window, const char* path) {
    if (!window) return false;
    std::vector<uint8_t> bytes;
    TextureFileHeader header;
    std::string error;
    if (!ReadDataFile(path, bytes)) {
        // Each failure must leave its words in error, the header reader's included: the test below
        // looks at nothing else.
        error = "missing";
    } else if (ReadTextureFileHeader(bytes.data(), bytes.size(), header, error) &&
               header.PixelFormat() != kPixelFormatRGBA) {
        error = "not of RGBA pixels";
    }
    if (!error.empty()) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "The window's icon %s: %s", path, error.c_str());
        return false;
    }
    const TextureMip& level = header.mips[0];
    // The header check keeps the level's pixels within the bytes; SDL copies them.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(bytes.data() + header.dataOffset, level.width,
                                                           level.height, 32, level.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!icon) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "The window's icon %s: %s", path, SDL_GetError());
        return false;
    }
    SDL_SetWindowIcon(window, icon);
    // The surface only borrows the pixels in bytes, so it must not outlive that vector.
    SDL_FreeSurface(icon);
    return true;
}
