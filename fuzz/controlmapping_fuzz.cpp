// The control mapping's saved form, as the client reads it back from the player's storage.
// Input: the saved bytes.
// Promises: a form that loads is saved again to bytes that load and save to the same bytes.
#include <vector>

#include "fuzz_input.h"
#include "inputlib/controlmapping.h"
#include "util/binarystream.h"

namespace {

std::vector<uint8_t> Saved(const ControlMapping& mapping) {
    ByteSink sink(64 * 1024);
    BinaryWriter writer(&sink);
    mapping.Save(writer);
    return std::vector<uint8_t>(sink.GetData(), sink.GetData() + writer.GetPosition());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BinaryReader reader(static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)), data);
    ControlMapping mapping;
    if (!mapping.Load(reader)) return 0;
    const std::vector<uint8_t> saved = Saved(mapping);
    ControlMapping again;
    BinaryReader rereader(static_cast<int32_t>(saved.size()), saved.data());
    FUZZ_CHECK(again.Load(rereader));
    FUZZ_CHECK(Saved(again) == saved);
    return 0;
}
