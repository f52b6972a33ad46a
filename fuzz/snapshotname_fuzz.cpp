// Snapshot file names as the session queries read folders a save or a mod may have filled.
// Input: the name.
// Promises: a name taken as a snapshot is exactly the name its number is written as.
#include <string>

#include "fuzz_input.h"
#include "networklib/saves/sessionsnapshots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::optional<uint32_t> number = ParseSnapshotName(name);
    if (!number) return 0;
    std::string written;
    FormatSnapshotName(written, *number);
    FUZZ_CHECK(written == "/" + name);
    FUZZ_CHECK(*number != 0);
    return 0;
}
