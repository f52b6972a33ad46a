/*
 * Translates between item ids, mod folder names and the store's tag and metadata texts, keeping no
 * state between calls. Both version tags go through ParseTag, which cuts out the value, trims it
 * and lower-cases it. Unusable input is reported as 0, false or an empty text.
 */
#include "systemlib/workshopnames.h"

#include <jansson.h>

#include <cctype>
#include <cstring>

namespace {

constexpr size_t kModPrefixLength = sizeof kWorkshopModPrefix - 1;

// The colon in the key keeps "version:" from matching inside "version_compatible:". The tags
// "version: 1.2B ,x" give "1.2b".
bool ParseTag(const std::string& tags, const char* key, std::string& value) {
    value.clear();
    size_t at = tags.find(key);
    if (at == std::string::npos) return false;
    at += std::strlen(key);
    const size_t end = tags.find(',', at);
    value = tags.substr(at, end == std::string::npos ? std::string::npos : end - at);
    TrimWhitespace(value);
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
}

}  // namespace

uint64_t ParseWorkshopItemId(const char* text) {
    if (!text) return 0;
    uint64_t id = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently: after
        // 1844674407370955161 a digit 5 still fits as UINT64_MAX, while a 6 gives 0.
        if (id > (UINT64_MAX - digit) / 10) return 0;
        id = id * 10 + digit;
    }
    return id;
}

uint64_t ParseWorkshopModId(const std::string& name) {
    return IsWorkshopModName(name) ? ParseWorkshopItemId(name.c_str() + kModPrefixLength) : 0;
}

bool IsWorkshopModName(const std::string& name) { return name.compare(0, kModPrefixLength, kWorkshopModPrefix) == 0; }

std::string FormatWorkshopModFolder(uint64_t itemId) { return kWorkshopModPrefix + std::to_string(itemId); }

std::string FormatWorkshopModId(uint64_t itemId) { return std::to_string(itemId); }

void TrimWhitespace(std::string& text) {
    static const char kBlanks[] = " \t\n\r";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // A non-blank character exists here, so the search cannot fail; cutting the tail first leaves
    // the position in first valid.
    text.erase(text.find_last_not_of(kBlanks) + 1);
    text.erase(0, first);
}

bool ParseVersionTag(const std::string& tags, std::string& version) { return ParseTag(tags, "version:", version); }

bool ParseVersionCompatibleTag(const std::string& tags, std::string& version) {
    return ParseTag(tags, "version_compatible:", version);
}

bool HasClientOnlyTag(const std::string& tags) { return tags.find("client_only_mod") != std::string::npos; }

bool IsUgcMetadata(const std::string& metadata) {
    json_error_t error;
    json_t* root = json_loadb(metadata.data(), metadata.size(), JSON_REJECT_DUPLICATES, &error);
    if (!root) return false;
    // The member is borrowed from root, so it is read before the release; a number 1 or the text
    // "true" does not count.
    const bool ugc = json_is_object(root) && json_is_true(json_object_get(root, "ugc"));
    json_decref(root);
    return ugc;
}
