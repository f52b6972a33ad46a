// RakString reads of network messages. Input: the stream's bytes.
// Promises: texts are read one after another until one fails, which changes neither the text nor
// the read position; every text read is written back to the same bits.
#include <cstring>

#include "fuzz_input.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > RakNet::BitStream::BitsToBytes(UINT32_MAX / 2)) return 0;
    RakNet::BitStream stream = RakNet::BitStream::ReadOnlyView(data, static_cast<RakNet::BitSize_t>(size * 8));
    for (;;) {
        const RakNet::BitSize_t before = stream.GetReadOffset();
        RakNet::RakString text("unchanged");
        if (!text.Deserialize(stream)) {
            FUZZ_CHECK(stream.GetReadOffset() == before);
            FUZZ_CHECK(text == RakNet::RakString("unchanged"));
            break;
        }
        RakNet::BitStream again;
        FUZZ_CHECK(text.Serialize(again));
        RakNet::RakString back;
        FUZZ_CHECK(back.Deserialize(again) && back == text);
        FUZZ_CHECK(stream.GetReadOffset() - before == again.GetNumberOfBitsUsed());
    }
    return 0;
}
