#pragma once
// Free functions that touch the local disk by text path. Paths are UTF-8 bytes; a leading
// "APP:" stands for the user's documents folder and "\" becomes "/" at the disk boundary.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace FileUtil {

// Entry type bits of a listing.
constexpr uint32_t kEntryFolder = 0x4000;
constexpr uint32_t kEntryFile = 0x8000;
constexpr uint32_t kEntryDevice = 0x2000;

// The documents folder followed by "/": $XDG_DOCUMENTS_DIR, else $HOME/Documents.
std::string GetDocumentsFolder();
// Resolves "APP:" and turns backslashes into "/": the path the disk sees.
std::string ToDiskPath(const std::string& storagePath);

FILE* OpenFile(const std::string& storagePath, const char* mode);
int MakeDirectory(const std::string& storagePath);           // 0 or -1
bool CreateDirectory(const std::string& storagePath);        // true only when created
int Remove(const std::string& storagePath);                  // 0 or -1
int Rename(const std::string& from, const std::string& to);  // 0 or -1; replaces the target
bool CopyFile(const std::string& from, const std::string& to);
bool DirectoryExists(const std::string& storagePath);
std::string GetParentPath(const std::string& path);
// Appends the paths (relative to folder, joined with "/") of entries whose type bit is in mask.
// Names beginning with "." are skipped together with everything inside them.
void ListDirectory(const std::string& folder, std::vector<std::string>& out, uint32_t mask, bool recursive);

}  // namespace FileUtil
