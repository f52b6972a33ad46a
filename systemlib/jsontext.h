#pragma once
// Texts from outside (zone names, machine descriptions, script values) on their way into JSON
// documents: always escaped by the JSON library, and bytes that are not UTF-8 replaced, so
// the document parses whatever the text held.
#include <jansson.h>

#include <string>
#include <string_view>

#include "util/stringutil.h"  // ToValidUtf8

// A new JSON string value holding the text (made valid first); never null.
json_t* NewJsonString(std::string_view text);
// Appends the text as a quoted, escaped JSON string.
void AppendJsonString(std::string& out, std::string_view text);
