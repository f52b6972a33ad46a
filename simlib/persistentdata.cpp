#include "simlib/persistentdata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/pathpolicy.h"
#include "util/compressedstring.h"

namespace {

// The mods folder beside the data folder (the working folder).
constexpr const char* kUserFileModsFolder = "../mods";

std::string_view UpToZero(std::string_view text) {
    size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// The body of a text that has the header, inflated when flagged compressed.
std::string DecodeBody(std::string_view text) {
    if (text.size() <= kPersistentDataFlagOffset) return std::string();
    std::string_view body = text.substr(std::min(text.size(), kPersistentDataHeaderLength));
    if (text[kPersistentDataFlagOffset] != kPersistentDataCompressedFlag) return std::string(body);
    std::string out;
    DecompressString(body, out);
    return out;
}

}  // namespace

std::string EncodePersistentData(std::string_view text, bool compress) {
    text = UpToZero(text);
    char header[kPersistentDataHeaderLength + 1];
    std::snprintf(header, sizeof header, "%s%6d%c", kPersistentDataMagic, kPersistentDataVersion,
                  compress ? kPersistentDataCompressedFlag : ' ');
    std::string out(header, kPersistentDataHeaderLength);
    if (compress) {
        std::string packed = CompressString(text);
        // Too long for the codec (logged there): no text rather than a header without its body.
        if (packed.empty()) return std::string();
        out += packed;
    } else {
        out.append(text);
    }
    return out;
}

bool HasPersistentDataHeader(std::string_view text) {
    text = UpToZero(text);
    return text.size() >= kPersistentDataFlagOffset && text.substr(0, 4) == kPersistentDataMagic;
}

std::string DecodePersistentData(std::string_view text) {
    text = UpToZero(text);
    if (!HasPersistentDataHeader(text)) return std::string(text);
    return DecodeBody(text);
}

std::string DecodeUserFileData(std::string_view text) {
    text = UpToZero(text);
    if (HasPersistentDataHeader(text)) return DecodeBody(text);
    std::string out;
    DecompressString(text, out);
    return out;
}

bool IsUserFilePathAllowed(std::string_view path, const std::string& storageRoot) {
    if (path.find('\0') != std::string_view::npos) return false;
    if (PathPolicy::IsDataPath(path)) return true;
    // Written any way at all ("<data>/../storage/x", "\" for "/"): what counts is where it
    // resolves, compared with where the roots resolve.
    const std::string full = FileUtil::GetFullPath(std::string(path));
    auto inside = [&full](const std::string& root) {
        return !root.empty() && full.size() > root.size() && PathPolicy::IsInsideRoot(root, full);
    };
    if (inside(FileUtil::GetFullPath(".")) || inside(FileUtil::GetFullPath(kUserFileModsFolder))) return true;
    return !storageRoot.empty() && inside(FileUtil::GetFullPath(storageRoot));
}

bool LoadUserFile(const std::string& path, const std::string& storageRoot, std::string& out) {
    out.clear();
    if (!IsUserFilePathAllowed(path, storageRoot)) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_SCRIPT,
            "LoadUserFile: [%s] is outside the data and storage folders and is not read", path.c_str());
        return false;
    }
    // The resolved form is what was checked, so it is what is opened: the system would resolve
    // a ".." after a linked folder from the link's target instead.
    FILE* file = FileUtil::OpenFile(FileUtil::GetFullPath(path), "rb");
    if (!file) return false;
    std::string data;
    char block[16384];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) data.append(block, got);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    out = DecodeUserFileData(data);
    return true;
}
