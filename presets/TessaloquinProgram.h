// One preset of Tessaloquin: a name, an author and the plain values of the engine's parameters,
// with its XML document.
//
// Threads: everything here runs on the control thread (program and state calls of the host);
// text operations allocate. The audio thread never touches a program.
#pragma once

#include <cstdint>
#include <string>

namespace rapidxml {
template <class Ch> class xml_node;
template <class Ch> class xml_document;
} // namespace rapidxml

namespace tessa {

/** Stores the text as it is. */
void lexical_set(std::string& target, const char* text);
/** Stores the text read as a number (the float syntax below), rounded to the nearest whole
 *  number (halves away from zero) and saturated to 32 bits; throws boost::bad_lexical_cast for a
 *  text that is no number, the target unchanged. A text naming a value that is not finite leaves
 *  the target unchanged. The engine limits every field to its parameter's range on loading. */
void lexical_set(std::int32_t& target, const char* text);
/** Stores the text read as a float (optional sign, digits, point, exponent); throws
 *  boost::bad_lexical_cast for anything else. A text naming a value that is not finite (nan, inf)
 *  leaves the target unchanged: such a value would poison the signal path for good. */
void lexical_set(float& target, const char* text);

class TessaloquinProgram {
  public:
    std::string name;
    std::string author;
    std::int32_t order = 4;
    std::int32_t stereoLink = 0;
    float codingWarp = 0.0f;
    float codingRate = 0.1f;
    float codingMix = 1.0f;
    std::int32_t codingMethod = 0;
    float codingBaseFreq = 110.0f;
    float codingNegFreqDev = 0.5f;
    float cfdRez = 0.0f;
    float decodingWarp = 0.0f;
    std::int32_t decodingRotate = 0;
    float decodingRez = 1.0f;
    float mix = 1.0f;
    float out = 1.0f;

    /** The default values. */
    TessaloquinProgram() = default;
    /** The default values, then fromString(text); throws what fromString throws. */
    explicit TessaloquinProgram(const std::string& text);

    /** The program document. */
    std::string str() const;
    /** Appends the value elements, "name" to "out" and then "cfd_rez", to `element`; texts are
     *  copied into the document's pool. */
    void toXMLNode(rapidxml::xml_document<char>& document, rapidxml::xml_node<char>& element) const;

    /** Reads the first top-level "program" element of a program document (see fromXMLNode).
     *  Throws std::logic_error "incompatible plugin" when there is none, RapidXML's parse_error
     *  for malformed text, std::runtime_error for absurd nesting. On any exception the program
     *  is left exactly as it was. */
    void fromString(const std::string& text);
    /** Reads a "program" element: its "plugin" attribute must be "tessaloquin" (else
     *  std::logic_error "incompatible plugin"); the value elements are matched in document order,
     *  each searched among the siblings after the last one matched, so that missing or
     *  out-of-order elements leave their fields as they were. A number that does not convert
     *  throws boost::bad_lexical_cast; one that is not finite counts as a missing element. On any exception
     * the program is left exactly as it was. */
    void fromXMLNode(const rapidxml::xml_node<char>& element);
};

} // namespace tessa
