#pragma once
// Text and number helpers shared by the whole engine: UTF-8 <-> UTF-16, stepping over UTF-8
// characters, Latin-1 case mapping, splitting and replacing, number texts, float comparisons,
// angle arithmetic and a debug dump of JSON documents. Texts are zero-terminated UTF-8.
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// --- UTF-16 (Windows wide text; char16_t here because wchar_t is 32-bit) ---

// Both convert including the terminator and return the count written (0 when the output does
// not fit or the input is null). Malformed input becomes U+FFFD.
int Utf8ToWide(const char* text, char16_t* out, int capacity);
int WideToUtf8(const char16_t* wide, char* out, int capacity);
std::string WideStringToUtf8(const std::u16string& wide);
std::u16string Utf8StringToWide(const std::string& text);

// --- UTF-8 characters ---

// The text with every byte that does not belong to a well-formed UTF-8 sequence replaced by
// U+FFFD; the text may hold zero bytes.
std::string ToValidUtf8(std::string_view text);

// -1 when capacity is below 5; otherwise clears 5 bytes, writes the encoding and returns its
// byte count + 1. Surrogates and values above U+10FFFF, which have no valid UTF-8 form, are
// written as U+FFFD.
int CodepointToUtf8(uint32_t codepoint, char* out, int capacity);
// Byte position where the character before position starts; 0 at or before the start.
int Utf8PrevChar(const char* text, int position);
// Byte position after the character at position; position itself at the terminator.
int Utf8NextChar(const char* text, int position);
// Character index range, both ends included; negative indices count from the end (-1 = last).
std::string Utf8Sub(const char* text, int first, int last);
// Case-mapped copies: ASCII letters and the Latin-1 letters à-þ / À-Þ.
std::string Utf8ToUpper(const char* text);
std::string Utf8ToLower(const char* text);

namespace Util {
// Number of characters, counted with the same steps as Utf8NextChar.
int utf8_scan_len(const char* text);
}  // namespace Util

// --- Strings and numbers ---

// Replaces every occurrence in place, searching on after each inserted text. An empty search
// text replaces nothing. Returns the number of replacements.
size_t ReplaceAll(std::string& text, const std::string& what, const std::string& with);
// Appends the pieces; a text without the delimiter yields none. Returns the list's size.
size_t SplitByChar(const std::string& text, char delimiter, std::vector<std::string>& out);
size_t SplitString(const std::string& text, const std::string& separator, std::vector<std::string>& out,
                   bool keepEmpty);
std::string ToLower(const std::string& text);
std::string IntToString(int value);
std::string UIntToString(uint32_t value);
std::string UInt64ToString(uint64_t value);
// The value of the decimal digits at the start of the text (0 when there are none).
uint64_t StringToUInt64(const char* text);
uint64_t StringToUInt64OrZero(const char* text);
// The whole text as an unsigned decimal number: false, with value untouched, for an empty text,
// any character other than a digit (signs and blanks included) or a number beyond 64 bits.
bool ParseUInt64Exact(std::string_view text, uint64_t& value);
// The decimal digits at the start of the text as a number (0 when it starts with none: no blank
// or sign is skipped); false, with value untouched, when they exceed 64 bits.
bool ParseUInt64Prefix(std::string_view text, uint64_t& value);

// Two upper-case hexadecimal digits per byte, in byte order; empty for length 0.
std::string FormatHexBytes(const void* bytes, size_t length);
// Sixteen upper-case hexadecimal digits with leading zeros.
std::string FormatHex64(uint64_t value);
// Reads up to the delimiter as std::getline does and drops one carriage return that ends a
// non-empty line (texts written on Windows). Returns whether the read succeeded.
bool GetLineStripCR(std::istream& in, std::string& line, char delimiter = '\n');

// Indented dump of a parsed JSON document; empty when the text does not parse.
std::string JsonToDebugText(const char* json);
