#include "util/xmlutil.h"

#include <cstdlib>
#include <cstring>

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

}  // namespace

bool GetXmlAttributeShort(const rapidxml::xml_node<char>* node, const char* name, int16_t& out) {
    std::string value;
    if (!ValueOf(node, name, value)) return false;
    out = static_cast<int16_t>(std::atoi(value.c_str()));
    return true;
}

bool GetXmlAttributeInt(const rapidxml::xml_node<char>* node, const char* name, int32_t& out) {
    std::string value;
    if (!ValueOf(node, name, value)) return false;
    out = std::atoi(value.c_str());
    return true;
}

bool GetXmlAttributeUInt(const rapidxml::xml_node<char>* node, const char* name, uint32_t& out) {
    std::string value;
    if (!ValueOf(node, name, value)) return false;
    out = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    return true;
}

bool GetXmlAttributeFloat(const rapidxml::xml_node<char>* node, const char* name, float& out) {
    std::string value;
    if (!ValueOf(node, name, value)) return false;
    out = static_cast<float>(std::atof(value.c_str()));
    return true;
}

bool GetXmlAttributeString(const rapidxml::xml_node<char>* node, const char* name, std::string& out) {
    return ValueOf(node, name, out);
}
