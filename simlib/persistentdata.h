#pragma once
// The persistent-data string: how scripts' documents (profile, options, save indexes, world
// data) are stored in the user's storage folder. An 11-character header says whether the body
// is compressed:
//
//     "ORVU" + the version in six columns ("     1") + "D" (compressed) or " " (plain) + body
//
// A compressed body is the compressed-string text (util/compressedstring.h), so stored files
// stay printable. Texts are zero-terminated: everything from a zero byte on is dropped.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char kPersistentDataMagic[] = "ORVU";
inline constexpr int kPersistentDataVersion = 1;
inline constexpr size_t kPersistentDataHeaderLength = 11;
inline constexpr size_t kPersistentDataFlagOffset = 10;
inline constexpr char kPersistentDataCompressedFlag = 'D';

// The persistent-data string of the text (up to its first zero byte), with a compressed body
// when compress is set. Empty when the text is too long to compress (the codec logs it).
std::string EncodePersistentData(std::string_view text, bool compress);

// True when the text (up to its first zero byte) is at least 10 characters long and begins
// with the magic.
bool HasPersistentDataHeader(std::string_view text);

// What every reader of stored strings returns: the body of a persistent-data string, inflated
// when flagged compressed; a text without the header unchanged. A text of exactly the bare
// 10-character header has an empty body. A compressed body that does not decode gives "" (the
// codec logs why).
std::string DecodePersistentData(std::string_view text);

// The rule for files a script loads by path: the same as DecodePersistentData for a text with
// the header, but a text without it is taken as one compressed-string text as a whole.
std::string DecodeUserFileData(std::string_view text);

// Whether a script may load the file at path: a data path as the one path policy allows it, or
// any path (relative to the data folder, absolute, or in the storage form "APP:...") that
// resolves, its ".." folded away, inside the data folder, the mods folder beside it or the
// storage root.
bool IsUserFilePathAllowed(std::string_view path, const std::string& storageRoot);

// Reads a file a script names, after IsUserFilePathAllowed, and decodes it with
// DecodeUserFileData. False (out emptied) when the path is refused (logged) or the file cannot
// be read.
bool LoadUserFile(const std::string& path, const std::string& storageRoot, std::string& out);
