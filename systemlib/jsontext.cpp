#include "systemlib/jsontext.h"

#include <algorithm>
#include <cstdlib>

json_t* NewJsonString(std::string_view text) {
    const std::string valid = ToValidUtf8(text);
    json_t* value = json_stringn(valid.data(), valid.size());
    return value ? value : json_string("");
}

void AppendJsonString(std::string& out, std::string_view text) {
    // Printable ASCII without quote or backslash is its own JSON form; the library's escaping
    // would give the same bytes, only slower (zone names are written thousands at a time).
    const bool plain =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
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
