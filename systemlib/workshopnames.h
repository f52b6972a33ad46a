#pragma once
// How workshop items are named and what their store texts say. A workshop item is known to the
// scripts and on disk as "workshop-" followed by its decimal item id; its store tags carry its
// versions ("version:1.2,version_compatible:1.0") and whether only clients need it
// ("client_only_mod"); its metadata, a JSON object with "ugc": true, marks an item the store
// installs itself rather than one zip archive this program unpacks.
#include <cstdint>
#include <string>

inline constexpr const char kWorkshopModPrefix[] = "workshop-";

// The unsigned 64-bit value of a decimal item id text: its leading digits; 0 when there are
// none or the number does not fit.
uint64_t ParseWorkshopItemId(const char* text);
// The item id of a mod folder name: the decimal digits after "workshop-" read as above; any
// other name gives 0, which means that the text is no workshop mod name.
uint64_t ParseWorkshopModId(const std::string& name);
bool IsWorkshopModName(const std::string& name);
// "workshop-<id>" and "<id>".
std::string FormatWorkshopModFolder(uint64_t itemId);
std::string FormatWorkshopModId(uint64_t itemId);

// Removes blanks, tabs and line ends from both ends of the text.
void TrimWhitespace(std::string& text);
// The text after the first "version:" of the tags up to the next "," (or the end), trimmed and
// lower-cased; false (version empty) when the tags hold none.
bool ParseVersionTag(const std::string& tags, std::string& version);
// The same for "version_compatible:".
bool ParseVersionCompatibleTag(const std::string& tags, std::string& version);
bool HasClientOnlyTag(const std::string& tags);
// True only for a JSON object, without duplicate keys, whose member "ugc" is the value true.
bool IsUgcMetadata(const std::string& metadata);
