#include "presets/PresetXml.h"

#include <cstring>
#include <iterator>
#include <stdexcept>

namespace tessa::presetxml {

namespace {

// The parser's own character classes, so that the walk below splits the text exactly as it does.
using Tables = rapidxml::internal::lookup_tables<0>;

inline unsigned char byte(char c)
{
    return static_cast<unsigned char>(c);
}
inline bool isSpace(char c)
{
    return Tables::lookup_whitespace[byte(c)] != 0;
}
inline bool isNameChar(char c)
{
    return Tables::lookup_node_name[byte(c)] != 0;
}
inline bool isAttributeNameChar(char c)
{
    return Tables::lookup_attribute_name[byte(c)] != 0;
}
inline bool isTextChar(char c)
{
    return Tables::lookup_text[byte(c)] != 0;
}
inline bool isAttributeValueChar(char c, char quote)
{
    return (quote == '\'' ? Tables::lookup_attribute_data_1 : Tables::lookup_attribute_data_2)[byte(c)] != 0;
}

inline void skipSpace(const char*& p)
{
    while (isSpace(*p))
        ++p;
}

// Moves past the first occurrence of the marker (2 or 3 characters); false at the end of text.
// The comparisons stop at the first mismatch, so nothing beyond the terminator is read.
bool skipPast(const char*& p, const char* marker, std::size_t length)
{
    for (;;) {
        std::size_t i = 0;
        while (i < length && p[i] == marker[i])
            ++i;
        if (i == length) {
            p += length;
            return true;
        }
        if (*p == '\0') return false;
        ++p;
    }
}

// Attributes as the parser reads them (entity references never move the end of a value, since
// they consist of letters, digits, '#' and ';'). False where the parser would give up.
bool skipAttributes(const char*& p)
{
    while (isAttributeNameChar(*p)) {
        ++p;
        while (isAttributeNameChar(*p))
            ++p;
        skipSpace(p);
        if (*p != '=') return false;
        ++p;
        skipSpace(p);
        const char quote = *p;
        if (quote != '\'' && quote != '"') return false;
        ++p;
        while (isAttributeValueChar(*p, quote))
            ++p;
        if (*p != quote) return false;
        ++p;
        skipSpace(p);
    }
    return true;
}

// "<!DOCTYPE ..." up to its '>', with bracketed internal subsets; false at the end of text.
bool skipDoctype(const char*& p)
{
    while (*p != '>') {
        if (*p == '\0') return false;
        if (*p == '[') {
            ++p;
            for (int depth = 1; depth > 0; ++p) {
                if (*p == '[')
                    ++depth;
                else if (*p == ']')
                    --depth;
                else if (*p == '\0')
                    return false;
            }
        } else {
            ++p;
        }
    }
    ++p;
    return true;
}

bool startsWith(const char* p, const char* word)
{
    for (; *word; ++p, ++word)
        if (*p != *word) return false; // stops at the text's terminator: it never equals a letter
    return true;
}

} // namespace

std::size_t elementNesting(const char* p, std::size_t stopAbove)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    if (byte(p[0]) == 0xEF && byte(p[1]) == 0xBB && byte(p[2]) == 0xBF) p += 3; // UTF-8 byte order mark

    for (;;) {
        skipSpace(p);
        if (depth == 0) {
            // Between top-level nodes only markup may stand.
            if (*p != '<') return deepest;
        } else {
            // Inside an element: text runs to the next '<'; a closing tag ends the element.
            while (isTextChar(*p))
                ++p;
            if (*p != '<') return deepest;
            if (p[1] == '/') {
                p += 2;
                while (isNameChar(*p))
                    ++p;
                skipSpace(p);
                if (*p != '>') return deepest;
                ++p;
                --depth;
                continue;
            }
        }
        ++p; // past '<'

        if (*p == '?') {
            ++p;
            if ((p[0] == 'x' || p[0] == 'X') && (p[1] == 'm' || p[1] == 'M') &&
                (p[2] == 'l' || p[2] == 'L') && isSpace(p[3])) {
                p += 4;
                skipSpace(p);
                if (!skipAttributes(p) || p[0] != '?' || p[1] != '>') return deepest;
                p += 2;
            } else if (!skipPast(p, "?>", 2)) {
                return deepest;
            }
        } else if (*p == '!') {
            bool complete;
            if (p[1] == '-' && p[2] == '-') {
                p += 3;
                complete = skipPast(p, "-->", 3);
            } else if (startsWith(p + 1, "[CDATA[")) {
                p += 8;
                complete = skipPast(p, "]]>", 3);
            } else if (startsWith(p + 1, "DOCTYPE") && isSpace(p[8])) {
                p += 9;
                complete = skipDoctype(p);
            } else {
                ++p;
                complete = skipPast(p, ">", 1);
            }
            if (!complete) return deepest;
        } else {
            const char* name = p;
            while (isNameChar(*p))
                ++p;
            if (p == name) return deepest;
            skipSpace(p);
            if (!skipAttributes(p)) return deepest;
            // An empty element counts one level deeper too, so that the figure is the depth of
            // the tree the parser builds.
            if (depth + 1 > deepest) deepest = depth + 1;
            if (*p == '>') {
                ++p;
                ++depth;
            } else if (p[0] == '/' && p[1] == '>') {
                p += 2;
            } else {
                return deepest;
            }
            if (deepest > stopAbove) return deepest;
        }
    }
}

ParsedDocument parse(const std::string& text)
{
    ParsedDocument parsed;
    parsed.buffer.reserve(text.size() + 1);
    parsed.buffer.assign(text.begin(), text.end());
    parsed.buffer.push_back('\0');
    // The parser recurses once per open element: a shared file must not be able to exhaust the
    // stack of the host's thread.
    if (elementNesting(parsed.buffer.data()) > kMaxNesting)
        throw std::runtime_error("preset document nested too deeply");
    parsed.document = std::make_unique<Document>();
    parsed.document->parse<kParseFlags>(parsed.buffer.data());
    return parsed;
}

std::unique_ptr<Document> newDocument()
{
    auto document = std::make_unique<Document>();
    Node* declaration = document->allocate_node(rapidxml::node_declaration);
    declaration->append_attribute(document->allocate_attribute("version", "1.0"));
    declaration->append_attribute(document->allocate_attribute("encoding", "utf-8"));
    document->append_node(declaration);
    return document;
}

Node* newPluginElement(Document& document, const char* name)
{
    Node* element = document.allocate_node(rapidxml::node_element, name);
    element->append_attribute(document.allocate_attribute("plugin", "tessaloquin"));
    element->append_attribute(document.allocate_attribute("version", "0.1"));
    return element;
}

void appendValue(Document& document, Node& parent, const char* name, const std::string& value)
{
    // Copied with its terminator, so that readers of value() find a C string here as they do in
    // parsed documents; the printer writes value_size() characters.
    char* copy = document.allocate_string(value.c_str(), value.size() + 1);
    Node* element = document.allocate_node(rapidxml::node_element, name);
    element->value(copy, value.size());
    parent.append_node(element);
}

std::string print(const Document& document)
{
    std::string out;
    rapidxml::print(std::back_inserter(out), document, 0);
    return out;
}

const Node* findElement(const Node& parent, const char* name, const Node* after)
{
    const std::size_t length = std::strlen(name);
    for (const Node* n = after ? after->next_sibling() : parent.first_node(); n; n = n->next_sibling())
        if (n->type() == rapidxml::node_element && n->name_size() == length &&
            std::memcmp(n->name(), name, length) == 0)
            return n;
    return nullptr;
}

bool isOurs(const Node& element)
{
    static constexpr char kPlugin[] = "tessaloquin";
    const rapidxml::xml_attribute<char>* plugin = element.first_attribute("plugin");
    return plugin && plugin->value_size() == sizeof kPlugin - 1 &&
           std::memcmp(plugin->value(), kPlugin, sizeof kPlugin - 1) == 0;
}

} // namespace tessa::presetxml
