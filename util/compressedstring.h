#pragma once
// The compressed-string format that large texts travel in (tile grids, bindings, sessions,
// the scripts' persistent data): a 16-byte little-endian header {1, 16, raw length, packed
// length}, the zlib stream, and the whole block in standard Base64 without line breaks. The
// binary block (no Base64) serves byte buffers.
//
// Saves and network data reach the decoders, so every header is checked before use: the
// version and header-size words, the packed length against the bytes present, the raw length
// against a cap and against what the packed bytes could possibly inflate to, and the body
// must inflate completely to exactly the raw length. Anything else is refused with a log line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Deflate cannot expand its input by more than this factor: a declared size beyond it is a lie.
inline constexpr uint64_t kMaxDeflateRatio = 1032;

inline constexpr uint32_t kCompressedBlockVersion = 1;
inline constexpr uint32_t kCompressedBlockHeaderSize = 16;
// The largest raw length a block may declare (512 MB); the encoders refuse longer input.
inline constexpr uint32_t kCompressedBlockMaxRawLength = 0x20000000u;

// Standard alphabet, "=" padding, no line breaks. Empty input gives the empty text.
std::string Base64Encode(const void* bytes, size_t length);
// Reads from the start up to the first "=", the first character outside the alphabet or the
// end; a full group of 4 gives 3 bytes, a trailing 2 or 3 give 1 or 2, a lone trailing 1 none.
// Whatever follows the stop (a line break, say) is ignored.
std::vector<uint8_t> Base64Decode(std::string_view text);

// The Base64 text of the block of the text's bytes deflated at level 9. Empty only when the
// text is longer than kCompressedBlockMaxRawLength or zlib fails; that is logged.
std::string CompressString(std::string_view text);
// The text of a compressed string, cut at its first zero byte (the format carries texts).
// False, with out emptied and a log line, for a malformed or truncated string.
bool DecompressString(std::string_view text, std::string& out);

// The binary block (header and zlib stream) of the bytes at zlib's default level; empty (and
// logged) when they are longer than kCompressedBlockMaxRawLength or cannot be packed.
std::vector<uint8_t> CompressBuffer(const void* bytes, size_t length);
// The raw bytes of a binary block of blockLength bytes. False, with out emptied and a log line,
// for a malformed block.
bool DecompressBuffer(const void* block, size_t blockLength, std::vector<uint8_t>& out);
