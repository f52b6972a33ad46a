#pragma once
// Zip archives made at test time, and the damage tests do to them.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/byteorder.h"
#include "util/ziputil.h"

namespace testzip {

struct Member {
    std::string name;
    std::string content;
    bool compress = true;
};

// Writes the members, in order (a name may repeat), as an archive at path.
inline void WriteArchive(const std::string& path, const std::vector<Member>& members) {
    ZipWriter writer;
    ASSERT_TRUE(writer.Open(path)) << path;
    for (const Member& m : members)
        ASSERT_TRUE(writer.AddBuffer(m.content.data(), m.name, static_cast<uint32_t>(m.content.size()), m.compress));
    ASSERT_TRUE(writer.Close());
}

// The entry names of an archive, in archive order; empty when it cannot be opened.
inline std::vector<std::string> ArchiveNames(const std::string& path) {
    std::vector<std::string> names;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) names.emplace_back(zip_get_name(archive, i, 0));
    zip_close(archive);
    return names;
}

// The bytes of such an archive.
inline std::string ArchiveBytes(const std::vector<Member>& members) {
    testsupport::TempDir dir;
    WriteArchive(dir.Sub("a.zip"), members);
    return testsupport::ReadFile(dir.Sub("a.zip"));
}

inline void Put32(std::string& bytes, size_t at, uint32_t value) {
    StoreLittle32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}

inline uint16_t Get16(const std::string& bytes, size_t at) {
    return LoadLittle16(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// Makes the archive declare another uncompressed size for the member, in its local and central headers.
inline void PatchDeclaredSize(std::string& bytes, const std::string& name, uint32_t size) {
    int patched = 0;
    for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
        if (bytes.compare(at, 4, "PK\x03\x04", 4) == 0 && bytes.compare(at + 30, name.size(), name) == 0 &&
            Get16(bytes, at + 26) == name.size()) {
            Put32(bytes, at + 22, size);
            ++patched;
        } else if (bytes.compare(at, 4, "PK\x01\x02", 4) == 0 && bytes.compare(at + 46, name.size(), name) == 0 &&
                   Get16(bytes, at + 28) == name.size()) {
            Put32(bytes, at + 24, size);
            ++patched;
        }
    }
    ASSERT_EQ(patched, 2) << name;
}

// The offset of the member's data (after its local header).
inline size_t DataOffset(const std::string& bytes, const std::string& name) {
    for (size_t at = 0; at + 30 <= bytes.size(); ++at) {
        if (bytes.compare(at, 4, "PK\x03\x04", 4) == 0 && bytes.compare(at + 30, name.size(), name) == 0)
            return at + 30 + Get16(bytes, at + 26) + Get16(bytes, at + 28);
    }
    return std::string::npos;
}

// Copies cut short every cutStep bytes, and copies with one byte changed every flipStep bytes.
inline std::vector<std::string> DamagedCopies(const std::string& good, size_t cutStep, size_t flipStep) {
    std::vector<std::string> copies;
    for (size_t cut = 0; cut < good.size(); cut += cutStep) copies.push_back(good.substr(0, cut));
    for (size_t at = 0; at < good.size(); at += flipStep) {
        std::string flipped = good;
        flipped[at] = static_cast<char>(flipped[at] ^ (0x5A + at % 3));
        copies.push_back(flipped);
    }
    return copies;
}

}  // namespace testzip
