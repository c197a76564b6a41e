/*
 * Turns a list of programs into one XML document and back, and guards access to the selected
 * program. Writing nests each program's element in a marked bank element; reading checks that
 * mark, then lets each program check its own and load itself. The selected index is not written,
 * so a bank built from text starts at 0.
 */
#include "presets/TessaloquinBank.h"

#include "framework/text.h"
#include "presets/PresetXml.h"

#include <stdexcept>
#include <utility>

namespace tessa {

namespace {
constexpr int kDefaultPrograms = 16;
}

TessaloquinBank::TessaloquinBank()
{
    buildEmptyBank();
}

TessaloquinBank::TessaloquinBank(const std::string& text)
{
    std::vector<TessaloquinProgram> read = fromString(text);
    if (read.empty()) throw std::logic_error("no programs parsed in bank. load error.");
    programs = std::move(read);
}

void TessaloquinBank::buildEmptyBank()
{
    // Appends to what is already there: a bank of 16 becomes 32 unless the caller clears it first.
    programs.reserve(programs.size() + kDefaultPrograms);
    for (int n = 1; n <= kDefaultPrograms; ++n) {
        TessaloquinProgram program;
        program.name = "Init " + kor::text::formatLong(n);
        programs.push_back(std::move(program));
    }
}

TessaloquinProgram& TessaloquinBank::currentProgram()
{
    // With sixteen programs index 15 is the last accepted; an empty bank throws for every index.
    if (currentProgramIndex >= programs.size())
        throw std::logic_error("current program index exceeds bank size");
    return programs[currentProgramIndex];
}

const TessaloquinProgram& TessaloquinBank::currentProgram() const
{
    if (currentProgramIndex >= programs.size())
        throw std::logic_error("current program index exceeds bank size");
    return programs[currentProgramIndex];
}

std::string TessaloquinBank::str() const
{
    auto document = presetxml::newDocument();
    presetxml::Node* bank = presetxml::newPluginElement(*document, "program_bank");
    document->append_node(bank);
    for (const TessaloquinProgram& p : programs) {
        presetxml::Node* program = presetxml::newPluginElement(*document, "program");
        bank->append_node(program);
        p.toXMLNode(*document, *program);
    }
    return presetxml::print(*document);
}

std::vector<TessaloquinProgram> TessaloquinBank::fromString(const std::string& text)
{
    // Must outlive the loop below, since the nodes point into its buffer.
    const presetxml::ParsedDocument parsed = presetxml::parse(text);
    const presetxml::Node* bank = presetxml::findElement(*parsed.document, "program_bank");
    if (!bank || !presetxml::isOurs(*bank)) throw std::logic_error("incompatible plugin");

    std::vector<TessaloquinProgram> read;
    for (const presetxml::Node* e = presetxml::findElement(*bank, "program"); e;
         e = presetxml::findElement(*bank, "program", e)) {
        // Starting fresh each time keeps one program's values from filling gaps in the next.
        TessaloquinProgram program;
        program.fromXMLNode(*e);
        read.push_back(std::move(program));
    }
    return read;
}

} // namespace tessa
