// The engine's control face: parameter table, texts, programs and banks, coefficient export.
#include "rig.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <clocale>
#include <cmath>
#include <sstream>

namespace {

std::string programDocument(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<program plugin=\"tessaloquin\" version=\"0.1\">\n" +
           body + "</program>\n";
}

std::size_t countValues(const std::string& list)
{
    if (list.empty()) return 0;
    std::size_t n = 1;
    for (char c : list)
        n += c == ',';
    return n;
}

} // namespace

TEST(EngineTable, DescriptorsAndConversions)
{
    Rig rig;
    auto& e = rig.engine();
    EXPECT_EQ(e.className(), "tessaloquin");
    ASSERT_EQ(e.numberOfParameters(), 14u);
    EXPECT_EQ(e.parameterInfoFor(13)->name, "out");
    EXPECT_EQ(e.parameterInfoFor(14), nullptr);
    EXPECT_EQ(e.map("order", 16), 14.f / 38.f);
    EXPECT_EQ(kor::text::formatFloat(e.map("order", 16)), "0.368421048");
    EXPECT_EQ(e.unmap("order", 0.5f), 21.f);
    EXPECT_EQ(e.unmap("stereo link", 0.5f), 0.f);
    EXPECT_EQ(e.unmap("stereo link", 0.51f), 1.f);
    EXPECT_EQ(e.parameterInfoFor(2)->minimum, -static_cast<double>(0.99f));
    EXPECT_THROW(e.map("nope", 1), std::runtime_error);
    EXPECT_THROW(e.unmap("Order", 1), std::runtime_error);
}

TEST(EngineStrings, ReadBacksDisplaysAndProgramWriteBack)
{
    Rig rig;
    auto& u = *rig.unit;
    u.setParameter("order", "0.5", true);
    EXPECT_EQ(u.parameter("order", false), "21");
    EXPECT_EQ(u.parameter("order", true), "0.5");
    EXPECT_NE(u.program().find("<order>21</order>"), std::string::npos);

    u.setParameter("order", "16", false);
    EXPECT_EQ(u.parameter("order", true), "0.368421048");

    u.setParameter("cfd rez", "1", true);
    EXPECT_EQ(u.parameter("cfd rez", true), "1");
    EXPECT_EQ(u.parameter("cfd rez", false), "0.5");
    EXPECT_EQ(u.parameterString("cfd rez"), "50.0");
    u.setParameter("cfd rez", "0.25", false);
    EXPECT_EQ(u.parameterString("cfd rez"), "25.0");

    u.setParameter("mix", "0.3", true);
    const std::string a = u.parameter("mix", false);
    u.setParameter("mix", "0.3", false);
    EXPECT_EQ(u.parameter("mix", false), a);
    EXPECT_NE(u.program().find("<mix>0.300000012</mix>"), std::string::npos);

    u.setParameter("code method", "2", false);
    EXPECT_EQ(u.parameterString("code method"), "code+decode");
    EXPECT_EQ(u.parameterUnit("out"), "dB");
    EXPECT_EQ(u.parameterUnit("order"), "");
    EXPECT_EQ(u.parameterUnit("cfd freq"), "Hz");
    EXPECT_EQ(u.parameterUnit("decode rez"), "%");
}

TEST(EngineStrings, FailuresAndUnlistedNames)
{
    Rig rig;
    auto& u = *rig.unit;
    auto& e = rig.engine();
    const std::string before = u.bank();
    EXPECT_NO_THROW(u.setParameter("volume", "0.5", true));
    EXPECT_EQ(u.bank(), before);
    EXPECT_THROW(u.setParameter("order", "abc", true), boost::bad_lexical_cast);
    EXPECT_EQ(u.parameter("volume", true), "");
    EXPECT_EQ(e.unmapped("volume", "0.25", false), 0.25f);
    EXPECT_THROW(e.unmapped("volume", "0.25", true), std::runtime_error);
    EXPECT_EQ(u.parameterUnit("volume"), "");
    EXPECT_THROW(u.parameterString("another unknown"), boost::bad_lexical_cast);
    EXPECT_EQ(u.bank(), before);
}

// Each parameter set to its table default shows the table's display text.
TEST(EngineStrings, DisplayTextsAtTableDefaults)
{
    Rig rig;
    auto& e = rig.engine();
    const char* expected[14] = {"16",    "on",  "0.000", "0.700", "100.0", "code fd", "110.000",
                                "0.500", "0.0", "0.000", "0",     "100.0", "100.0",   "0.00"};
    for (unsigned long p = 0; p < 14; ++p) {
        const auto* d = e.parameterInfoFor(p);
        e.setParameter(d->name, kor::text::formatDouble(d->map(d->defaultValue), 17), true);
        EXPECT_EQ(e.parameterString(d->name), expected[p]) << d->name;
    }
}

// Whole-number program fields take effect exactly as stored (29 used to run at 28).
TEST(EngineStrings, WholeNumberProgramFieldsTakeEffectExactly)
{
    Rig rig;
    auto& u = *rig.unit;
    struct Field {
        const char* element;
        const char* parameter;
        int low, high;
    };
    const Field fields[] = {{"order", "order", 2, 40},
                            {"coding_method", "code method", 0, 4},
                            {"decoding_rotate", "decode rotate", 0, 40}};
    for (const auto& f : fields)
        for (int n = f.low; n <= f.high; ++n) {
            const std::string number = std::to_string(n);
            u.setProgram(programDocument("\t<name>w</name>\n\t<" + std::string(f.element) + ">" + number +
                                         "</" + f.element + ">\n"));
            EXPECT_EQ(u.parameter(f.parameter, false), number) << f.parameter;
            if (std::string(f.parameter) != "code method") {
                EXPECT_EQ(u.parameterString(f.parameter), number);
            }
            EXPECT_NE(u.program().find("<" + std::string(f.element) + ">" + number + "<"), std::string::npos);
            // Setting the same plain value as a parameter behaves alike.
            u.setParameter(f.parameter, number, false);
            EXPECT_EQ(u.parameter(f.parameter, false), number) << f.parameter;
        }
    // Host values keep their meaning and read back as sent.
    u.setParameter("order", "0.51", true);
    EXPECT_EQ(u.parameter("order", false), "21");
    EXPECT_EQ(u.parameter("order", true), "0.50999999");
    u.setParameter("order", "0.999", true);
    EXPECT_EQ(u.parameter("order", false), "39");
}

TEST(EngineStrings, NonFiniteValuesAreIgnored)
{
    Rig rig;
    auto& u = *rig.unit;
    u.setParameter("mix", "0.25", true);
    const std::string bank = u.bank();
    for (const char* bad : {"nan", "-nan", "inf", "-inf", "infinity", "NaN"})
        for (const char* name : {"mix", "order", "code warp", "out", "cfd rez"})
            for (bool normalized : {true, false}) {
                ASSERT_NO_THROW(u.setParameter(name, bad, normalized)) << bad;
                EXPECT_EQ(u.bank(), bank) << name << " " << bad;
            }
    EXPECT_EQ(u.parameter("mix", false), "0.25");
}

TEST(EnginePrograms, SelectLoadNameAndBanks)
{
    Rig rig;
    auto& u = *rig.unit;
    u.setProgramIndex(3);
    EXPECT_EQ(u.programName(-1), "Init 4");
    u.setProgramIndex(16);
    EXPECT_EQ(u.programName(-1), "Init 4");
    u.setProgramIndex(-1);
    EXPECT_EQ(u.programName(-1), "Init 4");
    EXPECT_EQ(u.programName(99), "Init 4");
    EXPECT_EQ(u.programName(0), "Init 1");

    u.setProgramName("Bright & <sharp>");
    EXPECT_NE(u.bank().find("Bright &amp; &lt;sharp&gt;"), std::string::npos);

    // A document holding only a name gives that name and the default values.
    u.setParameter("order", "0.9", true);
    u.setProgram(programDocument("\t<name>Only</name>\n"));
    EXPECT_EQ(u.programName(-1), "Only");
    EXPECT_EQ(u.parameter("order", false), "4");
    EXPECT_EQ(u.parameter("cfd rez", false), "0");

    // Unreadable program text throws and changes nothing.
    const std::string bank = u.bank();
    EXPECT_ANY_THROW(u.setProgram("<program plugin=\"other\"/>"));
    EXPECT_ANY_THROW(u.setProgram(""));
    EXPECT_EQ(u.bank(), bank);

    // Bank loads: garbage and foreign banks change nothing.
    u.setBank("garbage");
    u.setBank("<?xml version=\"1.0\"?><program_bank plugin=\"other\"></program_bank>");
    u.setBank("<program_bank plugin=\"tessaloquin\"></program_bank>");
    EXPECT_EQ(u.bank(), bank);

    // Three programs while program 10 is current select program 0; twelve keep program 10.
    Rig big;
    auto makeBank = [](int programs) {
        std::string s = "<program_bank plugin=\"tessaloquin\" version=\"0.1\">";
        for (int i = 0; i < programs; ++i)
            s += "<program plugin=\"tessaloquin\"><name>P" + std::to_string(i) + "</name><order>" +
                 std::to_string(2 + i) + "</order></program>";
        return s + "</program_bank>";
    };
    big.unit->setProgramIndex(10);
    big.unit->setBank(makeBank(3));
    EXPECT_EQ(big.unit->programName(-1), "P0");
    EXPECT_EQ(big.unit->parameter("order", false), "2");
    big.unit->setProgramIndex(10);
    EXPECT_EQ(big.unit->programName(-1), "P0");
    Rig big2;
    big2.unit->setProgramIndex(10);
    big2.unit->setBank(makeBank(12));
    EXPECT_EQ(big2.unit->programName(-1), "P10");
    EXPECT_EQ(big2.unit->parameter("order", false), "12");

    // Saving and loading the bank reproduces it byte for byte.
    const std::string saved = big2.unit->bank();
    Rig other;
    other.unit->setBank(saved);
    EXPECT_EQ(other.unit->bank(), saved);
}

TEST(EngineCoefficients, TextsCountsAndKeys)
{
    Rig rig;
    auto& u = *rig.unit;
    // Before any block the analysers hold their tiny random start values (or 0).
    for (const char* key : {"Kc_l", "Kc_r"}) {
        std::stringstream list(u.getUserData(key));
        std::string item;
        while (std::getline(list, item, ','))
            EXPECT_TRUE(item == "0" || item.find('e') != std::string::npos) << item;
    }
    u.setParameter("order", "16", false);
    u.setParameter("stereo link", "0", false);
    const auto noise = testsig::noise(4096);
    rig.runStereo(noise, noise);
    for (const char* key : {"Kc_l", "Kc_r", "Kd_l", "Kd_r"})
        EXPECT_EQ(countValues(u.getUserData(key)), 16u) << key;
    u.setParameter("order", "8", false);
    EXPECT_EQ(countValues(u.getUserData("Kd_r")), 8u);
    u.setParameter("stereo link", "1", false);
    rig.runStereo(noise, noise);
    EXPECT_EQ(u.getUserData("Kc_r"), u.getUserData("Kc_l"));
    EXPECT_EQ(u.getUserData("Kd_r"), u.getUserData("Kd_l"));
    for (const char* bad : {"kc_l", "", "Kc_L", "Kd"})
        EXPECT_THROW(u.getUserData(bad), std::logic_error) << bad;
    try {
        u.getUserData("x");
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "getUserData() called for unknown key");
    }
    const float values[] = {0.5f, -0.123456789f, 0.00001f, 0.f};
    EXPECT_EQ(rig.engine().FloatArrayToStringList(values, 4), "0.5,-0.123457,1e-05,0");
    EXPECT_EQ(rig.engine().FloatArrayToStringList(values, 0), "");
}

// GTK hosts set LC_NUMERIC from the user's locale: texts and documents must not follow it.
TEST(EngineStrings, CommaDecimalLocale)
{
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup.sh generates de_DE.UTF-8";
    Rig rig;
    auto& u = *rig.unit;
    u.setParameter("mix", "0.25", true);
    EXPECT_EQ(u.parameter("mix", true), "0.25");
    EXPECT_EQ(u.parameterString("mix"), "25.0");
    EXPECT_EQ(u.parameterString("code rate"), "0.100");
    EXPECT_NE(u.program().find("<coding_rate>0.100000001</coding_rate>"), std::string::npos);
    EXPECT_NE(u.getUserData("Kc_l").find('.'), std::string::npos);
    std::setlocale(LC_ALL, saved.c_str());
}
