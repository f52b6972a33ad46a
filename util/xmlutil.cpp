#include "util/xmlutil.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "systemlib/logger.h"

namespace rapidxml {

void parse_error_handler(const char* what, void* where) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%s", what);
    throw XmlParseAbort{};
}

}  // namespace rapidxml

namespace {

const rapidxml::xml_attribute<char>* FindAttribute(const rapidxml::xml_node<char>* node, const char* name) {
    if (!node) return nullptr;
    if (!name) return node->first_attribute();
    const size_t length = std::strlen(name);
    for (auto* a = node->first_attribute(); a; a = a->next_attribute()) {
        if (a->name_size() == length && std::memcmp(a->name(), name, length) == 0) return a;
    }
    return nullptr;
}

// The value as its own zero-terminated text: documents parsed without string terminators
// must not be read past the value.
bool ValueOf(const rapidxml::xml_node<char>* node, const char* name, std::string& value) {
    const rapidxml::xml_attribute<char>* a = FindAttribute(node, name);
    if (!a) return false;
    value.assign(a->value(), a->value_size());
    return true;
}

// Whole-number readers share one path: the C library's reading of the value's leading number,
// then the output type's range.
template <typename Out>
bool ReadWholeNumber(const rapidxml::xml_node<char>* node, const char* name, Out& out) {
    std::string value;
    if (!ValueOf(node, name, value)) return false;
    const char* text = value.c_str();
    char* end = nullptr;
    errno = 0;
    if constexpr (std::numeric_limits<Out>::is_signed) {
        const long number = std::strtol(text, &end, 10);
        if (end == text || errno == ERANGE || number < std::numeric_limits<Out>::min() ||
            number > std::numeric_limits<Out>::max())
            return false;
        out = static_cast<Out>(number);
    } else {
        // strtoul reads "-1" as the largest number: a sign makes no unsigned value.
        const char* first = text + std::strspn(text, " \t\n\v\f\r");
        if (*first == '-') return false;
        const unsigned long number = std::strtoul(text, &end, 0);
        if (end == text || errno == ERANGE || number > std::numeric_limits<Out>::max()) return false;
        out = static_cast<Out>(number);
    }
    return true;
}

}  // namespace

bool IsXmlDepthWithin(const char* text, int maxDepth) {
    if (!text) return true;
    int depth = 0;
    const char* p = text;
    // Skips to just past the terminator; false when the text ends first (the parser fails there).
    auto skipPast = [&p](const char* terminator) {
        const char* at = std::strstr(p, terminator);
        if (!at) return false;
        p = at + std::strlen(terminator);
        return true;
    };
    while ((p = std::strchr(p, '<')) != nullptr) {
        ++p;
        if (std::strncmp(p, "!--", 3) == 0) {
            if (!skipPast("-->")) break;
        } else if (std::strncmp(p, "![CDATA[", 8) == 0) {
            if (!skipPast("]]>")) break;
        } else if (*p == '?') {
            if (!skipPast("?>")) break;
        } else if (*p == '!') {
            if (!skipPast(">")) break;
        } else if (*p == '/') {
            if (depth > 0) --depth;
            if (!skipPast(">")) break;
        } else {
            // An element's start tag; attribute values may hold '>' and "/>".
            char quote = 0;
            char previous = 0;
            for (; *p && (quote || *p != '>'); ++p) {
                if (quote) {
                    if (*p == quote) quote = 0;
                } else if (*p == '"' || *p == '\'') {
                    quote = *p;
                }
                previous = *p;
            }
            if (!*p) break;
            ++p;
            if (previous == '/') continue;  // an empty element opens no level
            if (++depth > maxDepth) {
                LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "XML document nested deeper than %d elements; not parsed",
                    maxDepth);
                return false;
            }
        }
    }
    return true;
}

bool GetXmlAttributeShort(const rapidxml::xml_node<char>* node, const char* name, int16_t& out) {
    return ReadWholeNumber(node, name, out);
}

bool GetXmlAttributeInt(const rapidxml::xml_node<char>* node, const char* name, int32_t& out) {
    return ReadWholeNumber(node, name, out);
}

bool GetXmlAttributeUInt(const rapidxml::xml_node<char>* node, const char* name, uint32_t& out) {
    return ReadWholeNumber(node, name, out);
}

bool GetXmlAttributeFloat(const rapidxml::xml_node<char>* node, const char* name, float& out) {
    std::string value;
    if (!ValueOf(node, name, value)) return false;
    const char* text = value.c_str();
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    // Tiny values that underflow to zero are still numbers; huge and non-finite ones are not.
    if (end == text || !std::isfinite(number) || std::fabs(number) > FLT_MAX) return false;
    out = static_cast<float>(number);
    return true;
}

bool GetXmlAttributeString(const rapidxml::xml_node<char>* node, const char* name, std::string& out) {
    return ValueOf(node, name, out);
}
