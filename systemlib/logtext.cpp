/*
 * Copies a text byte by byte into a new string, writing control characters as visible escapes; the
 * two public functions differ in whether a backslash is doubled.
 */
#include "systemlib/logtext.h"

namespace {

std::string Escape(std::string_view text, bool backslash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes are negative and would pass the test for values below
        // 0x20.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += backslash ? "\\\\" : "\\";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\x";
                    // High half first: byte 0x1B ends as \x1B.
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

}  // namespace

std::string LogText(std::string_view text) { return Escape(text, true); }

std::string LogLineText(std::string_view line) { return Escape(line, false); }
