/*
 * Converts between UTF-8 and UTF-16, steps through and cuts UTF-8 text by character, maps case,
 * splits and replaces, and turns numbers, bytes and JSON into readable text. The conversions share
 * one strict decoder and one encoder, with U+FFFD standing in for what is malformed. Stepping,
 * counting and cutting rest on Utf8NextChar instead, which looks at the shape of a byte run and
 * not at its value. No function keeps state between calls, and the splitters append to the
 * caller's vector without clearing it.
 */
#include "util/stringutil.h"

#include <jansson.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

constexpr uint32_t kReplacementChar = 0xFFFD;

// Counts the set bits from the top down to the first clear one. For a lead byte this is the length
// of its sequence: 0xE2 is 11100010 and gives 3.
int LeadingOnes(unsigned char b) {
    int n = 0;
    while (n < 8 && (b & (0x80u >> n))) ++n;
    return n;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one strict UTF-8 character (no overlongs, no surrogates, nothing above U+10FFFF) from
// at most left bytes: its byte count, or 0 (codepoint U+FFFD) when the bytes there are not one.
size_t DecodeUtf8(const unsigned char* s, size_t left, uint32_t& codepoint) {
    codepoint = kReplacementChar;
    if (left == 0) return 0;
    const unsigned char b = s[0];
    if (b < 0x80) {
        codepoint = b;
        return 1;
    }
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop, so a sequence cut short is refused without reading beyond the bytes
    // given.
    if (n > left) return 0;
    for (size_t i = 1; i < n; ++i) {
        if (!IsContinuation(s[i])) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, which is below the 0x80 a two-byte
    // form must reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    codepoint = cp;
    return n;
}

// Writes the valid UTF-8 form of a scalar value (no bounds check; up to 4 bytes).
int EncodeUtf8(uint32_t cp, unsigned char* out) {
    // Replacing instead of failing means the caller gets at least one byte for any input.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// Byte offsets of every character start, plus the offset of the terminator at the end.
std::vector<int> CharacterOffsets(const char* text) {
    std::vector<int> offsets;
    int pos = 0;
    while (text[pos]) {
        offsets.push_back(pos);
        pos = Utf8NextChar(text, pos);
    }
    offsets.push_back(pos);
    return offsets;
}

}  // namespace

// Returns the number of units written, the terminator included, so 0 can only mean failure: a null
// pointer, no capacity or too little room. After running out of room, out may hold an unterminated
// part of the text.
int Utf8ToWide(const char* text, char16_t* out, int capacity) {
    if (!text || !out || capacity <= 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    int written = 0;
    for (;;) {
        if (*p == 0) {
            if (written >= capacity) return 0;
            out[written++] = 0;
            return written;
        }
        // Malformed input yields U+FFFD and consumes one byte, so decoding always advances.
        uint32_t cp;
        // The length is measured up to the terminator and to 4 at most, which keeps the decoder
        // from reading past the end of the text.
        const size_t length = DecodeUtf8(p, strnlen(reinterpret_cast<const char*>(p), 4), cp);
        p += length ? length : 1;
        const int units = cp >= 0x10000 ? 2 : 1;
        if (written + units > capacity) return 0;
        if (units == 2) {
            // Characters above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
            // whose upper bits give D83D and lower ten bits DE00.
            out[written++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out[written++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[written++] = static_cast<char16_t>(cp);
        }
    }
}

// The reverse of Utf8ToWide with the same return rule: bytes written with the terminator, or 0 on
// failure.
int WideToUtf8(const char16_t* wide, char* out, int capacity) {
    if (!wide || !out || capacity <= 0) return 0;
    int written = 0;
    for (size_t i = 0;; ++i) {
        uint32_t cp = wide[i];
        if (cp == 0) {
            if (written >= capacity) return 0;
            out[written++] = 0;
            return written;
        }
        // Looking one unit ahead stays in bounds, because the current unit is not the terminator.
        if (cp >= 0xD800 && cp <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
            ++i;
        }
        unsigned char buffer[4];
        const int n = EncodeUtf8(cp, buffer);  // a lone surrogate becomes U+FFFD
        if (written + n > capacity) return 0;
        std::memcpy(out + written, buffer, static_cast<size_t>(n));
        written += n;
    }
}

std::string WideStringToUtf8(const std::u16string& wide) {
    // Four bytes per unit is more than enough: a single unit takes at most three, and a surrogate
    // pair takes four for two units.
    std::vector<char> buffer(wide.size() * 4 + 1);
    if (WideToUtf8(wide.c_str(), buffer.data(), static_cast<int>(buffer.size())) == 0) return std::string();
    // Built from a zero-terminated buffer, so a zero inside the input ends the result there.
    return std::string(buffer.data());
}

std::u16string Utf8StringToWide(const std::string& text) {
    // No UTF-8 sequence yields more units than it has bytes, so the byte count plus a terminator
    // suffices.
    std::vector<char16_t> buffer(text.size() + 1);
    if (Utf8ToWide(text.c_str(), buffer.data(), static_cast<int>(buffer.size())) == 0) return std::u16string();
    return std::u16string(buffer.data());
}

// Copies valid characters unchanged and puts U+FFFD in place of each byte that starts no valid
// character. Unlike the buffer conversions it works by length, so zero bytes in the text are kept.
std::string ToValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        uint32_t codepoint;
        const size_t length = DecodeUtf8(bytes + i, text.size() - i, codepoint);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.data() + i, length);
            i += length;
        }
    }
    return out;
}

// Returns the byte count with the terminator, so "A" gives 2, or -1 when out has fewer than 5
// bytes. That much is demanded for any codepoint, as the longest form takes 4 bytes and a
// terminator.
int CodepointToUtf8(uint32_t codepoint, char* out, int capacity) {
    if (capacity < 5) return -1;
    std::memset(out, 0, 5);
    return EncodeUtf8(codepoint, reinterpret_cast<unsigned char*>(out)) + 1;
}

// Finds the start of the character that ends just before position. It walks back over continuation
// bytes and accepts the byte it stops at only if that byte announces exactly this length;
// otherwise it goes back a single byte. From position 2 in C3 A9 it passes one continuation byte,
// finds a lead byte of length 2 and returns 0.
int Utf8PrevChar(const char* text, int position) {
    if (position <= 0) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    if (s[position - 1] < 0x80) return position - 1;
    int i = position - 1;
    int stepped = 0;
    while (i >= 0 && IsContinuation(s[i])) {
        --i;
        ++stepped;
    }
    if (i >= 0 && LeadingOnes(s[i]) == stepped + 1) return i;
    return position - 1;
}

// Gives the offset of the next character and stays put at the terminator, so loops must test for
// the end themselves. A stray or incomplete sequence counts as one byte. Only the shape is
// checked: ED A0 80 is passed as one character, although DecodeUtf8 refuses it as a surrogate.
int Utf8NextChar(const char* text, int position) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char b = s[position];
    if (b == 0) return position;
    if (b < 0x80 || IsContinuation(b) || b >= 0xFE) return position + 1;
    const int n = LeadingOnes(b);
    for (int i = 1; i < n; ++i) {
        if (!IsContinuation(s[position + i]))  // the terminator is not a continuation byte
            return position + 1;
    }
    return position + n;
}

// Counts characters, not bytes, in the same steps Utf8Sub uses, so its result fits that function's
// indices.
int Util::utf8_scan_len(const char* text) {
    if (!text) return 0;
    int count = 0;
    for (int pos = 0; text[pos]; pos = Utf8NextChar(text, pos)) ++count;
    return count;
}

// Cuts out the characters from first to last, both zero-based and inclusive; negative values count
// from the end, with -1 as the last character. For "hello", 1 and -2 give start 1 and end 4, hence
// "ell".
std::string Utf8Sub(const char* text, int first, int last) {
    if (!text) return std::string();
    // When both indices have the same sign, a reversed range shows without knowing the length,
    // which saves the scan.
    if (first < 0 && last < 0 && last < first) return std::string();
    if (first >= 0 && last >= 0 && last < first) return std::string();
    const std::vector<int> offsets = CharacterOffsets(text);
    // 64-bit arithmetic: -INT_MIN and INT_MAX + 1 are ordinary numbers here.
    const int64_t length = static_cast<int64_t>(offsets.size()) - 1;
    int64_t start;
    if (first >= 0) {
        if (first > length) return std::string();  // the text ends before the start
        start = first;
    } else {
        // A start before the text is moved to its beginning: -10 on five characters starts at 0.
        start = std::max<int64_t>(length + first, 0);
        if (last >= 0 && last < start) return std::string();
    }
    int64_t end;  // one past the last character kept
    if (last >= 0) {
        end = std::min<int64_t>(int64_t{last} + 1, length);
    } else {
        // The number of characters left off at the end: -1 drops none, -2 drops one.
        const int64_t drop = -int64_t{last} - 1;
        end = std::max(length - drop, start);
    }
    if (end <= start) return std::string();
    // The offset list has one more entry than there are characters, so an end equal to the length
    // is a valid index.
    return std::string(text + offsets[static_cast<size_t>(start)], text + offsets[static_cast<size_t>(end)]);
}

namespace {

// Maps ASCII letters and the accented letters encoded with lead byte C3, so é (C3 A9) becomes É
// (C3 89). The byte length does not change, and other characters are copied as they are; ß and ÿ
// lie outside the mapped ranges. A null text gives an empty string.
std::string MapLatin1Case(const char* text, bool upper) {
    std::string out;
    if (!text) return out;
    out.reserve(std::strlen(text));
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; s[i]; ++i) {
        unsigned char c = s[i];
        if (upper && c >= 'a' && c <= 'z') {
            c = static_cast<unsigned char>(c - 32);
        } else if (!upper && c >= 'A' && c <= 'Z') {
            c = static_cast<unsigned char>(c + 32);
        } else if (c == 0xC3 && s[i + 1]) {
            unsigned char second = s[i + 1];
            // à..þ <-> À..Þ; ÷ and × have no case.
            if (upper && second >= 0xA0 && second <= 0xBE && second != 0xB7)
                second = static_cast<unsigned char>(second - 0x20);
            else if (!upper && second >= 0x80 && second <= 0x9E && second != 0x97)
                second = static_cast<unsigned char>(second + 0x20);
            // Both bytes are written here and the second is skipped, so it is not looked at again
            // as a character of its own.
            out.push_back(static_cast<char>(c));
            out.push_back(static_cast<char>(second));
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace

std::string Utf8ToUpper(const char* text) { return MapLatin1Case(text, true); }

std::string Utf8ToLower(const char* text) { return MapLatin1Case(text, false); }

size_t ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    // An empty pattern matches at every position, so the loop below would not end.
    if (what.empty()) return 0;
    size_t pos = 0;
    size_t count = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        // Continues behind the inserted text, so replacing "a" with "aa" does not find its own
        // output.
        pos += with.size();
        ++count;
    }
    return count;
}

// Appends the pieces between delimiters and returns the total size of out, earlier entries
// included. A text without the delimiter adds nothing, unlike in SplitString, which adds the whole
// text.
size_t SplitByChar(const std::string& text, char delimiter, std::vector<std::string>& out) {
    std::istringstream stream(text);
    std::string piece;
    std::getline(stream, piece, delimiter);
    if (stream.eof()) return out.size();  // no delimiter at all
    out.push_back(piece);
    while (std::getline(stream, piece, delimiter)) out.push_back(piece);
    // getline reports no empty piece after a final delimiter, so it is added here: "a," gives "a"
    // and "".
    if (!text.empty() && text.back() == delimiter) out.emplace_back();
    return out.size();
}

// Splits at a separator of any length, appends the pieces and returns the total size of out. With
// keepEmpty, "a,,b" gives "a", "" and "b"; without it the empty piece is left out. An empty
// separator leaves the text in one piece.
size_t SplitString(const std::string& text, const std::string& separator, std::vector<std::string>& out,
                   bool keepEmpty) {
    // A vector that has no storage yet gets it in one allocation. Counting the separator's first
    // character gives an upper bound on the matches.
    if (out.capacity() == 0 && !separator.empty()) {
        size_t count = 0;
        for (char c : text) count += c == separator[0];
        out.reserve(count + 1);
    }
    size_t begin = 0;
    if (!separator.empty()) {
        size_t found;
        while ((found = text.find(separator, begin)) != std::string::npos) {
            if (found > begin || keepEmpty) out.emplace_back(text, begin, found - begin);
            begin = found + separator.size();
        }
    }
    // The rest after the last separator. When the text ends in a separator, begin equals its size
    // and the piece is empty.
    if (begin < text.size() || keepEmpty) out.emplace_back(text, begin);
    return out.size();
}

// Changes ASCII letters only, so the bytes of multibyte characters pass through unchanged.
std::string ToLower(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

std::string IntToString(int value) { return std::to_string(value); }

std::string UIntToString(uint32_t value) { return std::to_string(value); }

std::string UInt64ToString(uint64_t value) { return std::to_string(value); }

// Reads digits up to the first other character, so "12ab" gives 12 and a leading sign or space
// gives 0. The text must not be null; StringToUInt64OrZero accepts that.
uint64_t StringToUInt64(const char* text) {
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        // Tested before multiplying, since the product itself could wrap. After
        // 1844674407370955161 a digit 5 still fits and gives the maximum, while a 6 does not.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;  // saturates like the C library's conversion
        value = value * 10 + digit;
    }
    return value;
}

uint64_t StringToUInt64OrZero(const char* text) { return text ? StringToUInt64(text) : 0; }

namespace {
// The leading digits into value; false on overflow. consumed: how many characters were digits.
bool ParseLeadingDigits(std::string_view text, uint64_t& value, size_t& consumed) {
    uint64_t parsed = 0;
    consumed = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Leaves value untouched, so a caller sees a result only on success.
        if (parsed > (UINT64_MAX - digit) / 10) return false;
        parsed = parsed * 10 + digit;
        ++consumed;
    }
    value = parsed;
    return true;
}
}  // namespace

// Accepts a text made up entirely of digits; an empty text, any other character or an overflow
// fails and leaves value as it was.
bool ParseUInt64Exact(std::string_view text, uint64_t& value) {
    uint64_t parsed = 0;
    size_t consumed = 0;
    if (text.empty() || !ParseLeadingDigits(text, parsed, consumed) || consumed != text.size()) return false;
    value = parsed;
    return true;
}

// Ignores whatever follows the digits and fails only on overflow, so an empty text or "abc"
// succeeds with 0.
bool ParseUInt64Prefix(std::string_view text, uint64_t& value) {
    uint64_t parsed = 0;
    size_t consumed = 0;
    if (!ParseLeadingDigits(text, parsed, consumed)) return false;
    value = parsed;
    return true;
}

// Writes two upper-case digits per byte in memory order: 0A FF becomes "0AFF".
std::string FormatHexBytes(const void* bytes, size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string text(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[p[i] >> 4];
        text[2 * i + 1] = kDigits[p[i] & 0xF];
    }
    return text;
}

std::string FormatHex64(uint64_t value) {
    // Sixteen digits and the terminator; smaller values are padded with zeros.
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIX64, value);
    return text;
}

// Reads lines with either "\n" or "\r\n" endings alike by removing one trailing carriage return. A
// blank line still returns true, so only the stream's end or failure stops a reading loop.
bool GetLineStripCR(std::istream& in, std::string& line, char delimiter) {
    if (!std::getline(in, line, delimiter)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

namespace {

// Appends a value as indented text and recurses into its members. Scalars end their own line, so
// callers add no newline after them.
void DumpJson(const json_t* value, int indent, std::string& out) {
    char number[64];
    switch (json_typeof(value)) {
        case JSON_OBJECT: {
            // The object starts on a new line, which puts its members below the key that holds it.
            out += '\n';
            const char* key;
            json_t* member;
            json_object_foreach(const_cast<json_t*>(value), key, member) {
                out.append(static_cast<size_t>(indent + 2), ' ');
                std::string padded(key);
                // Short keys are padded to 25 characters to line the values up; longer ones are
                // kept whole and push their value to the right.
                if (padded.size() < 25) padded.append(25 - padded.size(), ' ');
                out += padded;
                out += ' ';
                DumpJson(member, indent + 2, out);
            }
            break;
        }
        case JSON_ARRAY: {
            size_t index;
            json_t* element;
            // Elements follow each other without brackets or indices, and a scalar first element
            // lands on the line of the array's key.
            json_array_foreach(value, index, element) DumpJson(element, indent + 2, out);
            break;
        }
        case JSON_STRING:
            out.append(json_string_value(value), json_string_length(value));
            out += '\n';
            break;
        case JSON_INTEGER:
            std::snprintf(number, sizeof number, "%" JSON_INTEGER_FORMAT "\n", json_integer_value(value));
            out += number;
            break;
        case JSON_REAL:
            std::snprintf(number, sizeof number, "%g\n", json_real_value(value));
            out += number;
            break;
        case JSON_TRUE:
            out += "True\n";
            break;
        case JSON_FALSE:
            out += "False\n";
            break;
        case JSON_NULL:
            out += "Null\n";
            break;
    }
}

}  // namespace

std::string JsonToDebugText(const char* json) {
    std::string out;
    if (!json) return out;
    json_error_t error;
    // JSON_DECODE_ANY also admits a bare scalar as the root, so "5" gives "5" and a newline. Text
    // that does not parse yields an empty string.
    json_t* root = json_loads(json, JSON_DECODE_ANY, &error);
    if (!root) return out;
    DumpJson(root, 0, out);
    // The members DumpJson visits are borrowed from the root, so it is let go only after the dump.
    json_decref(root);
    return out;
}
