// The bank of Tessaloquin: an ordered list of programs and the index of the current one, with
// its XML document.
//
// Threads: control thread only (program selection, state chunks); text operations allocate.
#pragma once

#include "presets/TessaloquinProgram.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessa {

class TessaloquinBank {
  public:
    /** Meant to stay below programs.size(); currentProgram() checks it. */
    std::uint32_t currentProgramIndex = 0;
    std::vector<TessaloquinProgram> programs;

    /** Index 0 and the sixteen default programs "Init 1" to "Init 16". */
    TessaloquinBank();
    /** Index 0 and the programs of a bank document, however many (see fromString). Throws
     *  std::logic_error "no programs parsed in bank. load error." when it holds none, and
     *  whatever fromString throws. */
    explicit TessaloquinBank(const std::string& text);

    /** Appends sixteen default programs named "Init 1" to "Init 16". */
    void buildEmptyBank();

    /** The program at the current index; std::logic_error "current program index exceeds bank
     *  size" when the index is not below the number of programs. */
    TessaloquinProgram& currentProgram();
    const TessaloquinProgram& currentProgram() const;

    /** The bank document (the index is not part of it). */
    std::string str() const;

    /** The programs of a bank document, in document order: every "program" child of the first
     *  top-level "program_bank" element, each read over the default values. Throws
     *  std::logic_error "incompatible plugin" when the "program_bank" element is missing or it
     *  or any program is not ours, boost::bad_lexical_cast for a number that does not convert,
     *  RapidXML's parse_error for malformed text, std::runtime_error for absurd nesting. The
     *  list may be empty. */
    static std::vector<TessaloquinProgram> fromString(const std::string& text);
};

} // namespace tessa
