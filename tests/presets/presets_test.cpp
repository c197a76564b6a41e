/*
 * Checks how programs and banks are written as XML text and read back, without the plug-in around
 * them. Small builders put documents together from fragments, a seeded generator supplies programs
 * with extreme values, and one field-by-field comparison judges the results, floats by their bits.
 * The tests go from the default model to the exact text written, then to round trips, to the rules
 * by which elements are matched, and last to documents that must be refused. Reading cases are
 * tables whose entries hold a document and a function that states the outcome, and they are run
 * through the program reader, the bank reader or both. Some tests change the process locale
 * through a guard object that sets it back when it goes.
 */
#include "framework/text.h"
#include "presets/PresetXml.h"
#include "presets/TessaloquinBank.h"
#include "presets/TessaloquinProgram.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using tessa::TessaloquinBank;
using tessa::TessaloquinProgram;

namespace {

// ---------------------------------------------------------------------------------------------
// Fixtures

// The value lines of a default program named "Init 1", without indentation.
const std::vector<std::string> kDefaultValueLines = {
    "<name>Init 1</name>",
    "<author/>",
    "<order>4</order>",
    "<stereo_link>0</stereo_link>",
    "<coding_warp>0</coding_warp>",
    "<coding_rate>0.100000001</coding_rate>",
    "<coding_mix>1</coding_mix>",
    "<coding_method>0</coding_method>",
    "<coding_base_freq>110</coding_base_freq>",
    "<coding_neg_freq_dev>0.5</coding_neg_freq_dev>",
    "<decoding_warp>0</decoding_warp>",
    "<decoding_rotate>0</decoding_rotate>",
    "<decoding_rez>1</decoding_rez>",
    "<mix>1</mix>",
    "<out>1</out>",
};

// The program document of a default program named Init 1, as older versions wrote it.
const std::string kDefaultProgramWithoutCfdRez = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                                 "<program plugin=\"tessaloquin\" version=\"0.1\">\n"
                                                 "\t<name>Init 1</name>\n"
                                                 "\t<author/>\n"
                                                 "\t<order>4</order>\n"
                                                 "\t<stereo_link>0</stereo_link>\n"
                                                 "\t<coding_warp>0</coding_warp>\n"
                                                 "\t<coding_rate>0.100000001</coding_rate>\n"
                                                 "\t<coding_mix>1</coding_mix>\n"
                                                 "\t<coding_method>0</coding_method>\n"
                                                 "\t<coding_base_freq>110</coding_base_freq>\n"
                                                 "\t<coding_neg_freq_dev>0.5</coding_neg_freq_dev>\n"
                                                 "\t<decoding_warp>0</decoding_warp>\n"
                                                 "\t<decoding_rotate>0</decoding_rotate>\n"
                                                 "\t<decoding_rez>1</decoding_rez>\n"
                                                 "\t<mix>1</mix>\n"
                                                 "\t<out>1</out>\n"
                                                 "</program>\n"
                                                 "\n";

// The same program as written now: one more line for the cfd rez value.
const std::string kDefaultProgram = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                    "<program plugin=\"tessaloquin\" version=\"0.1\">\n"
                                    "\t<name>Init 1</name>\n"
                                    "\t<author/>\n"
                                    "\t<order>4</order>\n"
                                    "\t<stereo_link>0</stereo_link>\n"
                                    "\t<coding_warp>0</coding_warp>\n"
                                    "\t<coding_rate>0.100000001</coding_rate>\n"
                                    "\t<coding_mix>1</coding_mix>\n"
                                    "\t<coding_method>0</coding_method>\n"
                                    "\t<coding_base_freq>110</coding_base_freq>\n"
                                    "\t<coding_neg_freq_dev>0.5</coding_neg_freq_dev>\n"
                                    "\t<decoding_warp>0</decoding_warp>\n"
                                    "\t<decoding_rotate>0</decoding_rotate>\n"
                                    "\t<decoding_rez>1</decoding_rez>\n"
                                    "\t<mix>1</mix>\n"
                                    "\t<out>1</out>\n"
                                    "\t<cfd_rez>0</cfd_rez>\n"
                                    "</program>\n"
                                    "\n";

// Ends with a line break, so the element that follows starts on a line of its own, as in the
// documents the writer makes.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The children go in as they are, without indentation, so a test controls exactly what the parser
// sees. Another plugin value turns the result into a foreign document.
std::string programDocument(const std::string& children, const std::string& plugin = "tessaloquin")
{
    return kDeclaration + "<program plugin=\"" + plugin + "\" version=\"0.1\">" + children + "</program>\n";
}

// The same element without declaration or closing line break, to be placed inside a bank document.
std::string programElement(const std::string& children, const std::string& plugin = "tessaloquin")
{
    return "<program plugin=\"" + plugin + "\" version=\"0.1\">" + children + "</program>";
}

// The root carries a plugin value of its own, separate from those of the programs inside, so a
// test can make either one foreign.
std::string bankDocument(const std::string& children, const std::string& plugin = "tessaloquin")
{
    return kDeclaration + "<program_bank plugin=\"" + plugin + "\" version=\"0.1\">" + children +
           "</program_bank>\n";
}

// ---------------------------------------------------------------------------------------------
// Comparison

std::uint32_t bits(float f)
{
    // Copying the bytes is the defined way to see a float's pattern. With it 0.0f (0x00000000) and
    // -0.0f (0x80000000) differ, although == calls them equal.
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Field by field; floats bit for bit, so that -0 and 0 differ.
::testing::AssertionResult same(const TessaloquinProgram& a, const TessaloquinProgram& b)
{
    // Differences are collected instead of returned at the first one, so a failure lists the
    // fields that went wrong together.
    std::string diff;
    const auto text = [&](const char* n, const std::string& x, const std::string& y) {
        if (x != y) diff += std::string(" ") + n + ": \"" + x + "\" vs \"" + y + "\"";
    };
    const auto integer = [&](const char* n, std::int32_t x, std::int32_t y) {
        if (x != y) diff += std::string(" ") + n + ": " + std::to_string(x) + " vs " + std::to_string(y);
    };
    // Nine-digit texts keep the report useful: values one bit apart print differently, and a lost
    // sign shows as "-0 vs 0".
    const auto real = [&](const char* n, float x, float y) {
        if (bits(x) != bits(y))
            diff +=
                std::string(" ") + n + ": " + kor::text::formatFloat(x) + " vs " + kor::text::formatFloat(y);
    };
    // A field missing from this list would be compared nowhere, and a reader or writer that
    // dropped it would still pass. A new program field needs a line here and one in anyProgram().
    text("name", a.name, b.name);
    text("author", a.author, b.author);
    integer("order", a.order, b.order);
    integer("stereoLink", a.stereoLink, b.stereoLink);
    real("codingWarp", a.codingWarp, b.codingWarp);
    real("codingRate", a.codingRate, b.codingRate);
    real("codingMix", a.codingMix, b.codingMix);
    integer("codingMethod", a.codingMethod, b.codingMethod);
    real("codingBaseFreq", a.codingBaseFreq, b.codingBaseFreq);
    real("codingNegFreqDev", a.codingNegFreqDev, b.codingNegFreqDev);
    real("cfdRez", a.cfdRez, b.cfdRez);
    real("decodingWarp", a.decodingWarp, b.decodingWarp);
    integer("decodingRotate", a.decodingRotate, b.decodingRotate);
    real("decodingRez", a.decodingRez, b.decodingRez);
    real("mix", a.mix, b.mix);
    real("out", a.out, b.out);
    if (diff.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "programs differ:" << diff;
}

// The other fields keep their defaults, which is what a document with nothing but a name must
// give.
TessaloquinProgram named(const std::string& name)
{
    TessaloquinProgram p;
    p.name = name;
    return p;
}

// ---------------------------------------------------------------------------------------------
// Random programs (seeded: the same programs on every run)

class RandomPrograms {
  public:
    // The sequence of mt19937 is fixed by the C++ standard. The methods take remainders of its raw
    // numbers instead of using the library's distributions, whose results may differ between
    // implementations.
    explicit RandomPrograms(std::uint32_t seed) : rng_(seed) {}

    float anyFiniteFloat()
    {
        // Values where text conversion tends to go wrong: both zeros, the borders between denormal
        // and normal, the largest magnitudes, and numbers that need the full nine digits. 16777217
        // is 2^24 + 1, which a float cannot hold, so it is stored as 16777216.
        static const float kSpecial[] = {
            0.0f,
            -0.0f,
            0.1f,
            1e-5f,
            std::numeric_limits<float>::denorm_min(),
            -std::numeric_limits<float>::denorm_min(),
            std::numeric_limits<float>::min(),                       // smallest normal
            std::nextafter(std::numeric_limits<float>::min(), 0.0f), // largest denormal
            std::numeric_limits<float>::max(),
            std::numeric_limits<float>::lowest(),
            std::nextafter(1.0f, 2.0f),
            16777217.0f,
            3.40282e38f,
        };
        // About one draw in four takes a special value; the rest are random bit patterns, which
        // spread over the exponents far more evenly than a random number between two limits would.
        if (rng_() % 4 == 0) return kSpecial[rng_() % (sizeof kSpecial / sizeof kSpecial[0])];
        for (;;) {
            const std::uint32_t b = static_cast<std::uint32_t>(rng_());
            float f;
            std::memcpy(&f, &b, sizeof f);
            // Infinities and NaNs are drawn again, because the reader treats such values as
            // missing and they could not make a round trip. They are one pattern in 256, so the
            // loop ends quickly.
            if (std::isfinite(f)) return f;
        }
    }

    std::int32_t anyLong()
    {
        static const std::int32_t kSpecial[] = {0, -1, 1, std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max()};
        // The 5 is the length of kSpecial and has to change with it, or new entries are not drawn.
        if (rng_() % 4 == 0) return kSpecial[rng_() % 5];
        // The generator's result type may be wider than 32 bits. Going through uint32_t first
        // gives the signed cast a plain 32-bit pattern to take over.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(rng_()));
    }

    // Markup characters, quotes, blanks inside, and multi-byte UTF-8. A text made only of blanks
    // is left out: the parser keeps no element text that is nothing but blanks.
    std::string anyText()
    {
        // "&amp;" stands here as literal text: the writer has to escape its ampersand again, or it
        // comes back as a single "&". "]]>" and "-->" are closing marks of CDATA and comments,
        // which must have no effect inside a text.
        static const char* kPieces[] = {"a",
                                        "Z",
                                        "7",
                                        " ",
                                        "&",
                                        "<",
                                        ">",
                                        "'",
                                        "\"",
                                        "&amp;",
                                        "]]>",
                                        "-->",
                                        "\t",
                                        "\n",
                                        "\r",
                                        "\xC3\xA9",
                                        "\xE2\x82\xAC",
                                        "\xF0\x9F\x8E\xB9",
                                        "\xE6\x97\xA5",
                                        "=",
                                        "/",
                                        "?",
                                        "!",
                                        "#",
                                        ";",
                                        "x"};
        std::string s;
        // Between 0 and 23 pieces.
        const int n = static_cast<int>(rng_() % 24);
        for (int i = 0; i < n; ++i)
            s += kPieces[rng_() % (sizeof kPieces / sizeof kPieces[0])];
        // For an empty string the search also finds nothing, so an empty text becomes "k" too.
        // Empty names are therefore not produced here; the reading cases cover them.
        if (s.find_first_not_of(" \t\n\r") == std::string::npos) s += "k";
        return s;
    }

    TessaloquinProgram anyProgram()
    {
        // Values far outside what the plug-in accepts are wanted: the preset model stores and
        // writes what it is given, and a clamp on this path would show up as a failed round trip.
        TessaloquinProgram p;
        p.name = anyText();
        p.author = anyText();
        p.order = anyLong();
        p.stereoLink = anyLong();
        p.codingWarp = anyFiniteFloat();
        p.codingRate = anyFiniteFloat();
        p.codingMix = anyFiniteFloat();
        p.codingMethod = anyLong();
        p.codingBaseFreq = anyFiniteFloat();
        p.codingNegFreqDev = anyFiniteFloat();
        p.cfdRez = anyFiniteFloat();
        p.decodingWarp = anyFiniteFloat();
        p.decodingRotate = anyLong();
        p.decodingRez = anyFiniteFloat();
        p.mix = anyFiniteFloat();
        p.out = anyFiniteFloat();
        return p;
    }

  private:
    std::mt19937 rng_;
};

// Runs f and expects an exception of type E with exactly this message.
template <typename E> void expectThrowWithMessage(const std::function<void()>& f, const std::string& message)
{
    // The handler for E stands first, so an exception derived from E is accepted as well. Any
    // other standard exception is turned into a failure with its text, instead of ending the test
    // without a word about what was expected.
    try {
        f();
        ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    } catch (const E& e) {
        // The comparison goes through std::string, so it is the characters that count and not the
        // pointers.
        EXPECT_EQ(e.what(), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other exception: " << e.what() << ", expected \"" << message << "\"";
    }
}

// Puts the process in a comma-decimal locale for the life of the object (skips when missing).
class GermanNumbers {
  public:
    // setlocale acts on the whole process and returns null, changing nothing, when the locale is
    // not installed. The user of the object has to ask ok() before relying on it.
    GermanNumbers() : ok_(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {}
    // Goes back to "C" and not to whatever was in force before, so these objects cannot be nested.
    ~GermanNumbers() { std::setlocale(LC_ALL, "C"); }
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

} // namespace

// =============================================================================================
// Program and bank model

TEST(PresetModel, FreshBankHoldsSixteenDefaultPrograms)
{
    const TessaloquinBank bank;
    EXPECT_EQ(bank.currentProgramIndex, 0u);
    ASSERT_EQ(bank.programs.size(), 16u);
    for (int n = 1; n <= 16; ++n) {
        const TessaloquinProgram& p = bank.programs[n - 1];
        // Fields not set below, such as the rotation, the method and cfdRez, come from the default
        // constructor on both sides. The assignments pin the defaults that are not zero.
        TessaloquinProgram expected;
        expected.name = "Init " + std::to_string(n);
        expected.order = 4;
        expected.codingRate = 0.1f;
        expected.codingMix = 1.0f;
        expected.codingBaseFreq = 110.0f;
        expected.codingNegFreqDev = 0.5f;
        expected.decodingRez = 1.0f;
        expected.mix = 1.0f;
        expected.out = 1.0f;
        EXPECT_TRUE(same(p, expected)) << "program " << n;
    }
}

TEST(PresetModel, CurrentProgramChecksTheIndex)
{
    TessaloquinBank bank;
    // 15 is the last valid index of a fresh bank. Setting the index checks nothing; the check
    // happens when the program is asked for.
    bank.currentProgramIndex = 15;
    EXPECT_EQ(bank.currentProgram().name, "Init 16");
    bank.currentProgramIndex = 16;
    expectThrowWithMessage<std::logic_error>([&] { bank.currentProgram(); },
                                             "current program index exceeds bank size");
    // The const overload is a separate function and needs its own check of the same bound.
    const TessaloquinBank& constBank = bank;
    expectThrowWithMessage<std::logic_error>([&] { constBank.currentProgram(); },
                                             "current program index exceeds bank size");
    // In an empty bank even index 0 is out of range, because the index must be below the size and
    // the size is 0.
    bank.programs.clear();
    bank.currentProgramIndex = 0;
    expectThrowWithMessage<std::logic_error>([&] { bank.currentProgram(); },
                                             "current program index exceeds bank size");
}

TEST(PresetModel, CopiesCarryEveryFieldCfdRezIncluded)
{
    // Random values make the fields differ from their defaults, so a copy that skipped one would
    // be noticed.
    RandomPrograms random(7);
    const TessaloquinProgram source = random.anyProgram();
    TessaloquinProgram copy(source);
    EXPECT_TRUE(same(copy, source));
    TessaloquinProgram assigned;
    assigned = source;
    EXPECT_TRUE(same(assigned, source));
    EXPECT_EQ(bits(assigned.cfdRez), bits(source.cfdRez));
}

// =============================================================================================
// Writing

TEST(PresetWriting, DefaultProgramDocumentByteForByte)
{
    // The whole text is compared, which fixes the order of the elements, the tabs and the blank
    // line at the end as well as the values.
    EXPECT_EQ(named("Init 1").str(), kDefaultProgram);
}

TEST(PresetWriting, BankDocumentNestsProgramsOneTabDeeper)
{
    TessaloquinBank bank;
    // A fresh bank has sixteen programs; two are enough to show the nesting.
    bank.programs.resize(2);
    bank.programs[0] = named("Init 1");
    bank.programs[1] = named("Init 1");
    bank.programs[1].cfdRez = 0.25f;
    bank.currentProgramIndex = 1; // not part of the document

    std::string expected = kDeclaration + "<program_bank plugin=\"tessaloquin\" version=\"0.1\">\n";
    // The two programs differ in this one value. cfd_rez is written after out, at the end,
    // although the model keeps it among the coding fields.
    for (const char* cfdRez : {"0", "0.25"}) {
        expected += "\t<program plugin=\"tessaloquin\" version=\"0.1\">\n";
        for (const std::string& line : kDefaultValueLines)
            expected += "\t\t" + line + "\n";
        expected += std::string("\t\t<cfd_rez>") + cfdRez + "</cfd_rez>\n";
        expected += "\t</program>\n";
    }
    expected += "</program_bank>\n\n";
    EXPECT_EQ(bank.str(), expected);
}

TEST(PresetWriting, MarkupInTextsIsEscaped)
{
    // Contains the five characters that XML has named entities for. The quotes would not need
    // escaping inside an element, but the writer does it and the text is pinned that way.
    TessaloquinProgram p = named("a&b<c>d'e\"f");
    p.author = "\xC3\xA9t\xC3\xA9";
    const std::string text = p.str();
    // The leading tab and the line break are part of the search, so the element must also stand
    // indented on a line of its own.
    EXPECT_NE(text.find("\t<name>a&amp;b&lt;c&gt;d&apos;e&quot;f</name>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t<author>\xC3\xA9t\xC3\xA9</author>\n"), std::string::npos) << text;
    EXPECT_TRUE(same(TessaloquinProgram(text), p));
}

TEST(PresetWriting, NumberTexts)
{
    // Nine significant digits with trailing zeros dropped: 0.5 stays "0.5", while 0.1f shows its
    // real value, 0.100000001. Very small and very large values switch to an exponent of at least
    // two digits, as in 9.99999975e-06.
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0.1f, "0.100000001"},
        {110.0f, "110"},
        {0.5f, "0.5"},
        {1.0f, "1"},
        {0.0f, "0"},
        {1e-5f, "9.99999975e-06"},
        {-0.0f, "-0"},
        {-2.5f, "-2.5"},
        {std::numeric_limits<float>::denorm_min(), "1.40129846e-45"},
        {3.40282347e38f, "3.40282347e+38"},
    };
    for (const Case& c : cases) {
        TessaloquinProgram p;
        p.mix = c.value;
        EXPECT_NE(p.str().find(std::string("\t<mix>") + c.text + "</mix>\n"), std::string::npos) << c.text;
    }
    TessaloquinProgram p;
    // Written as a difference because 2147483648 does not fit an int, and the minus sign would be
    // applied to that literal afterwards.
    p.order = -2147483647 - 1;
    p.decodingRotate = 2147483647;
    EXPECT_NE(p.str().find("\t<order>-2147483648</order>\n"), std::string::npos);
    EXPECT_NE(p.str().find("\t<decoding_rotate>2147483647</decoding_rotate>\n"), std::string::npos);
}

// =============================================================================================
// Round trips

TEST(PresetRoundTrip, RandomProgramsComeBackBitForBit)
{
    RandomPrograms random(20240611);
    std::vector<TessaloquinProgram> written;
    for (int i = 0; i < 300; ++i) {
        const TessaloquinProgram p = random.anyProgram();
        const TessaloquinProgram back(p.str());
        // The text is printed on failure, since it shows whether the writer or the reader lost the
        // value.
        ASSERT_TRUE(same(back, p)) << p.str();
        written.push_back(p);
    }
    // The same 300 programs again as one bank: reading is not tied to the sixteen programs of a
    // fresh bank, and their order must hold.
    TessaloquinBank bank;
    bank.programs = written;
    const TessaloquinBank back(bank.str());
    ASSERT_EQ(back.programs.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i)
        ASSERT_TRUE(same(back.programs[i], written[i])) << i;
}

TEST(PresetRoundTrip, FloatTextsReadBackExactly)
{
    // Nine significant digits reproduce every finite float; a wide sample of bit patterns.
    RandomPrograms random(99);
    for (int i = 0; i < 50000; ++i) {
        const float f = random.anyFiniteFloat();
        // A starting value unlike the samples, so that a conversion that leaves its target alone
        // does not pass by accident.
        float back = 12345.0f;
        tessa::lexical_set(back, kor::text::formatFloat(f).c_str());
        ASSERT_EQ(bits(back), bits(f)) << kor::text::formatFloat(f);
    }
}

TEST(PresetRoundTrip, CfdRezTravelsAndOldDocumentsReadZero)
{
    // Older documents have no cfd_rez element: a program read from one has the default 0.
    EXPECT_TRUE(same(TessaloquinProgram(kDefaultProgramWithoutCfdRez), named("Init 1")));
    // Both forms of the document give the same program, because the added element holds the
    // default.
    EXPECT_TRUE(same(TessaloquinProgram(kDefaultProgram), named("Init 1")));

    TessaloquinProgram p = named("Init 1");
    p.cfdRez = 0.375f;
    EXPECT_EQ(TessaloquinProgram(p.str()).cfdRez, 0.375f);

    // Reading into an existing program, a missing element leaves the value alone like any other.
    TessaloquinProgram existing;
    existing.cfdRez = 0.75f;
    // fromString changes what the document mentions and keeps the rest. A constructor starts from
    // defaults instead, so the same document gives 0.75 here and 0 above.
    existing.fromString(kDefaultProgramWithoutCfdRez);
    EXPECT_EQ(existing.cfdRez, 0.75f);
    existing.fromString(kDefaultProgram);
    EXPECT_EQ(existing.cfdRez, 0.0f);

    // The program without the element stands first and the one with 0.5 second. The programs in a
    // bank start from defaults independently, so neither value reaches the other.
    const TessaloquinBank bank(
        bankDocument(programElement("<name>a</name><out>2</out>") +
                     programElement("<name>b</name><out>2</out><cfd_rez>0.5</cfd_rez>")));
    ASSERT_EQ(bank.programs.size(), 2u);
    EXPECT_EQ(bank.programs[0].cfdRez, 0.0f);
    EXPECT_EQ(bank.programs[1].cfdRez, 0.5f);
}

TEST(PresetRoundTrip, BankIndexIsNotCarried)
{
    TessaloquinBank bank;
    // An index other than 0 is needed here, or losing it would not show.
    bank.currentProgramIndex = 9;
    const TessaloquinBank back(bank.str());
    EXPECT_EQ(back.currentProgramIndex, 0u);
    // The texts agree although the indices differ, because the document has no place for the
    // index.
    EXPECT_EQ(back.str(), bank.str());
}

TEST(PresetRoundTrip, NumbersIgnoreACommaDecimalLocale)
{
    // Has to stay alive to the end of the test, as its destructor switches back to "C". The
    // assertion stops the test when the locale is missing, where the rest would prove nothing.
    GermanNumbers locale;
    ASSERT_TRUE(locale.ok()) << "scripts/setup.sh generates de_DE.UTF-8";
    EXPECT_EQ(named("Init 1").str(), kDefaultProgram);
    RandomPrograms random(5);
    for (int i = 0; i < 50; ++i) {
        // Writing and reading both happen under the comma locale. Two errors that cancel out would
        // pass here, which is why exact texts are checked before and after the loop.
        const TessaloquinProgram p = random.anyProgram();
        ASSERT_TRUE(same(TessaloquinProgram(p.str()), p));
    }
    TessaloquinProgram rate;
    rate.codingRate = 0.1f;
    EXPECT_NE(rate.str().find("<coding_rate>0.100000001</coding_rate>"), std::string::npos);
    EXPECT_EQ(TessaloquinProgram(rate.str()).codingRate, 0.1f);
}

// =============================================================================================
// Reading: which elements count

namespace {

// The expected outcome is given as changes to a default program, so a case names just the fields
// that its document is meant to reach.
struct ReadCase {
    const char* what;
    std::string children;                              // inside <program plugin="tessaloquin">
    std::function<void(TessaloquinProgram&)> expected; // applied to a default program
};

} // namespace

TEST(PresetReading, ElementMatching)
{
    const std::vector<ReadCase> cases = {
        {"only a name", "<name>solo</name>", [](TessaloquinProgram& p) { p.name = "solo"; }},
        {"stereo_link and coding_mix missing",
         "<name>n</name><author>a</author><order>6</order><coding_warp>0.25</coding_warp>"
         "<coding_rate>0.5</coding_rate><coding_method>2</coding_method><out>0.5</out>",
         [](TessaloquinProgram& p) {
             // The missing elements do not disturb the search for those after them: coding_warp is
             // found after order although stereo_link is absent, and the missing fields keep their
             // defaults.
             p.name = "n";
             p.author = "a";
             p.order = 6;
             p.codingWarp = 0.25f;
             p.codingRate = 0.5f;
             p.codingMethod = 2;
             p.out = 0.5f;
         }},
        {"order after coding_rate hides the elements before it",
         "<name>n</name><stereo_link>1</stereo_link><coding_warp>0.25</coding_warp>"
         "<coding_rate>0.5</coding_rate><order>7</order><coding_mix>0.75</coding_mix><mix>0.5</mix>",
         [](TessaloquinProgram& p) {
             // The reader looks for the fields in a fixed order and starts after the last element
             // it matched. Order is found behind coding_rate, so stereo_link, coding_warp and
             // coding_rate, which are sought later, lie before the starting point and keep their
             // defaults.
             p.name = "n";
             p.order = 7;
             p.codingMix = 0.75f;
             p.mix = 0.5f;
         }},
        {"names differing in letter case are not ours",
         "<Name>x</Name><ORDER>7</ORDER><Mix>0.5</Mix><coding_Rate>0.5</coding_Rate><out>2</out>",
         [](TessaloquinProgram& p) { p.out = 2.0f; }},
        {"unknown elements, attributes, comments and instructions are passed over",
         "<name a=\"1\">n</name><!-- <order>9</order> --><extra><order>8</order></extra><?pi x?>"
         "<![CDATA[<order>7</order>]]><order unit=\"poles\">5</order>",
         [](TessaloquinProgram& p) {
             // Three other orders are offered and none counts: 9 is inside a comment, 8 is a
             // grandchild and 7 is CDATA text. The attribute on the real element has no effect.
             p.name = "n";
             p.order = 5;
         }},
        {"the first of two equal elements counts",
         "<name>n</name><order>5</order><order>6</order><mix>0.5</mix><mix>0.25</mix>",
         [](TessaloquinProgram& p) {
             // A search stops at its first match and the next field is sought from there, so the
             // later order of 6 and mix of 0.25 are passed over.
             p.name = "n";
             p.order = 5;
             p.mix = 0.5f;
         }},
        {"name after author: the author stands before the last match",
         "<author>a</author><name>n</name><order>5</order>",
         [](TessaloquinProgram& p) {
             // The name is sought first and matches the second child. The author stands before it
             // and stays at its default.
             p.name = "n";
             p.order = 5;
         }},
        {"no name element: empty name, search from the first child",
         "<author>a</author><order>5</order><out>2</out>",
         [](TessaloquinProgram& p) {
             // Without a match there is no element to continue from, so the search for the author
             // begins at the first child and finds it there.
             p.name = "";
             p.author = "a";
             p.order = 5;
             p.out = 2.0f;
         }},
        {"an empty name element gives an empty name", "<name/><order>5</order>",
         [](TessaloquinProgram& p) {
             p.name = "";
             p.order = 5;
         }},
        {"texts keep their blanks and entity references are translated",
         "<name> a&amp;b&lt;c&gt;&apos;&quot;&#65;&#x42; </name><author>\t\xC3\xA9\n</author>",
         [](TessaloquinProgram& p) {
             // The two numeric references give 65 = 'A' and hexadecimal 42 = 'B'. The blanks at
             // both ends belong to the name.
             p.name = " a&b<c>'\"AB ";
             p.author = "\t\xC3\xA9\n";
         }},
        {"a zero character reference ends a text", "<name>ab&#0;cd</name><order>5&#0;x</order>",
         [](TessaloquinProgram& p) {
             // The reference turns into a zero byte and texts are read up to the first one, so the
             // name ends after "ab" and the order is read as "5", without the x that would make it
             // a bad number.
             p.name = "ab";
             p.order = 5;
         }},
        {"number spellings the conversion takes",
         "<name/><order>+12</order><stereo_link>-0</stereo_link><coding_warp>.5</coding_warp>"
         "<coding_rate>5.</coding_rate><coding_mix>1E-2</coding_mix><coding_method>0003</coding_method>"
         "<coding_base_freq>4.0</coding_base_freq><coding_neg_freq_dev>-0</coding_neg_freq_dev>"
         "<decoding_warp>1e-50</decoding_warp><decoding_rotate>-2147483648</decoding_rotate>",
         [](TessaloquinProgram& p) {
             // A leading plus, leading zeros, a bare point at either end and a capital E are
             // accepted. 1e-50 is too small for a float and becomes 0 instead of an error.
             p.order = 12;
             p.stereoLink = 0;
             p.codingWarp = 0.5f;
             p.codingRate = 5.0f;
             p.codingMix = 0.01f;
             p.codingMethod = 3;
             p.codingBaseFreq = 4.0f;
             // A float field keeps the sign of -0, which the comparison by bits can see. The
             // whole-number field given "-0" has no such sign and is plain 0.
             p.codingNegFreqDev = -0.0f;
             p.decodingWarp = 0.0f;
             p.decodingRotate = -2147483647 - 1;
         }},
        {"whole-number fields take any number, rounded to the nearest whole one and kept in 32 bits",
         "<name/><order>4.0</order><stereo_link>0.5</stereo_link><coding_method>-2.5</coding_method>"
         "<decoding_rotate>2147483648</decoding_rotate>",
         [](TessaloquinProgram& p) {
             // Halves go away from zero: 0.5 becomes 1 and -2.5 becomes -3. 2147483648 is one
             // above the 32-bit maximum and is held at 2147483647.
             p.order = 4;
             p.stereoLink = 1;
             p.codingMethod = -3;
             p.decodingRotate = 2147483647;
         }},
        {"a whole-number field beyond 32 bits saturates",
         "<name/><order>-1e30</order><coding_method>3e38</coding_method>",
         [](TessaloquinProgram& p) {
             // Both numbers fit a float, so the conversion succeeds and the limit is applied when
             // the value is narrowed. A number beyond the float range is refused instead, as 1e400
             // is in the failure cases.
             p.order = -2147483647 - 1;
             p.codingMethod = 2147483647;
         }},
        {"a value that is not finite counts as missing",
         "<name/><coding_rate>nan</coding_rate><coding_mix>-inf</coding_mix><coding_base_freq>INFINITY</"
         "coding_base_freq>"
         "<decoding_rez>-nan</decoding_rez><out>2</out><mix>nan(1)</mix><cfd_rez>0.5</cfd_rez>",
         // (whole-number fields alike: <order>nan</order> is passed over)
         [](TessaloquinProgram& p) {
             // "out" stands before "mix": it is found only because the nan "mix" did not become
             // the last matched element.
             p.out = 2.0f;
             p.cfdRez = 0.5f;
         }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The change is applied to a fresh default program for each case, so nothing carries over
        // from one table entry to the next.
        TessaloquinProgram expected;
        c.expected(expected);
        const std::string text = programDocument(c.children);
        EXPECT_TRUE(same(TessaloquinProgram(text), expected)) << text;
        // The same element read as part of a bank.
        const std::vector<TessaloquinProgram> list =
            TessaloquinBank::fromString(bankDocument(programElement(c.children)));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(same(list[0], expected));
    }
}

TEST(PresetReading, DocumentShapesAroundTheProgram)
{
    // Has no version attribute. Neither its absence here nor a version of 2 further down keeps the
    // document from being read.
    const std::string body = "<program plugin=\"tessaloquin\"><name>n</name><order>5</order></program>";
    // These shapes lead to the same program. With two programs at the top level the first counts,
    // and with two plugin attributes the first value is compared. The text with a zero byte is
    // given its length, 9, because a plain literal would end at that byte.
    const std::string texts[] = {
        body,                                 // no declaration
        "\xEF\xBB\xBF" + kDeclaration + body, // byte order mark
        "<!DOCTYPE program [<!ELEMENT program ANY>]>\n<!-- saved -->\n" + body,
        "<other plugin=\"tessaloquin\"><program plugin=\"x\"/></other>" + body, // nested one is not top-level
        body + "<program plugin=\"tessaloquin\"><name>second</name></program>",
        body + std::string("\0<garbage", 9), // a zero byte ends the text
        "<program version=\"2\" plugin=\"tessaloquin\" plugin=\"x\"><name>n</name><order>5</order></program>",
        "<program plugin=\"tessaloquin\"><name>n</name><order>5</order></other>", // closing names unchecked
    };
    for (const std::string& text : texts) {
        const TessaloquinProgram p(text);
        EXPECT_EQ(p.name, "n") << text;
        EXPECT_EQ(p.order, 5) << text;
    }
}

// =============================================================================================
// Reading: failures

namespace {

// The check receives the reading step as a function, runs it and states which exception it
// expects, so one table can mix exception types and messages.
struct FailCase {
    const char* what;
    std::string text;
    std::function<void(const std::function<void()>&)> check;
};

std::function<void(const std::function<void()>&)> logicError(const char* message)
{
    // The lambda captures the pointer and not the characters, so the message has to outlive it.
    // The string literals passed in the tables last for the whole program.
    return
        [message](const std::function<void()>& f) { expectThrowWithMessage<std::logic_error>(f, message); };
}

std::function<void(const std::function<void()>&)> badCast()
{
    // The type alone is checked here, without comparing the message.
    return [](const std::function<void()>& f) { EXPECT_THROW(f(), boost::bad_lexical_cast); };
}

// Malformed XML: the parser's exception, which is a std::exception but no logic error.
std::function<void(const std::function<void()>&)> parseError()
{
    return [](const std::function<void()>& f) { EXPECT_THROW(f(), rapidxml::parse_error); };
}

std::string nested(int depth, const std::string& inner = "")
{
    // Builds a chain of elements, one inside the other: nested(2) is "<x><x></x></x>".
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<x>";
    s += inner;
    for (int i = 0; i < depth; ++i)
        s += "</x>";
    return s;
}

} // namespace

TEST(PresetReading, ProgramFailuresLeaveTheProgramUntouched)
{
    // The plug-in name must match exactly, so a capital letter or a trailing blank is refused.
    // Numbers must be used up to the last character: "4 " and "4,0" fail although they begin with
    // a valid 4.
    const std::vector<FailCase> cases = {
        {"empty text", "", logicError("incompatible plugin")},
        {"no program element", kDeclaration + "<programme plugin=\"tessaloquin\"/>\n",
         logicError("incompatible plugin")},
        {"a bank document", TessaloquinBank().str(), logicError("incompatible plugin")},
        {"another plug-in", programDocument("<name>n</name>", "Tessaloquin"),
         logicError("incompatible plugin")},
        {"plugin value with a blank", programDocument("<name>n</name>", "tessaloquin "),
         logicError("incompatible plugin")},
        {"no plugin attribute", kDeclaration + "<program version=\"0.1\"><name>n</name></program>",
         logicError("incompatible plugin")},
        {"order 4,0", programDocument("<name>n</name><order>4,0</order>"), badCast()},
        {"order 1.000 (grouped)", programDocument("<name>n</name><order>1.000.000</order>"), badCast()},
        {"order with a blank before", programDocument("<name>n</name><order> 4</order>"), badCast()},
        {"order with a blank after", programDocument("<name>n</name><order>4 </order>"), badCast()},
        {"order beyond the float range", programDocument("<name>n</name><order>1e400</order>"), badCast()},
        {"empty number", programDocument("<name>n</name><order/>"), badCast()},
        {"decimal comma", programDocument("<name>n</name><mix>0,5</mix>"), badCast()},
        {"float beyond range", programDocument("<name>n</name><mix>1e39</mix>"), badCast()},
        {"a late bad number", programDocument("<name>n</name><order>7</order><out>loud</out>"), badCast()},
        {"not XML", "just some words", parseError()},
        {"unclosed element", kDeclaration + "<program plugin=\"tessaloquin\"><name>n</name>", parseError()},
        {"zero byte inside the element",
         std::string("<program plugin=\"tessaloquin\"><name>n") + '\0' + "</name></program>", parseError()},
        {"bad character reference", programDocument("<name>&#xZZ;</name>"), parseError()},
        {"nesting beyond the limit",
         "<program plugin=\"tessaloquin\"><name>n</name>" + nested(64) + "</program>",
         [](const std::function<void()>& f) {
             // The program element counts as a level: 1 + 64 = 65, one more than the limit of 64.
             expectThrowWithMessage<std::runtime_error>(f, "preset document nested too deeply");
         }},
    };
    RandomPrograms random(3);
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from random values, so a field overwritten before the error would show. In the
        // case with the late bad number, order 7 is already read when out fails, and it must not
        // reach the program.
        const TessaloquinProgram before = random.anyProgram();
        TessaloquinProgram p = before;
        c.check([&] { p.fromString(c.text); });
        EXPECT_TRUE(same(p, before));
        // The constructor has no earlier state to protect, but it must report the same error as
        // fromString.
        c.check([&] { TessaloquinProgram constructed(c.text); });
    }
}

TEST(PresetReading, NestingUpToTheLimitReads)
{
    // The program element plus 63 levels below it: 64 in all.
    const TessaloquinProgram p("<program plugin=\"tessaloquin\"><name>n</name>" + nested(63) +
                               "<order>5</order></program>");
    // Both values survive the deep branch between them: an unknown sibling is passed over whatever
    // its depth, as long as the limit holds.
    EXPECT_EQ(p.name, "n");
    EXPECT_EQ(p.order, 5);
    // Far too deep for the parser's recursion: refused before parsing, quickly and safely.
    std::string deep;
    // The elements are left open, so the parser would call this malformed. Getting the nesting
    // error instead shows that the depth is checked first.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    expectThrowWithMessage<std::runtime_error>([&] { TessaloquinProgram{deep}; },
                                               "preset document nested too deeply");
    // The bank constructor has to apply the same limit by itself, since it parses its own text.
    expectThrowWithMessage<std::runtime_error>([&] { TessaloquinBank{deep}; },
                                               "preset document nested too deeply");
}

TEST(PresetReading, NestingIsCountedAsTheParserSeesIt)
{
    // Tag-like text inside attribute values, comments, CDATA, instructions and document types
    // opens or closes nothing; the count must agree with the tree the parser builds.
    const std::string texts[] = {
        "<a><b><c/></b></a>",
        "<a x=\"</a></a>\" y='<b><b>'><b/></a>",
        "<a><!-- </a> <b> --><b><![CDATA[</b></a>]]><c></c></b></a>",
        "<!DOCTYPE a [<!ENTITY e \"</a>\"> [nested]]><a><?pi </a> ?><b></b></a>",
        "<?xml version=\"1.0\"?><a><?xml x='?></a>'?><b/></a>",
        "<a<b><c></c></a<b>", // '<' belongs to an element name
        "<a>text &lt;b&gt; <b>more</b></a>",
        "<a></a><b><c><d/></c></b>",
        "<a><b></b ></a \t>",
        "<!weird <stuff><a><b/></a>",
    };
    for (const std::string& text : texts) {
        std::vector<char> buffer(text.begin(), text.end());
        // Both the counter and the parser work on characters that end with a zero byte, which a
        // vector copied from a string does not have.
        buffer.push_back('\0');
        // Counted before parsing, because rapidxml works inside the buffer and may change it. The
        // limit of 1000 is far above the depth of these texts, so it plays no part in the count.
        const std::size_t counted = tessa::presetxml::elementNesting(buffer.data(), 1000);
        tessa::presetxml::Document document;
        document.parse<tessa::presetxml::kParseFlags>(buffer.data());
        // A std::function, because the lambda calls itself and needs a name to do so.
        std::function<std::size_t(const tessa::presetxml::Node*)> depth =
            [&](const tessa::presetxml::Node* n) {
                std::size_t deepest = 0;
                // Text, comments and other nodes are skipped. A node without child elements has
                // depth 0, so "<a><b><c/></b></a>" gives 3 when counted from the document.
                for (const tessa::presetxml::Node* c = n->first_node(); c; c = c->next_sibling())
                    if (c->type() == rapidxml::node_element) deepest = std::max(deepest, 1 + depth(c));
                return deepest;
            };
        EXPECT_EQ(counted, depth(&document)) << text;
    }
}

TEST(PresetReading, BankDocuments)
{
    // An unknown element stands between the two programs and must neither become a program nor end
    // the list.
    const std::string two =
        bankDocument(programElement("<name>one</name><order>5</order>") + "<comment>x</comment>" +
                     programElement("<name>two</name><mix>0.5</mix>"));
    const TessaloquinBank bank(two);
    ASSERT_EQ(bank.programs.size(), 2u);
    EXPECT_EQ(bank.currentProgramIndex, 0u);
    // The expected program is built in a lambda called on the spot, which keeps it within the one
    // statement that uses it.
    EXPECT_TRUE(same(bank.programs[0], [] {
        TessaloquinProgram p = named("one");
        p.order = 5;
        return p;
    }()));
    EXPECT_TRUE(same(bank.programs[1], [] {
        TessaloquinProgram p = named("two");
        p.mix = 0.5f;
        return p;
    }()));

    // "programme" is no match, because names are compared whole and not by their beginning. The
    // document is valid but holds no program: the static function reports that as an empty list,
    // and the constructor turns it into an error.
    const std::string empty = bankDocument("<programme plugin=\"tessaloquin\"/>");
    EXPECT_TRUE(TessaloquinBank::fromString(empty).empty());
    expectThrowWithMessage<std::logic_error>([&] { TessaloquinBank{empty}; },
                                             "no programs parsed in bank. load error.");

    // One bad program refuses the whole bank, even when those before it are fine. The root and the
    // programs are checked separately for the plug-in name, so a foreign value in either place is
    // enough.
    const std::vector<FailCase> failures = {
        {"root of another plug-in", bankDocument(programElement("<name>a</name>"), "tessaloquin2"),
         logicError("incompatible plugin")},
        {"root without plugin",
         kDeclaration + "<program_bank>" + programElement("<name>a</name>") + "</program_bank>",
         logicError("incompatible plugin")},
        {"second program of another plug-in",
         bankDocument(programElement("<name>a</name>") + programElement("<name>b</name>", "TESSALOQUIN")),
         logicError("incompatible plugin")},
        {"a program document", named("x").str(), logicError("incompatible plugin")},
        {"bad number in the second program",
         bankDocument(programElement("<name>a</name>") + programElement("<name>b</name><order>x</order>")),
         badCast()},
        {"not XML", "<program_bank plugin=\"tessaloquin\"", parseError()},
    };
    for (const FailCase& c : failures) {
        SCOPED_TRACE(c.what);
        // The static function and the constructor must fail alike, unlike the empty bank above,
        // where just the constructor objects.
        c.check([&] { TessaloquinBank::fromString(c.text); });
        c.check([&] { TessaloquinBank{c.text}; });
    }
}
