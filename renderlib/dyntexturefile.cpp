/*
 * Derives the path of a dynamic texture file and converts its bytes in place, Scramble undoing
 * Unscramble block by block.
 */
#include "renderlib/dyntexturefile.h"

#include <cstring>

namespace DynTextureFile {

std::string PathFor(const std::string& archivePath) {
    if (archivePath.size() < 4) return archivePath + ".dyn";
    return archivePath.substr(0, archivePath.size() - 4) + ".dyn";
}

bool IsPlain(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 'P' && data[1] == 'K'; }

void Unscramble(uint8_t* data, size_t size) {
    // The strict comparison must stay the same in both directions: 16 bytes have one block
    // treated, 17 have two.
    for (size_t at = 0; at + kBlockSize < size; at += kBlockSize) {
        uint8_t in[kBlockSize];
        // Works from a copy, because the permutation would otherwise read bytes already
        // overwritten.
        std::memcpy(in, data + at, kBlockSize);
        for (size_t i = 0; i < kBlockSize; ++i) data[at + i] = in[kPermutation[i]] ^ kMask[i];
    }
}

void Scramble(uint8_t* data, size_t size) {
    for (size_t at = 0; at + kBlockSize < size; at += kBlockSize) {
        uint8_t in[kBlockSize];
        std::memcpy(in, data + at, kBlockSize);
        for (size_t i = 0; i < kBlockSize; ++i) data[at + kPermutation[i]] = in[i] ^ kMask[i];
    }
}

}  // namespace DynTextureFile
