// Shared plumbing of the program and bank documents: building, printing and safe parsing.
//
// Preset texts come from project files that users share, so every byte string is untrusted:
// parsing copies it into a zero-terminated buffer, refuses nesting the parser would have to
// recurse through without bound, and only then hands it to RapidXML.
// [control thread; allocates; never used on the audio thread]
#pragma once

#include "presets/rapidxml.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tessa::presetxml {

using Document = rapidxml::xml_document<char>;
using Node = rapidxml::xml_node<char>;

/** Deepest element nesting a preset document may have. Ours have three levels; RapidXML's
 *  parser recurses once per open element, so this bounds its stack use. */
constexpr std::size_t kMaxNesting = 64;

/** Parser flags of the preset documents: declaration node kept, element text as node values. */
constexpr int kParseFlags = rapidxml::parse_declaration_node | rapidxml::parse_no_data_nodes;

/** The deepest element nesting that parsing `text` (zero-terminated) with kParseFlags reaches,
 *  found by walking the text the way the parser does, without recursion. Walking stops where
 *  the parser would give up, and as soon as the nesting exceeds `stopAbove`. */
std::size_t elementNesting(const char* text, std::size_t stopAbove = kMaxNesting);

/** A parsed document together with the buffer its names and values point into. */
struct ParsedDocument {
    std::vector<char> buffer;
    std::unique_ptr<Document> document; // on the heap: the document embeds a 64 KiB pool
};

/** Copies the text, appends a zero byte (a zero byte inside therefore ends the text) and parses
 *  it. Throws std::runtime_error for nesting deeper than kMaxNesting, and RapidXML's parse_error
 *  (a std::exception) for text that is not well-formed. */
ParsedDocument parse(const std::string& text);

/** A fresh document holding the XML declaration (version 1.0, encoding utf-8). */
std::unique_ptr<Document> newDocument();

/** An element with the attributes plugin="tessaloquin" and version="0.1", not yet appended. */
Node* newPluginElement(Document& document, const char* name);

/** Appends <name>value</name>; the value is copied into the document's pool, zero-terminated. */
void appendValue(Document& document, Node& parent, const char* name, const std::string& value);

/** The document printed with RapidXML's printer, flags 0 (tab indentation, a line feed after
 *  every node and one more at the end). */
std::string print(const Document& document);

/** The first child element of `parent` named exactly `name` (case-sensitive), searching the
 *  siblings after `after` when it is given, from the first child otherwise. */
const Node* findElement(const Node& parent, const char* name, const Node* after = nullptr);

/** True when the element's first "plugin" attribute is exactly "tessaloquin". */
bool isOurs(const Node& element);

} // namespace tessa::presetxml
