#pragma once
// Drosk files: content shipped scrambled under the data folder's "drosk/" (whole files) and
// "drosk/strings/" (string tables). The scripts decide when to load them and supply the key;
// the key is never stored by the engine. A descrambled file goes into the game's in-memory file
// system "DEV=DROSK", where it shadows any file of the same path; a string table goes back to
// the scripts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MemoryFileSystem;

namespace Drosk {

inline constexpr char kFileFolder[] = "drosk/";
inline constexpr char kStringFolder[] = "drosk/strings/";

// The scrambling transform: every byte is combined with a key stream derived from the key text.
// It is its own inverse, so the same call scrambles shipped data and descrambles it again.
void Descramble(uint8_t* data, size_t size, std::string_view key);

// Loads the whole file through the file layer and descrambles it. False when the name is not a
// plain relative path, or when the file is missing or empty ("[Warning] Drosk filesize is 0: %s").
bool ReadFile(const std::string& path, std::string_view key, std::vector<uint8_t>& out);

// Reads "drosk/" + name and adds the bytes to the file system under name, unless it holds that
// name already (the first version loaded stays). False when nothing was added.
bool LoadFile(MemoryFileSystem& fileSystem, const std::string& name, std::string_view key);

// Reads "drosk/strings/" + name into text. False when there is no string table to apply.
bool ReadStrings(const std::string& name, std::string_view key, std::string& text);

}  // namespace Drosk
