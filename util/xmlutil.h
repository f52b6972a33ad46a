#pragma once
// XML descriptions (atlases, fonts, layer atlases) are parsed with rapidxml built without
// exceptions; include rapidxml only through this header so that every unit sees the same build.
// Parse with ParseXml: a malformed document logs the parser's message and fails the load.
#include <cstdint>
#include <string>

#if defined(RAPIDXML_HPP_INCLUDED) && !defined(RAPIDXML_NO_EXCEPTIONS)
#error "include rapidxml through util/xmlutil.h"
#endif
#ifndef RAPIDXML_NO_EXCEPTIONS
#define RAPIDXML_NO_EXCEPTIONS
#endif
#include <rapidxml/rapidxml.hpp>

// The parser requires that its error handler never returns; ours logs the message and unwinds
// to ParseXml with this.
struct XmlParseAbort {};

// Parses text in place (it must stay alive and zero-terminated). False, with the document
// emptied, when the text is malformed.
template <int Flags = 0>
bool ParseXml(rapidxml::xml_document<char>& doc, char* text) {
    if (!text) return false;
    try {
        doc.template parse<Flags>(text);
        return true;
    } catch (const XmlParseAbort&) {
        doc.clear();
        return false;
    }
}

// Each reader returns true and writes the output when the attribute is there; otherwise the
// output is untouched. A null name reads the element's first attribute.
bool GetXmlAttributeShort(const rapidxml::xml_node<char>* node, const char* name, int16_t& out);
bool GetXmlAttributeInt(const rapidxml::xml_node<char>* node, const char* name, int32_t& out);
bool GetXmlAttributeUInt(const rapidxml::xml_node<char>* node, const char* name, uint32_t& out);
bool GetXmlAttributeFloat(const rapidxml::xml_node<char>* node, const char* name, float& out);
bool GetXmlAttributeString(const rapidxml::xml_node<char>* node, const char* name, std::string& out);
