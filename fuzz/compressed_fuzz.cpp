// Compressed strings and buffers (saves, network data, the scripts' persistent data). Input: the
// whole text, read both as a Base64 compressed string and as a binary block.
// Promises: a refused input leaves the output empty; an accepted one holds no zero byte (string)
// and comes back unchanged through the writer.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "util/compressedstring.h"

namespace {
// Round trips cost a deflate at level 9: only for outputs of modest size.
constexpr size_t kRoundTripLimit = 1 << 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string out = "stale";
    if (DecompressString(text, out)) {
        FUZZ_CHECK(out.find('\0') == std::string::npos);
        if (out.size() <= kRoundTripLimit) {
            std::string back;
            FUZZ_CHECK(DecompressString(CompressString(out), back) && back == out);
        }
    } else {
        FUZZ_CHECK(out.empty());
    }

    std::vector<uint8_t> bytes{1, 2, 3};
    if (DecompressBuffer(data, size, bytes)) {
        if (bytes.size() <= kRoundTripLimit) {
            const std::vector<uint8_t> block = CompressBuffer(bytes.data(), bytes.size());
            std::vector<uint8_t> back;
            FUZZ_CHECK(DecompressBuffer(block.data(), block.size(), back) && back == bytes);
        }
    } else {
        FUZZ_CHECK(bytes.empty());
    }

    // Base64 of what was decoded decodes to the same bytes.
    const std::vector<uint8_t> decoded = Base64Decode(text);
    FUZZ_CHECK(Base64Decode(Base64Encode(decoded.data(), decoded.size())) == decoded);
    return 0;
}
