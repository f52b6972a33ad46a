#pragma once
// A legacy workshop item's zip archive, held in memory, written out as a mod folder. Members whose
// names could run code or hide files are skipped with a warning: a name starting with "." or
// holding "/." (which also keeps every member inside the target folder), and a name containing
// any text of the file-type blocklist anywhere (so "data.json" is skipped for ".js"). The archive
// comes from outside: what it declares is checked before it is believed.
#include <cstddef>
#include <cstdint>
#include <string>

class cWorkshopMod {
public:
    // Writes the archive's allowed members under the target folder, in archive order. False, logged
    // at error level, when the archive cannot be read or a member cannot be read or written; what
    // was written before stays for the caller to delete.
    static bool UnzipMod(const std::string& target, const void* archive, size_t size);

    // Whether the member name is one a mod may not carry (the dot rule or the blocklist), and
    // which warning says so.
    static const char* RefusalOf(const std::string& name);
};

// Writes one whole file, creating its folder when missing. False, logged at error level, when
// the folder cannot be made or the file cannot be written whole.
bool WriteFileFromMemory(const std::string& path, const void* data, size_t size);
