// The engine's parameter text interface with random strings: setParameter(name, text,
// normalized) for the table's names and for any name, read-backs, display texts, units and the
// coefficient texts, with blocks in between. The one target that links the engine itself; the
// plug-in's own targets reach this path only through program documents.
//
// Input: a list of operations (kind byte, then a name choice, a text and a flag).
// What must hold: a text that is not a number throws the lexical conversion's error and changes
// nothing; no other exception leaves these operations; values held stay finite; every output
// sample is finite; the program saved reads back to the same text.
#include "framework/IKorUnit.h"
#include "framework/text.h"
#include "fuzz/plugin/plugin_driver.h"

#include <boost/lexical_cast.hpp>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using fuzzhost::Input;

const char* const kNames[] = {"order",         "stereo link", "code warp", "code rate", "code mix",
                              "code method",   "cfd freq",    "cfd dev",   "cfd rez",   "decode warp",
                              "decode rotate", "decode rez",  "mix",       "out"};
constexpr int kNameCount = 14;

const char* const kTexts[] = {"nan",
                              "-nan",
                              "inf",
                              "-inf",
                              "infinity",
                              "1e39",
                              "-1e39",
                              "1e-46",
                              "0x1p-3",
                              "1,5",
                              " 0.5",
                              "0.5 ",
                              "+0.5",
                              "--1",
                              "1e",
                              "",
                              "-0",
                              ".",
                              "5.",
                              ".5",
                              "1e+38",
                              "4e38",
                              "0.999999999999",
                              "2147483648",
                              "-2147483649",
                              "40",
                              "2",
                              "0.75",
                              "1"};

std::string anyName(Input& in)
{
    const uint8_t b = in.u8();
    if (b < 220) return kNames[b % kNameCount];
    if (b < 240) {
        // A table name with a small change: case, a blank, a cut.
        std::string s = kNames[in.u8() % kNameCount];
        switch (in.u8() % 3) {
        case 0:
            s[0] = static_cast<char>(s[0] - 32);
            break;
        case 1:
            s += ' ';
            break;
        default:
            s.pop_back();
            break;
        }
        return s;
    }
    return in.text(24);
}

std::string anyText(Input& in)
{
    switch (in.u8() % 4) {
    case 0:
        return kTexts[in.u8() % (sizeof kTexts / sizeof kTexts[0])];
    case 1:
        return kor::text::formatFloat(in.anyFloat());
    case 2:
        return in.text(40);
    default: {
        std::string s = kor::text::formatFloat(in.anyFloat());
        s.insert(in.u8() % (s.size() + 1), 1, static_cast<char>(in.u8()));
        return s;
    }
    }
}

bool isTableName(const std::string& name)
{
    for (const char* n : kNames)
        if (name == n) return true;
    return false;
}

struct Engine {
    std::unique_ptr<kor::IKorProcessingUnit<float>> unit{kor::createTessaloquin<float>()};
    fuzzhost::Block block;
    long clock = 0;

    Engine()
    {
        unit->setSampleRate(44100.0);
        unit->setProgramIndex(0);
        unit->reset();
    }

    void process(int frames)
    {
        block.tones(frames, clock);
        block.markOutputs(frames);
        long processed = 0;
        unit->process_di(const_cast<const float**>(block.inPtr), block.outPtr, frames, processed, 4, 4);
        FUZZ_REQUIRE(processed == frames);
        FUZZ_REQUIRE(block.outputsFinite(frames));
    }

    void checkHeld()
    {
        for (const char* name : kNames) {
            for (bool normalized : {true, false}) {
                const float v = kor::text::parseFloat(unit->parameter(name, normalized));
                FUZZ_REQUIRE(std::isfinite(v));
            }
            unit->parameterString(name);
            unit->parameterUnit(name);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Input in(data, size);
    Engine engine;
    kor::IKorProcessingUnit<float>& unit = *engine.unit;
    int sinceBlock = 0;
    while (!in.empty()) {
        const uint8_t kind = in.u8() % 8;
        if (kind <= 4) {
            const std::string name = anyName(in);
            const std::string text = anyText(in);
            const bool normalized = in.flag();
            if (std::getenv("FUZZ_TRACE"))
                std::printf("set '%s' '%s' %s\n", name.c_str(), text.c_str(),
                            normalized ? "normalised" : "plain");
            const std::string before = unit.program();
            bool number = true;
            try {
                kor::text::parseFloat(text);
            } catch (const boost::bad_lexical_cast&) {
                number = false;
            }
            try {
                unit.setParameter(name, text, normalized);
                FUZZ_REQUIRE(number || !isTableName(name));
            } catch (const boost::bad_lexical_cast&) {
                // Only a table name gets as far as reading the text.
                FUZZ_REQUIRE(!number && isTableName(name));
                FUZZ_REQUIRE(unit.program() == before);
            }
            if (!isTableName(name)) FUZZ_REQUIRE(unit.program() == before);
            if (++sinceBlock >= 32) {
                engine.process(64);
                sinceBlock = 0;
            }
        } else if (kind == 5) {
            engine.process(static_cast<int>(in.u16() % 1024));
            sinceBlock = 0;
        } else if (kind == 6) {
            // Units and display texts of any name: an unlisted name answers as "order" for the
            // unit, and its display text is not a number.
            const std::string name = anyName(in);
            unit.parameterUnit(name);
            try {
                unit.parameterString(name);
            } catch (const boost::bad_lexical_cast&) {
                FUZZ_REQUIRE(!isTableName(name));
            }
            FUZZ_REQUIRE(isTableName(name) || unit.parameter(name, in.flag()).empty());
        } else {
            const std::string key =
                in.flag() ? std::string(in.flag() ? "Kc_" : "Kd_") + (in.flag() ? "l" : "r") : in.text(8);
            try {
                const std::string list = unit.getUserData(key);
                (void)list;
            } catch (const std::logic_error&) {
                FUZZ_REQUIRE(key != "Kc_l" && key != "Kc_r" && key != "Kd_l" && key != "Kd_r");
            }
        }
    }
    engine.checkHeld();
    engine.process(256);
    const std::string program = unit.program();
    Engine fresh;
    fresh.unit->setProgram(program);
    FUZZ_REQUIRE(fresh.unit->program() == program);
    fresh.process(256);
    return 0;
}
