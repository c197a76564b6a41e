// VST 2 bank (.fxb) and program (.fxp) files holding an opaque chunk: the container every VST 2
// host reads and writes around a plug-in's state. All integers are big-endian.
//
//   'CcnK', byte size of the rest, 'FBCh' (bank) or 'FPCh' (program), format version 1,
//   plug-in unique ID, plug-in version, program count,
//   bank: 128 reserved bytes / program: the program name in 28 bytes,
//   chunk size, chunk.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace host::fx {

/** A file that is no chunk bank or program file, or a damaged one; what() says why. */
class FxError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct FxFile {
    bool bank = true; ///< 'FBCh'; else a program, 'FPCh'
    int32_t pluginId = 0;
    int32_t pluginVersion = 0;
    int32_t programCount = 0;
    std::string programName; ///< program files only, at most 27 bytes kept
    std::vector<char> chunk;
};

/** True when the bytes start with the container's magic. */
bool isFxFile(const std::vector<char>& bytes);
std::vector<char> write(const FxFile& file);
/** Throws FxError: not a container, a parameter list instead of a chunk, unknown version, or
 *  sizes that do not match the bytes (a truncated file). */
FxFile read(const std::vector<char>& bytes);

/** "x7mX" for an ID; non-printable bytes as '.'. */
std::string idText(int32_t id);

} // namespace host::fx
