/*
 * Converts between an in-memory FxFile and the bytes of a VST 2 chunk container. Writing builds
 * the body first, because the header needs its length, then puts the magic and that length in
 * front. Reading walks the bytes once through a Reader, whose cursor only moves forward, so the
 * calls must follow the field order of the format. Damaged or unsupported input ends in FxError,
 * and an FxFile is returned only after its chunk has been read whole.
 */
#include "host/FxFiles.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace host::fx {

namespace {

constexpr int32_t code(char a, char b, char c, char d)
{
    // Going through unsigned char keeps a byte above 0x7F from spreading its sign over the higher
    // bytes. The first character lands on top: 'CcnK' gives 0x43636E4B.
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

constexpr int32_t kMagic = code('C', 'c', 'n', 'K');
constexpr int32_t kBankChunk = code('F', 'B', 'C', 'h');
constexpr int32_t kProgramChunk = code('F', 'P', 'C', 'h');
constexpr int32_t kBankParameters = code('F', 'x', 'B', 'k');
constexpr int32_t kProgramParameters = code('F', 'x', 'C', 'k');
constexpr std::size_t kReserved = 128;
constexpr std::size_t kNameBytes = 28;

void put(std::vector<char>& out, int32_t value)
{
    // Shifting an unsigned copy makes negative values plain bit patterns: -2 is stored as FF FF FF
    // FE.
    const uint32_t v = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

class Reader {
  public:
    explicit Reader(const std::vector<char>& bytes) : bytes(bytes) {}
    int32_t integer(const char* what)
    {
        need(4, what);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at++]);
        return static_cast<int32_t>(v);
    }
    std::string text(std::size_t n, const char* what)
    {
        need(n, what);
        const char* first = bytes.data() + at;
        at += n;
        // The text stops at the first NUL or at the field's end, while the cursor has already
        // passed all n bytes, so padding never shifts the next field.
        return std::string(first, std::find(first, first + n, '\0'));
    }
    std::vector<char> block(std::size_t n, const char* what)
    {
        need(n, what);
        std::vector<char> out(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return out;
    }
    std::size_t left() const { return bytes.size() - at; }

  private:
    void need(std::size_t n, const char* what)
    {
        // Comparing with what is left, rather than adding n to the position, cannot overflow for a
        // huge n.
        if (left() < n)
            throw FxError("truncated: it ends inside the " + std::string(what) + " (" +
                          std::to_string(bytes.size()) + " bytes)");
    }
    const std::vector<char>& bytes;
    std::size_t at = 0;
};

} // namespace

std::string idText(int32_t id)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((static_cast<uint32_t>(id) >> shift) & 0xFF);
        out += std::isprint(static_cast<unsigned char>(c)) ? c : '.';
    }
    return out;
}

bool isFxFile(const std::vector<char>& bytes)
{
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "CcnK", 4) == 0;
}

std::vector<char> write(const FxFile& file)
{
    std::vector<char> body;
    put(body, file.bank ? kBankChunk : kProgramChunk);
    put(body, 1);
    put(body, file.pluginId);
    put(body, file.pluginVersion);
    put(body, file.programCount);
    if (file.bank) {
        body.insert(body.end(), kReserved, '\0');
    } else {
        // Cutting to 27 bytes and padding to 28 leaves at least one NUL at the end of the field.
        std::string name = file.programName.substr(0, kNameBytes - 1);
        name.resize(kNameBytes, '\0');
        body.insert(body.end(), name.begin(), name.end());
    }
    put(body, static_cast<int32_t>(file.chunk.size()));
    body.insert(body.end(), file.chunk.begin(), file.chunk.end());
    std::vector<char> out;
    put(out, kMagic);
    put(out, static_cast<int32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

FxFile read(const std::vector<char>& bytes)
{
    if (bytes.empty()) throw FxError("the file is empty");
    if (!isFxFile(bytes)) throw FxError("not a VST 2 bank or program file (no 'CcnK' at its start)");
    Reader in(bytes);
    // isFxFile has already compared these four bytes; the call just moves the cursor past them.
    in.integer("magic");
    const int32_t size = in.integer("byte size");
    const int32_t kind = in.integer("file kind");
    if (kind == kBankParameters || kind == kProgramParameters)
        throw FxError("it holds a list of parameter values ('" + idText(kind) +
                      "'), not a chunk; this plug-in saves its state as a chunk");
    if (kind != kBankChunk && kind != kProgramChunk)
        throw FxError("unknown file kind '" + idText(kind) + "' (a bank is 'FBCh', a program 'FPCh')");
    // The size counts from the file kind onward, and those four bytes are already consumed, hence
    // the + 4. A program with a 10-byte chunk has size 62: 20 bytes of kind, version, IDs and
    // count, 28 of name, 4 of chunk size, 10 of chunk; here 58 are left. A smaller size passes, so
    // extra bytes at the end are tolerated.
    if (size < 0 || static_cast<std::size_t>(size) > in.left() + 4)
        throw FxError("truncated: its header counts " + std::to_string(size) +
                      " bytes after the size, it holds " + std::to_string(in.left() + 4));
    FxFile file;
    file.bank = kind == kBankChunk;
    const int32_t version = in.integer("format version");
    // Version 2 is accepted on reading and parsed with the same layout, though write produces
    // version 1.
    if (version < 1 || version > 2) throw FxError("unknown format version " + std::to_string(version));
    file.pluginId = in.integer("plug-in ID");
    file.pluginVersion = in.integer("plug-in version");
    file.programCount = in.integer("program count");
    if (file.bank)
        in.text(kReserved, "reserved bytes");
    else
        file.programName = in.text(kNameBytes, "program name");
    const int32_t chunkSize = in.integer("chunk size");
    // Negative sizes must go first: cast to size_t they would turn into huge counts.
    if (chunkSize < 0) throw FxError("its chunk size is negative");
    if (static_cast<std::size_t>(chunkSize) > in.left())
        throw FxError("truncated: its chunk counts " + std::to_string(chunkSize) + " bytes, " +
                      std::to_string(in.left()) + " follow");
    file.chunk = in.block(static_cast<std::size_t>(chunkSize), "chunk");
    return file;
}

} // namespace host::fx
