// The tile grid's saved text ("VRSN" in base64), as a world or a script hands it in. Input: the
// grid's width and height (a byte each, 1 to 256), then the text.
// Promises: a text that loads is encoded again to a text that loads the same cells.
#include <string>

#include "fuzz_input.h"
#include "maplib/tilegrid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const int width = input.Take<uint8_t>() + 1;
    const int height = input.Take<uint8_t>() + 1;
    const std::string text(reinterpret_cast<const char*>(input.Rest()), input.Left());
    TileGrid grid(width, height);
    if (!grid.SetFromString(text)) return 0;
    const std::string encoded = grid.GetStringEncode();
    TileGrid again(width, height);
    FUZZ_CHECK(again.SetFromString(encoded));
    FUZZ_CHECK(again.GetStringEncode() == encoded);
    return 0;
}
