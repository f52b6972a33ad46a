// The UTF-8 and text helpers behind the scripts' utf8 globals, chat and names from other players.
// Input: the two 32-bit character indices of a substring, then the text.
// Promises: stepping by character never leaves the text and agrees with the character count;
// repaired text is valid and stays so; conversions fit their outputs; nothing reads past the end.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "util/stringutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const int32_t first = in.Take<int32_t>();
    const int32_t last = in.Take<int32_t>();
    const std::string raw(reinterpret_cast<const char*>(in.Rest()), in.Left());
    const std::string text = raw.c_str();  // the helpers take terminated texts
    const char* t = text.c_str();
    const int length = static_cast<int>(text.size());

    // Stepping forward and back.
    int characters = 0;
    for (int at = 0; at < length; ++characters) {
        const int next = Utf8NextChar(t, at);
        FUZZ_CHECK(next > at && next <= length);
        FUZZ_CHECK(Utf8PrevChar(t, next) <= at || Utf8PrevChar(t, next) == next - 1);
        at = next;
    }
    FUZZ_CHECK(Utf8NextChar(t, length) == length);
    FUZZ_CHECK(Util::utf8_scan_len(t) == characters);
    for (int at = length; at > 0;) {
        const int previous = Utf8PrevChar(t, at);
        FUZZ_CHECK(previous >= 0 && previous < at);
        at = previous;
    }

    const std::string sub = Utf8Sub(t, first, last);
    FUZZ_CHECK(sub.size() <= text.size() && text.find(sub) != std::string::npos);
    FUZZ_CHECK(Utf8ToUpper(t).size() == text.size() && Utf8ToLower(t).size() == text.size());

    const std::string valid = ToValidUtf8(raw);
    FUZZ_CHECK(ToValidUtf8(valid) == valid);
    const std::u16string wide = Utf8StringToWide(text);
    FUZZ_CHECK(wide.size() <= text.size());
    FUZZ_CHECK(Utf8StringToWide(WideStringToUtf8(wide)) == wide || wide.find(u'\0') != std::u16string::npos);

    std::vector<char16_t> wideOut(text.size() + 1);
    const int written = Utf8ToWide(t, wideOut.data(), static_cast<int>(wideOut.size()));
    FUZZ_CHECK(written >= 0 && written <= static_cast<int>(wideOut.size()));
    std::vector<char16_t> units(in.Left() / 2 + 1, 0);
    std::memcpy(units.data(), in.Rest(), in.Left() / 2 * 2);
    std::vector<char> narrow(units.size() * 4 + 1);
    const int narrowWritten = WideToUtf8(units.data(), narrow.data(), static_cast<int>(narrow.size()));
    FUZZ_CHECK(narrowWritten >= 0 && narrowWritten <= static_cast<int>(narrow.size()));
    char encoded[8];
    FUZZ_CHECK(CodepointToUtf8(static_cast<uint32_t>(first), encoded, sizeof encoded) >= 2);

    std::vector<std::string> pieces;
    SplitString(text, text.substr(0, static_cast<size_t>(last & 3)), pieces, (first & 1) != 0);
    SplitByChar(text, static_cast<char>(first), pieces);
    std::string replaced = text;
    ReplaceAll(replaced, text.substr(0, static_cast<size_t>(first & 3)), text.substr(0, static_cast<size_t>(last & 7)));
    StringToUInt64(t);
    JsonToDebugText(t);
    return 0;
}
