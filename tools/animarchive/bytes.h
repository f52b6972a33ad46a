#pragma once
// The little-endian byte writer behind the test-data formats.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace animarchive {

class Bytes {
public:
    void Raw(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        mBytes.insert(mBytes.end(), p, p + size);
    }
    void U8(uint8_t v) { mBytes.push_back(v); }
    void U16(uint16_t v) { Raw(&v, 2); }  // the machine is little-endian, like the formats
    void U32(uint32_t v) { Raw(&v, 4); }
    void F32(float v) { Raw(&v, 4); }
    void Text(const std::string& text) {
        U32(static_cast<uint32_t>(text.size()));
        Raw(text.data(), text.size());
    }
    std::vector<uint8_t> Take() { return std::move(mBytes); }

private:
    std::vector<uint8_t> mBytes;
};

}  // namespace animarchive
