/*
 * Names a file system from its mount spec and cuts specs into their non-empty pieces for derived
 * classes.
 */
#include "systemlib/filesystem/filesystem.h"

#include <cstring>

bool FileSystem::Init(const char* spec) {
    SetName(spec ? spec : "");
    mEnabled = true;
    return true;
}

void FileSystem::SetName(const char* text) {
    std::memset(mNameText, 0, sizeof mNameText);
    std::strncpy(mNameText, text, kMaxName);
    mName = HashedString(mNameText);
}

std::vector<std::string> FileSystem::SplitSpec(const char* spec) {
    std::vector<std::string> pieces;
    if (!spec) return pieces;
    const char* start = spec;
    for (const char* p = spec;; ++p) {
        if (*p == '=' || *p == '\0') {
            // "DEV==a" yields "DEV" and "a": between the two signs start equals p, so nothing is
            // added.
            if (p > start) pieces.emplace_back(start, p);
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return pieces;
}
