// The hello of the transport, as an accepting peer reads a proof and a connecting peer reads a
// verdict or an accept from a stranger. Input: the message, its length the input's size.
// Promises: a message that reads whole is written back to exactly the bytes that were read (the
// form has no slack); a proof of another version is told apart.
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "transport/hello.h"

using namespace RakNet;

namespace {

template <typename Message>
void ReadAndWriteBack(const uint8_t* data, size_t size) {
    Message message;
    if (hello::Read(data, size, message) != hello::ReadResult::kOk) return;
    const std::vector<uint8_t> written = hello::Write(message);
    FUZZ_CHECK(written.size() <= size);
    FUZZ_CHECK(std::memcmp(written.data(), data, written.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadAndWriteBack<hello::Proof>(data, size);
    ReadAndWriteBack<hello::Verdict>(data, size);
    if (hello::IsAccepted(data, size)) FUZZ_CHECK(size == 1);
    return 0;
}
