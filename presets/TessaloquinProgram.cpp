#include "presets/TessaloquinProgram.h"

#include "framework/text.h"
#include "presets/PresetXml.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tessa {

namespace {

using presetxml::Node;

const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// The float conversion behind lexical_set: true when the text named a finite value, which is
// then stored; a non-finite one is dropped.
bool setFinite(float& target, const char* text)
{
    const float value = kor::text::parseFloat(orEmpty(text));
    if (!std::isfinite(value)) return false;
    target = value;
    return true;
}

// The whole-number reading behind lexical_set: any number the float syntax allows, rounded to the
// nearest whole number (halves away from zero) and saturated to 32 bits; true when the text named
// a finite value, which is then stored.
bool setWhole(std::int32_t& target, const char* text)
{
    const double value = kor::text::parseDouble(orEmpty(text));
    if (!std::isfinite(value)) return false;
    const double whole = std::round(value);
    if (whole <= -2147483648.0)
        target = INT32_MIN;
    else if (whole >= 2147483647.0)
        target = INT32_MAX;
    else
        target = static_cast<std::int32_t>(whole);
    return true;
}

} // namespace

void lexical_set(std::string& target, const char* text)
{
    target = orEmpty(text);
}

void lexical_set(std::int32_t& target, const char* text)
{
    setWhole(target, text);
}

void lexical_set(float& target, const char* text)
{
    setFinite(target, text);
}

TessaloquinProgram::TessaloquinProgram(const std::string& text)
{
    fromString(text);
}

std::string TessaloquinProgram::str() const
{
    auto document = presetxml::newDocument();
    Node* program = presetxml::newPluginElement(*document, "program");
    document->append_node(program);
    toXMLNode(*document, *program);
    return presetxml::print(*document);
}

void TessaloquinProgram::toXMLNode(rapidxml::xml_document<char>& document,
                                   rapidxml::xml_node<char>& element) const
{
    using kor::text::formatFloat;
    using kor::text::formatLong;
    const auto add = [&](const char* tag, const std::string& text) {
        presetxml::appendValue(document, element, tag, text);
    };
    add("name", name);
    add("author", author);
    add("order", formatLong(order));
    add("stereo_link", formatLong(stereoLink));
    add("coding_warp", formatFloat(codingWarp));
    add("coding_rate", formatFloat(codingRate));
    add("coding_mix", formatFloat(codingMix));
    add("coding_method", formatLong(codingMethod));
    add("coding_base_freq", formatFloat(codingBaseFreq));
    add("coding_neg_freq_dev", formatFloat(codingNegFreqDev));
    add("decoding_warp", formatFloat(decodingWarp));
    add("decoding_rotate", formatLong(decodingRotate));
    add("decoding_rez", formatFloat(decodingRez));
    add("mix", formatFloat(mix));
    add("out", formatFloat(out));
    // Added after the original fifteen so that older readers, which stop at "out", still load
    // the document; documents without it read the default 0.
    add("cfd_rez", formatFloat(cfdRez));
}

void TessaloquinProgram::fromString(const std::string& text)
{
    const presetxml::ParsedDocument parsed = presetxml::parse(text);
    const Node* program = presetxml::findElement(*parsed.document, "program");
    if (!program) throw std::logic_error("incompatible plugin");
    fromXMLNode(*program);
}

void TessaloquinProgram::fromXMLNode(const rapidxml::xml_node<char>& element)
{
    if (!presetxml::isOurs(element)) throw std::logic_error("incompatible plugin");

    // Read into a copy and take it over only when everything converted.
    TessaloquinProgram read(*this);

    // A program without a "name" element reads with an empty name, and the search for the
    // elements after it starts at the first child.
    const Node* last = presetxml::findElement(element, "name");
    read.name = last ? orEmpty(last->value()) : "";

    const auto next = [&](const char* tag) { return presetxml::findElement(element, tag, last); };
    const auto text = [&](const char* tag, std::string& field) {
        if (const Node* e = next(tag)) {
            lexical_set(field, e->value());
            last = e;
        }
    };
    // A value that is not finite counts as a missing element: the field keeps its value and
    // the search goes on after the element matched before.
    const auto integer = [&](const char* tag, std::int32_t& field) {
        if (const Node* e = next(tag))
            if (setWhole(field, e->value())) last = e;
    };
    const auto real = [&](const char* tag, float& field) {
        if (const Node* e = next(tag))
            if (setFinite(field, e->value())) last = e;
    };

    text("author", read.author);
    integer("order", read.order);
    integer("stereo_link", read.stereoLink);
    real("coding_warp", read.codingWarp);
    real("coding_rate", read.codingRate);
    real("coding_mix", read.codingMix);
    integer("coding_method", read.codingMethod);
    real("coding_base_freq", read.codingBaseFreq);
    real("coding_neg_freq_dev", read.codingNegFreqDev);
    real("decoding_warp", read.decodingWarp);
    integer("decoding_rotate", read.decodingRotate);
    real("decoding_rez", read.decodingRez);
    real("mix", read.mix);
    real("out", read.out);
    real("cfd_rez", read.cfdRez);

    *this = std::move(read);
}

} // namespace tessa
