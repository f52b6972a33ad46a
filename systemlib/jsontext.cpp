#include "systemlib/jsontext.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Length of the well-formed sequence that starts the text, 0 when it is not one.
size_t Utf8SequenceLength(const unsigned char* s, size_t left) {
    const unsigned char lead = s[0];
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t code;
    uint32_t lowest;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1Fu, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0Fu, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07u, lowest = 0x10000;
    } else {
        return 0;
    }
    if (length > left) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (s[i] & 0x3Fu);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string ToValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        size_t length = Utf8SequenceLength(bytes + i, text.size() - i);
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

json_t* NewJsonString(std::string_view text) {
    const std::string valid = ToValidUtf8(text);
    json_t* value = json_stringn(valid.data(), valid.size());
    return value ? value : json_string("");
}

void AppendJsonString(std::string& out, std::string_view text) {
    // Printable ASCII without quote or backslash is its own JSON form; the library's escaping
    // would give the same bytes, only slower (zone names are written thousands at a time).
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    json_t* value = NewJsonString(text);
    char* dumped = value ? json_dumps(value, JSON_ENCODE_ANY | JSON_COMPACT) : nullptr;
    out += dumped ? dumped : "\"\"";
    std::free(dumped);
    json_decref(value);
}
