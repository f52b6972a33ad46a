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

// The parser descends one call per element level; documents nested deeper than this (far beyond
// any atlas or font description) are refused before parsing, so that none can exhaust the stack.
constexpr int kMaxXmlDepth = 256;

// True when no element of the text lies deeper than maxDepth. Counts the levels the parser would
// descend; where text and parser disagree the parser fails the document anyway. Logs the refusal.
bool IsXmlDepthWithin(const char* text, int maxDepth = kMaxXmlDepth);

// Parses text in place (it must stay alive and zero-terminated). False, with the document
// emptied, when the text is malformed or nested too deep.
template <int Flags = 0>
bool ParseXml(rapidxml::xml_document<char>& doc, char* text) {
    if (!text) return false;
    if (!IsXmlDepthWithin(text)) {
        doc.clear();
        return false;
    }
    try {
        doc.template parse<Flags>(text);
        return true;
    } catch (const XmlParseAbort&) {
        doc.clear();
        return false;
    }
}

// Each reader returns true and writes the output when the attribute is there and holds a number
// of the output's type; otherwise the output is untouched. Numbers are read from the start of the
// value as the C library reads them ("0x10" is 0 as a signed number, 16 as an unsigned one); a
// value without a number, out of the type's range ("70000" for 16 bits, "-1" unsigned), or not
// finite ("nan", "1e999") fails. A null name reads the element's first attribute.
bool GetXmlAttributeShort(const rapidxml::xml_node<char>* node, const char* name, int16_t& out);
bool GetXmlAttributeInt(const rapidxml::xml_node<char>* node, const char* name, int32_t& out);
bool GetXmlAttributeUInt(const rapidxml::xml_node<char>* node, const char* name, uint32_t& out);
bool GetXmlAttributeFloat(const rapidxml::xml_node<char>* node, const char* name, float& out);
bool GetXmlAttributeString(const rapidxml::xml_node<char>* node, const char* name, std::string& out);
