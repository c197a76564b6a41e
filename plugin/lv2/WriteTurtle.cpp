// Writes the Turtle files of Tessaloquin.lv2 at build time: manifest.ttl, Tessaloquin.ttl (ports,
// groups, extensions, the UI) and presets.ttl (the factory bank's programs).
//
// Everything comes from a fresh engine, reached through kor::IKorProcessingUnit<float> as the
// plug-ins reach it: names and ranges from its parameter table, defaults from the program a
// fresh instance runs, presets from the factory bank document loaded into it.
//
// Usage: tessaloquin_lv2_turtle OUTPUT_FOLDER [ui]
#include "framework/IKorUnit.h"
#include "framework/parameter_info.h"
#include "framework/text.h"
#include "plugin/lv2/Lv2Ports.h"
#include "presets/FactoryBank.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tessa::lv2;

namespace {

// Each of the three documents starts with this block, because Turtle needs a prefix declared
// before its first use. A writer that takes up a new vocabulary needs its prefix added here or the
// full address in angle brackets, as the instance-access and data-access features have. The
// closing empty line separates the block from the first statement.
const char* const kPrefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                              "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                              "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                              "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                              "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
                              "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
                              "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                              "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                              "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                              "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                              "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                              "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
                              "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// Makes a Turtle string literal, quotes included. A short literal may not hold a raw quote,
// backslash or line break, so those are escaped: the name A"B goes out as "A\"B".
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Other control characters become spaces. The cast in the test matters where char is
            // signed: the bytes of a UTF-8 letter would be negative there, fall below 0x20 and be
            // blanked.
            out += ' ';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

/** The shortest decimal text that reads back as the same float. */
std::string number(float value)
{
    // Whole values go out without a decimal point: 440.0 gives 440. The size limit keeps the cast
    // to long in range and sends infinity on to the code below.
    if (value == std::floor(value) && std::fabs(value) < 1e7f)
        return kor::text::formatLong(static_cast<long>(value));
    // The first precision whose text parses back to the same float wins: 0.5 is done at precision
    // 1, while 0.25 fails there and returns at 2.
    for (int precision = 1; precision < 9; ++precision) {
        const std::string text = kor::text::formatDouble(static_cast<double>(value), precision);
        if (kor::text::parseFloat(text) == value) return text;
    }
    // Reached when no precision up to 8 reads back equal, which includes NaN, since it never
    // equals itself.
    return kor::text::formatFloat(value);
}

// Takes a value as the engine prints it and passes it through float, so defaults and preset values
// get the same shortest form as the ranges.
std::string number(const std::string& engineText)
{
    return number(kor::text::parseFloat(engineText));
}
// Narrows first, because control ports carry floats: the search for the shortest text then
// compares at the port's precision, not at that of a double.
std::string number(double value)
{
    return number(static_cast<float>(value));
}

// Index counts from 0 and the name from 1, so index 0 ends in #preset01 and index 15 in #preset16.
// The manifest and presets.ttl both name presets through here, which keeps their subjects
// identical. The plug-in URI and the nine characters added must fit in 63, or snprintf cuts the
// text short.
std::string presetUri(unsigned index)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s#preset%02u", kPluginUri, index + 1);
    return text;
}

// One audio port's fixed texts. They are written without quoted(), so they must hold nothing that
// needs escaping. The group is the part after # in a group's URI and must match one declared in
// writePlugin; designation is a prefixed name, or null for none.
struct Port {
    const char* symbol;
    const char* name;
    const char* group;
    const char* designation;
};

// Position decides the port index: entry i becomes port kFirstAudioInput + i, so reordering the
// rows renumbers the ports.
const Port kAudioIn[kAudioInputs] = {
    {"in_1", "In 1 (left)", "main_in", "pg:left"},
    {"in_2", "In 2 (right)", "main_in", "pg:right"},
    {"in_3", "In 3 (side information)", "side_in", nullptr},
    {"in_4", "In 4 (side information)", "side_in", nullptr},
};
const Port kAudioOut[kAudioOutputs] = {
    {"out_1", "Out 1 (left)", "main_out", "pg:left"},
    {"out_2", "Out 2 (right)", "main_out", "pg:right"},
    {"out_3", "Out 3 (side information)", "side_out", nullptr},
    {"out_4", "Out 4 (side information)", "side_out", nullptr},
};

// Writes one bracketed port node without a separator after it; the caller adds the comma.
void writeAudioPort(std::ostream& o, const Port& p, std::uint32_t index, bool input)
{
    o << "  [\n    a lv2:AudioPort, " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
      << "    lv2:index " << index << " ;\n    lv2:symbol \"" << p.symbol << "\" ;\n"
      << "    lv2:name \"" << p.name << "\" ;\n    pg:group <" << kPluginUri << "#" << p.group << ">";
    // The semicolon comes before each optional property, so a port without a designation ends
    // cleanly after its group.
    if (p.designation) o << " ;\n    lv2:designation " << p.designation;
    o << "\n  ]";
}

// The number c picks both the engine's parameter and its entry in kControlSymbols, so the two must
// keep the same order. The default is whatever the engine holds at the time of the call, hence the
// program must be chosen beforehand.
void writeControlPort(std::ostream& o, kor::IKorProcessingUnit<float>& engine, std::uint32_t c)
{
    const kor::parameter_info_t& info = *engine.parameterInfoFor(c);
    // False asks for the plain value, in the same scale as the minimum and maximum written beside
    // it.
    const std::string value = engine.parameter(info.name, false);
    o << "  [\n    a lv2:InputPort, lv2:ControlPort ;\n"
      << "    lv2:index " << kFirstControl + c << " ;\n    lv2:symbol \"" << kControlSymbols[c] << "\" ;\n"
      << "    lv2:name " << quoted(info.name) << " ;\n"
      << "    lv2:default " << number(value) << " ;\n"
      << "    lv2:minimum " << number(info.minimum) << " ;\n    lv2:maximum " << number(info.maximum);
    switch (info.type) {
    case kor::param_hertz:
        o << " ;\n    units:unit units:hz";
        break;
    case kor::param_percent:
    case kor::param_gain:
        o << " ;\n    units:unit units:coef";
        break;
    case kor::param_switch:
        o << " ;\n    lv2:portProperty lv2:toggled";
        break;
    case kor::param_integer: {
        o << " ;\n    lv2:portProperty lv2:integer";
        // An integer parameter that the engine displays by words is an enumeration of them.
        const std::string first = info.stringified(info.map(info.minimum));
        // Only the text of the minimum is examined: "Off" would make an enumeration, while "0",
        // "-3" or an empty text leaves a plain integer.
        if (!first.empty() && (first[0] < '0' || first[0] > '9') && first[0] != '-') {
            o << ", lv2:enumeration";
            // Both ends are included, so a range of 0 to 3 gives four scale points, each with the
            // plain port value beside its label.
            for (long k = static_cast<long>(info.minimum); k <= static_cast<long>(info.maximum); ++k)
                o << " ;\n    lv2:scalePoint [ rdfs:label "
                  << quoted(info.stringified(info.map(static_cast<double>(k)))) << " ; rdf:value " << k
                  << " ]";
        }
        break;
    }
    default:
        break;
    }
    o << "\n  ]";
}

// Must run before factoryPrograms, which changes the bank and program that the defaults are read
// from. The plug-in's statement stays open through the port list, and the last control port closes
// it.
void writePlugin(std::ostream& o, kor::IKorProcessingUnit<float>& engine, bool withUi)
{
    // The closing bracket is left off so that the same start serves the plug-in itself and, with #
    // and a name, its groups.
    const std::string base = std::string("<") + kPluginUri;
    o << kPrefixes;
    // The side groups are not side chains: a host would then leave them unconnected on a track
    // of four channels.
    const char* groups[][3] = {
        {"main_in", "pg:InputGroup, pg:StereoGroup", "Main in"},
        {"side_in", "pg:InputGroup", "Side information in"},
        {"main_out", "pg:OutputGroup, pg:StereoGroup", "Main out"},
        {"side_out", "pg:OutputGroup", "Side information out"},
    };
    for (const auto& g : groups)
        o << base << "#" << g[0] << ">\n  a " << g[1] << " ;\n  lv2:symbol \"" << g[0] << "\" ;\n"
          << "  rdfs:label \"" << g[2] << "\" .\n\n";
    o << base << ">\n  a lv2:Plugin, lv2:FilterPlugin, doap:Project ;\n"
      << "  doap:name \"Tessaloquin\" ;\n"
      << "  doap:maintainer [ foaf:name \"korvenal\" ] ;\n"
      << "  rdfs:comment \"Codes and decodes sound by warped linear prediction.\" ;\n"
      << "  lv2:minorVersion 0 ;\n  lv2:microVersion 0 ;\n"
      << "  lv2:optionalFeature lv2:hardRTCapable, urid:map, work:schedule, opts:options ;\n"
      << "  lv2:extensionData state:interface, work:interface ;\n"
      << "  pg:mainInput " << base << "#main_in> ;\n  pg:mainOutput " << base << "#main_out> ;\n";
    if (withUi) o << "  ui:ui <" << kUiUri << "> ;\n";
    o << "  lv2:port\n";
    for (std::uint32_t i = 0; i < kAudioInputs; ++i) {
        writeAudioPort(o, kAudioIn[i], kFirstAudioInput + i, true);
        // Always a comma, since the control ports follow the last audio port.
        o << " ,\n";
    }
    for (std::uint32_t i = 0; i < kAudioOutputs; ++i) {
        writeAudioPort(o, kAudioOut[i], kFirstAudioOutput + i, false);
        o << " ,\n";
    }
    for (std::uint32_t c = 0; c < kControlCount; ++c) {
        writeControlPort(o, engine, c);
        o << (c + 1 < kControlCount ? " ,\n" : " .\n");
    }
    // A statement of its own, possible only after the port list has ended with a full stop. The
    // parent window is required because the UI's instantiate gives up without one.
    if (withUi)
        o << "\n<" << kUiUri << ">\n  a ui:X11UI ;\n  ui:binary <TessaloquinUi.so> ;\n"
          << "  lv2:requiredFeature ui:parent, ui:idleInterface ;\n"
          << "  lv2:optionalFeature ui:resize, ui:touch, <http://lv2plug.in/ns/ext/instance-access>, "
             "<http://lv2plug.in/ns/ext/data-access> ;\n"
          << "  lv2:extensionData ui:idleInterface .\n";
}

// Values are the engine's plain texts in control order: values[c] belongs to kControlSymbols[c].
struct Program {
    std::string name;
    std::vector<std::string> values;
};

// Loads the factory bank and steps through its programs, leaving the engine on the last one with
// that bank in place.
std::vector<Program> factoryPrograms(kor::IKorProcessingUnit<float>& engine)
{
    // Kept to detect a refusal: a bank still equal to this one after setBank means the document
    // was not taken, unless the two were the same from the start.
    const std::string before = engine.bank();
    const std::string factory = tessa::factoryBankDocument();
    engine.setBank(factory);
    // The engine keeps its bank when it refuses a document: presets of the wrong bank would
    // go out without a word.
    if (factory != before && engine.bank() == before)
        throw std::runtime_error("the engine refuses the factory bank document");
    std::vector<Program> programs;
    for (long p = 0; p < 16; ++p) {
        // The program has to be selected first, as parameter() reads from the current one.
        engine.setProgramIndex(p);
        Program program{engine.programName(p), {}};
        for (std::uint32_t c = 0; c < kControlCount; ++c)
            program.values.push_back(engine.parameter(engine.parameterInfoFor(c)->name, false));
        programs.push_back(program);
    }
    return programs;
}

// The manifest is what a host reads first, so it names the plug-in, the UI and each preset, and
// points to the files with the details.
void writeManifest(std::ostream& o, const std::vector<Program>& programs, bool withUi)
{
    o << kPrefixes;
    o << "<" << kPluginUri << ">\n  a lv2:Plugin ;\n  lv2:binary <Tessaloquin.so> ;\n"
      << "  rdfs:seeAlso <Tessaloquin.ttl> .\n\n";
    if (withUi)
        o << "<" << kUiUri << ">\n  a ui:X11UI ;\n  ui:binary <TessaloquinUi.so> ;\n"
          << "  rdfs:seeAlso <Tessaloquin.ttl> .\n\n";
    for (unsigned p = 0; p < programs.size(); ++p)
        o << "<" << presetUri(p) << ">\n  a pset:Preset ;\n  lv2:appliesTo <" << kPluginUri << "> ;\n"
          << "  rdfs:label " << quoted(programs[p].name) << " ;\n  rdfs:seeAlso <presets.ttl> .\n\n";
}

void writePresets(std::ostream& o, const std::vector<Program>& programs)
{
    o << kPrefixes;
    for (unsigned p = 0; p < programs.size(); ++p) {
        o << "<" << presetUri(p) << ">\n  a pset:Preset ;\n  lv2:appliesTo <" << kPluginUri << "> ;\n"
          << "  rdfs:label " << quoted(programs[p].name) << " ;\n  lv2:port\n";
        // Preset values are plain port values, matched to ports by symbol and not by index. The
        // last entry ends the preset's statement.
        for (std::uint32_t c = 0; c < kControlCount; ++c)
            o << "    [ lv2:symbol \"" << kControlSymbols[c] << "\" ; pset:value "
              << number(programs[p].values[c]) << " ]" << (c + 1 < kControlCount ? " ,\n" : " .\n\n");
    }
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing before the test flushes the buffer, so a full disk shows up as a failure too. A file
    // that could not be opened fails the same test.
    out.close();
    if (!out) {
        std::cerr << "tessaloquin_lv2_turtle: cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace

// Builds all three texts in memory before writing any, so an engine error leaves existing files
// untouched. Returns 2 for missing arguments, 1 for a failure and 0 on success.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: tessaloquin_lv2_turtle OUTPUT_FOLDER [ui]\n";
        return 2;
    }
    const std::string folder = argv[1];
    const bool withUi = argc > 2 && std::string(argv[2]) == "ui";
    try {
        // The engine reports order changes on the error stream; they are not ours to print.
        std::cerr.setstate(std::ios::badbit);
        std::unique_ptr<kor::IKorProcessingUnit<float>> engine(kor::createTessaloquin<float>());
        engine->setProgramIndex(0);
        std::ostringstream plugin;
        // Keeps directly streamed integers free of thousands separators, whatever the global
        // locale.
        plugin.imbue(std::locale::classic());
        writePlugin(plugin, *engine, withUi);
        const std::vector<Program> programs = factoryPrograms(*engine);
        std::ostringstream manifest, presets;
        manifest.imbue(std::locale::classic());
        presets.imbue(std::locale::classic());
        writeManifest(manifest, programs, withUi);
        writePresets(presets, programs);
        // Has to come before the writing, or writeFile's error messages would be swallowed.
        std::cerr.clear();
        // Stops at the first file that fails; those already written stay.
        const bool ok = writeFile(folder + "/Tessaloquin.ttl", plugin.str()) &&
                        writeFile(folder + "/manifest.ttl", manifest.str()) &&
                        writeFile(folder + "/presets.ttl", presets.str());
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        // The exception may have come while the stream was still silenced, and the message would
        // then be lost.
        std::cerr.clear();
        std::cerr << "tessaloquin_lv2_turtle: " << e.what() << "\n";
        return 1;
    }
}
