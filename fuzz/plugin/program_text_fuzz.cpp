// Parameter values as text, through the one text path a host reaches: program documents (state
// chunks) whose value elements hold random strings. The engine reads every one of them with its
// strict number conversion; the host then reads the values and their display texts back.
//
// Input: for each of the sixteen elements of a program one control byte (bit 0 leaves the element
// out, bit 1 writes it as <x/>, bits 2-3 pick how the text is made: random bytes up to a zero byte,
// a number with random decoration, or a special word) and the text's bytes; then one byte that
// says whether the program goes in alone (program chunk) or inside a bank of two.
// What must hold: nothing escapes; every read-back is finite and every text within its cap; every
// output sample is finite; a program that was taken in saves and loads back to the same text.
#include "fuzz/plugin/plugin_driver.h"

#include <string>

namespace {

using fuzzhost::Block;
using fuzzhost::Input;
using fuzzhost::Instance;

const char* const kElements[] = {"name",
                                 "author",
                                 "order",
                                 "stereo_link",
                                 "coding_warp",
                                 "coding_rate",
                                 "coding_mix",
                                 "coding_method",
                                 "coding_base_freq",
                                 "coding_neg_freq_dev",
                                 "decoding_warp",
                                 "decoding_rotate",
                                 "decoding_rez",
                                 "mix",
                                 "out",
                                 "cfd_rez"};

const char* const kWords[] = {"nan",
                              "-nan",
                              "inf",
                              "-inf",
                              "infinity",
                              "NaN",
                              "1e39",
                              "-1e39",
                              "1e-46",
                              "0x10",
                              "1,5",
                              " 1",
                              "1 ",
                              "+1",
                              "--1",
                              "1e",
                              "4294967296",
                              "2147483648",
                              "-2147483649",
                              "0.0000000000000000000000000000000000000000000001",
                              "340282356779733661637539395458142568448",
                              "3.4028235e38",
                              "-0",
                              "."};

std::string escaped(const std::string& raw)
{
    std::string out;
    for (char c : raw) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::string valueText(Input& in, int how)
{
    switch (how) {
    case 0:
        return escaped(in.text(40));
    case 1: {
        // A number a host or an editor could have written, with random decoration.
        std::string s = std::to_string(static_cast<int>(in.i32() % 100000));
        if (in.flag()) s += "." + std::to_string(in.u16());
        if (in.flag()) s += "e" + std::to_string(static_cast<int>(in.u8()) - 128);
        if (in.flag()) s.insert(0, in.flag() ? "-" : "+");
        return s;
    }
    case 2:
        return kWords[in.u8() % (sizeof kWords / sizeof kWords[0])];
    default: {
        // A float's own text, any bit pattern.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(in.rawFloat()));
        return buffer;
    }
    }
}

std::string programElement(Input& in)
{
    std::string doc = "<program plugin=\"tessaloquin\" version=\"0.1\">";
    for (const char* element : kElements) {
        const uint8_t control = in.u8();
        if (control & 1) continue;
        if (control & 2) {
            doc += std::string("<") + element + "/>";
            continue;
        }
        doc += std::string("<") + element + ">" + valueText(in, (control >> 2) & 3) + "</" + element + ">";
    }
    return doc + "</program>";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Input in(data, size);
    const std::string program = programElement(in);
    const uint8_t shape = in.u8();
    Instance plugin;
    const bool asBank = (shape & 1) != 0;
    if (asBank) {
        const std::string bank =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><program_bank plugin=\"tessaloquin\" "
            "version=\"0.1\">" +
            program + programElement(in) + "</program_bank>";
        plugin.setChunk(bank, false);
        plugin.dispatch(vst2::kEffSetProgram, 0, (shape >> 1) & 1);
    } else {
        plugin.setChunk("<?xml version=\"1.0\" encoding=\"utf-8\"?>" + program, true);
    }

    fuzzhost::readAllTexts(plugin);
    Block block;
    long clock = 0;
    for (int k = 0; k < 3; ++k)
        plugin.processAndCheck(block, 512, clock);

    Instance fresh;
    fuzzhost::requireStateSettles(plugin, fresh, true);
    fuzzhost::readAllTexts(fresh);
    fresh.processAndCheck(block, 256, clock);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzhost::module(); // loaded before the first input, so its coverage counts from the start
    return 0;
}
