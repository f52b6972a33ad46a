#pragma once
// Dynamic texture files (".dyn"): the atlas textures of a dynamic archive, kept apart from it as
// a zip whose bytes are shuffled and masked in 8-byte blocks. A file that begins with the zip
// signature "PK" is stored plainly. The loader unscrambles; the tool that writes ".dyn" files
// scrambles with the same constants.
#include <cstddef>
#include <cstdint>
#include <string>

namespace DynTextureFile {

inline constexpr size_t kBlockSize = 8;
// Output byte i of a block is input byte kPermutation[i] of the same block XOR kMask[i]. Output
// byte 0 comes from input byte 2 (the zip signature's 3), so a scrambled zip never starts with "PK".
inline constexpr uint8_t kPermutation[kBlockSize] = {1, 6, 0, 4, 7, 2, 5, 3};
inline constexpr uint8_t kMask[kBlockSize] = {0xA7, 0x3C, 0x91, 0x5E, 0xD2, 0x08, 0x6B, 0xF4};

// The archive path with its last four characters (".zip") replaced by ".dyn".
std::string PathFor(const std::string& archivePath);

// Whether the bytes are stored plainly: they begin with 'P' and 'K'.
bool IsPlain(const uint8_t* data, size_t size);

// Only blocks that end before the end of the data are treated: the block that ends exactly at
// the end and any shorter tail stay as they are.
void Unscramble(uint8_t* data, size_t size);
// The inverse of Unscramble.
void Scramble(uint8_t* data, size_t size);

}  // namespace DynTextureFile
