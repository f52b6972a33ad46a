#pragma once
// A zip archive of stored members made in memory, so that a fuzz target can hand a loader of
// archives the members its input describes (the archive's own reader has a target of its own).
// Input form of the members: a count byte (at most 8), then per member its name (a length byte
// and the bytes) and its content (a 16-bit little-endian length and the bytes).
#include <zlib.h>

#include <string>
#include <vector>

#include "fuzz_input.h"

struct FuzzZipMember {
    std::string name;
    std::vector<uint8_t> bytes;
};

inline std::vector<FuzzZipMember> TakeZipMembers(FuzzInput& in) {
    std::vector<FuzzZipMember> members(in.Take<uint8_t>() % 9);
    for (FuzzZipMember& m : members) {
        m.name = in.TakeText();
        m.bytes = in.TakeBytes(in.Take<uint16_t>());
    }
    return members;
}

inline void PutZipMembers(FuzzOutput& out, const std::vector<FuzzZipMember>& members) {
    out.Put(static_cast<uint8_t>(members.size()));
    for (const FuzzZipMember& m : members) {
        out.PutText(m.name);
        out.Put(static_cast<uint16_t>(m.bytes.size())).PutBytes(m.bytes.data(), m.bytes.size() & 0xFFFF);
    }
}

inline std::vector<uint8_t> StoredZip(const std::vector<FuzzZipMember>& members) {
    std::vector<uint8_t> zip, central;
    const auto put = [](std::vector<uint8_t>& to, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    for (const FuzzZipMember& m : members) {
        const uint32_t crc = static_cast<uint32_t>(crc32(0, m.bytes.data(), static_cast<uInt>(m.bytes.size())));
        const auto size = static_cast<uint32_t>(m.bytes.size());
        const auto nameLength = static_cast<uint32_t>(m.name.size());
        const auto offset = static_cast<uint32_t>(zip.size());
        put(zip, 0x04034b50, 4), put(zip, 20, 2), put(zip, 0, 2), put(zip, 0, 2), put(zip, 0, 4);
        put(zip, crc, 4), put(zip, size, 4), put(zip, size, 4), put(zip, nameLength, 2), put(zip, 0, 2);
        zip.insert(zip.end(), m.name.begin(), m.name.end());
        zip.insert(zip.end(), m.bytes.begin(), m.bytes.end());
        put(central, 0x02014b50, 4), put(central, 20, 2), put(central, 20, 2), put(central, 0, 2);
        put(central, 0, 2), put(central, 0, 4), put(central, crc, 4), put(central, size, 4), put(central, size, 4);
        put(central, nameLength, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2);
        put(central, 0, 4), put(central, offset, 4);
        central.insert(central.end(), m.name.begin(), m.name.end());
    }
    const auto centralOffset = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    put(zip, 0x06054b50, 4), put(zip, 0, 2), put(zip, 0, 2);
    put(zip, static_cast<uint32_t>(members.size()), 2), put(zip, static_cast<uint32_t>(members.size()), 2);
    put(zip, static_cast<uint32_t>(central.size()), 4), put(zip, centralOffset, 4), put(zip, 0, 2);
    return zip;
}
