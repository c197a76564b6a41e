/*
 * Tests the base layer under the engine: the defaults of the processing unit interface, the
 * mapping and display of parameters, the denormal guard, and the conversion between numbers and
 * text. The number readers get the closest look: a fixed table and then random texts go through
 * them and through Boost's conversion, and both must agree on acceptance and value. Some tests
 * change state shared by the thread or the process, namely the floating-point mode and the C and
 * C++ locales. They check or restore the earlier state before they end, since the tests that
 * follow run in the same process.
 */
#include "framework/DenormalGuard.h"
#include "framework/IKorUnit.h"
#include "framework/parameter_info.h"
#include "framework/text.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <random>
#include <type_traits>

using kor::parameter_info_t;

namespace {

// Overrides className and nothing else, so the other calls made on it reach the defaults of the
// base classes.
struct BareUnit : kor::IKorProcessingUnit<float> {
    std::string className() const override { return "bare"; }
};

// Passes only if f throws a std::logic_error, or a type derived from it, with exactly this
// message. An exception of another type leaves the helper and is reported by GoogleTest as a
// failure of the test.
template <typename F> void expectLogicError(F f, const char* message)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

} // namespace

TEST(Unit, DefaultsAndStoredValues)
{
    BareUnit u;
    EXPECT_EQ(u.sampleRate(), 44100.0);
    EXPECT_EQ(u.channels(), 2);
    u.setSampleRate(48000.0);
    u.setChannels(4);
    EXPECT_EQ(u.sampleRate(), 48000.0);
    EXPECT_EQ(u.channels(), 4);
    std::vector<unsigned char> data{1, 2};
    // An unknown kind of data is answered with -1 rather than an exception, and the caller's
    // vector keeps its size.
    EXPECT_EQ(u.get_ancillary("anything", data), -1);
    EXPECT_EQ(data.size(), 2u);
}

TEST(Unit, UnimplementedOperationsFailWithTheirMessages)
{
    BareUnit u;
    long processed = 0;
    float buffer[4] = {};
    const float* in[1] = {buffer};
    float* out[1] = {buffer};
    expectLogicError([&] { u.numberOfParameters(); }, "IDsProessingUnit::numberOfParameters not implemented");
    expectLogicError([&] { u.parameterInfoFor(0); }, "IDsProcessingUnit::parameterInfoFor not implemented");
    expectLogicError([&] { u.setParameter("a", "1", true); },
                     "IKorProcessingUnit::setParameter not implemented");
    expectLogicError([&] { u.parameter("a", true); }, "IKorProcessingUnit::parameter not implemented");
    expectLogicError([&] { u.parameterString("a"); }, "IKorProcessingUnit::parameterString not implemented");
    expectLogicError([&] { u.process(buffer, buffer, 1, processed, 1, 1); },
                     "IKorProcessingUnit::process not overridden!");
    expectLogicError([&] { u.process_di(in, out, 1, processed, 1, 1); },
                     "IKorProcessingUnit::process_di not overridden!");
    expectLogicError([&] { u.getUserData("Kc_l"); }, "IKorProcessingUnit::getUserData not overridden!");
    expectLogicError([&] { u.process(buffer, 1, 1); },
                     "IKorProcessingUnit::process with no output not supported!");
    kor::IKorUnit<float>& base = u;
    // The qualified name switches off virtual dispatch. Without it the call would reach the
    // IKorProcessingUnit version checked just above, which has a different message.
    expectLogicError([&] { base.IKorUnit<float>::process(buffer, 1, 1); },
                     "IKorUnit::process not overridden!");

    // Unlike the operations above, the text queries and the program and bank setters have quiet
    // defaults: empty strings, and calls that simply return.
    EXPECT_EQ(u.parameterUnit("a"), "");
    EXPECT_EQ(u.program(), "");
    EXPECT_EQ(u.bank(), "");
    EXPECT_EQ(u.programName(0), "");
    EXPECT_NO_THROW(u.setProgram("x"));
    EXPECT_NO_THROW(u.setBank("x"));
    EXPECT_NO_THROW(u.setProgramName("x"));
    EXPECT_NO_THROW(u.setProgramIndex(3));
}

TEST(Descriptor, ConversionsOfEachKind)
{
    // The range spans 38 steps. 0.5 gives 2 + 19 = 21, while 0.999 gives 39.962, which is cut to
    // 39, so 40 is reached only at the very top.
    parameter_info_t order("order", kor::param_integer, 2, 40, 16, "", "");
    EXPECT_EQ(order.unmap(0), 2);
    EXPECT_EQ(order.unmap(1), 40);
    EXPECT_EQ(order.unmap(0.5), 21);
    EXPECT_EQ(order.unmap(0.999), 39);
    // map is the inverse: (16 - 2) / (40 - 2).
    EXPECT_DOUBLE_EQ(order.map(16), 14.0 / 38.0);
    // With an empty display name, the parameter's own name is shown.
    EXPECT_EQ(order.displayName, "order");

    parameter_info_t link("link", kor::param_switch, 0, 1, 1, "", "");
    // A switch turns on strictly above one half; exactly 0.5 is still off.
    EXPECT_EQ(link.unmap(0.5), 0);
    EXPECT_EQ(link.unmap(0.5001), 1);

    parameter_info_t withUnit("w", kor::param_gain, 0, 1, 1, "furlong", "shown");
    // A unit given explicitly wins over the dB label that the gain kind would supply.
    EXPECT_EQ(withUnit.unitLabel(), "furlong");
    EXPECT_EQ(withUnit.displayName, "shown");
}

TEST(Descriptor, DisplayTextsAndLabels)
{
    struct Case {
        kor::param_type_t type;
        double min, max, normalised;
        const char* text;
        const char* label;
    };
    // The input is the normalized position, which is first mapped into the range and then
    // formatted by kind. Hertz at 0.22 of 500 gives 110, percent from -1 to 1 starts at -100, and
    // a gain of 0.5 is 20 * log10(0.5) = -6.02 dB, with 0 shown as -inf. The cast value 12 must
    // behave like the plain number kind, with no label.
    const Case cases[] = {
        {kor::param_switch, 0, 1, 0.5, "off", ""},
        {kor::param_switch, 0, 1, 1, "on", ""},
        {kor::param_percent, 0, 1, 0.7, "70.0", "%"},
        {kor::param_percent, -1, 1, 0, "-100.0", "%"},
        {kor::param_percent, -1, 1, 1, "100.0", "%"},
        {kor::param_gain, 0, 1, 1, "0.00", "dB"},
        {kor::param_gain, 0, 1, 0.5, "-6.02", "dB"},
        {kor::param_gain, 0, 1, 0, "-inf", "dB"},
        {kor::param_hertz, 0, 500, 0.22, "110.000", "Hz"},
        {kor::param_linear, -0.99, 0.99, 0.5, "0.000", ""},
        {kor::param_linear_alt, 0, 0.5, 1, "0.500", ""},
        {kor::param_integer, 2, 40, 0.999, "39", ""},
        {kor::param_number, 0, 1, 0.5, "0.5", ""},
        {kor::param_seconds, 0, 2, 0.25, "0.5", "s"},
        {static_cast<kor::param_type_t>(12), 0, 1, 0.5, "0.5", ""},
    };
    for (const auto& c : cases) {
        parameter_info_t d("p", c.type, c.min, c.max, 0, "", "");
        EXPECT_EQ(d.stringified(c.normalised), c.text) << "kind " << c.type << " at " << c.normalised;
        EXPECT_EQ(d.unitLabel(), c.label) << "kind " << c.type;
    }
}

// Inside a guard the smallest results flush to zero and denormal inputs read as zero; outside,
// and after the guard (also an inner one), the thread's own mode is back.
TEST(DenormalGuard, FlushesInsideAndRestoresTheCallersMode)
{
    // volatile forces the products to be computed at run time, under the mode then in force;
    // constants could be folded by the compiler. 1e-30 * 1e-10 is 1e-40, below the smallest normal
    // float of about 1.18e-38 but still representable as a denormal.
    static volatile float tiny = 1e-30f;
    static volatile float scale = 1e-10f;
    static volatile float denormal = std::numeric_limits<float>::denorm_min();
    // The mode bits only: the low six bits are the sticky exception flags the products set.
    const auto mode = [] { return _mm_getcsr() & ~0x3Fu; };
    const unsigned int before = mode();
    // The test means something only if denormals survive before the guard is made, so it stops
    // here otherwise.
    ASSERT_NE(tiny * scale, 0.0f) << "this thread already flushes";
    {
        const kor::DenormalGuard guard;
        EXPECT_EQ(tiny * scale, 0.0f);
        EXPECT_EQ(denormal * 1.0f, 0.0f);
        {
            const kor::DenormalGuard inner;
            EXPECT_EQ(tiny * scale, 0.0f);
        }
        // A guard has to restore the mode it found, not a fixed default; a default would make this
        // product nonzero again.
        EXPECT_EQ(tiny * scale, 0.0f) << "the inner guard put back the outer one's mode";
    }
    EXPECT_EQ(mode(), before);
    EXPECT_NE(tiny * scale, 0.0f);
    EXPECT_EQ(denormal * 1.0f, std::numeric_limits<float>::denorm_min());
}

TEST(Text, FloatsAtNineDigits)
{
    // Nine significant digits are enough to bring any finite float back unchanged, which is why
    // 0.1f shows its rounding error.
    EXPECT_EQ(kor::text::formatFloat(0.1f), "0.100000001");
    EXPECT_EQ(kor::text::formatFloat(110.f), "110");
    EXPECT_EQ(kor::text::formatFloat(0.5f), "0.5");
    EXPECT_EQ(kor::text::formatFloat(1e-5f), "9.99999975e-06");
    EXPECT_EQ(kor::text::formatFloat(0.f), "0");
    EXPECT_EQ(kor::text::formatFloat(-0.f), "-0");
    EXPECT_EQ(kor::text::formatFloat(std::numeric_limits<float>::infinity()), "inf");
    EXPECT_EQ(kor::text::formatFloat(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(kor::text::formatFloat(std::numeric_limits<float>::quiet_NaN()), "nan");
    // The default format stops at six significant digits, so it reads better but can lose bits.
    EXPECT_EQ(kor::text::formatFloatDefault(-0.123456789f), "-0.123457");
    EXPECT_EQ(kor::text::formatFloatDefault(0.00001f), "1e-05");
    EXPECT_EQ(kor::text::formatLong(-42), "-42");
}

TEST(Text, ParsingIsStrict)
{
    EXPECT_EQ(kor::text::parseFloat("0.25"), 0.25f);
    EXPECT_EQ(kor::text::parseLong("-7"), -7);
    EXPECT_THROW(kor::text::parseFloat("abc"), boost::bad_lexical_cast);
    // Leading blanks are refused, where strtof would skip them.
    EXPECT_THROW(kor::text::parseFloat(" 1"), boost::bad_lexical_cast);
    EXPECT_THROW(kor::text::parseFloat(""), boost::bad_lexical_cast);
    // A whole value is not enough: an integer reader refuses a decimal point.
    EXPECT_THROW(kor::text::parseLong("4.0"), boost::bad_lexical_cast);
}

namespace {

// Boost's lexical conversion in the classic locale: the syntax and values the readers have
// always accepted, and the reference the locale-free readers must agree with case by case.
template <typename T> bool boostReads(const std::string& text, T& value)
{
    // The global locale belongs to the whole process, so it is swapped only for this one
    // conversion. Bad text is reported through the return value, not an exception, so the
    // restoring line is still reached.
    const std::locale previous = std::locale::global(std::locale::classic());
    const bool ok = boost::conversion::try_lexical_convert(text, value);
    std::locale::global(previous);
    return ok;
}

// Checks agreement in both directions: text that Boost refuses must make parse throw
// bad_lexical_cast, and text that it accepts must give the same value.
template <typename T, typename Parse> void expectSameAsBoost(const std::string& text, Parse parse)
{
    T expected{};
    const bool accepted = boostReads(text, expected);
    try {
        const T got = parse(text);
        // On failure ASSERT_TRUE returns from this function, so a value is compared only when
        // Boost produced one too.
        ASSERT_TRUE(accepted) << "accepted \"" << text << "\" as " << got;
        if constexpr (std::is_floating_point_v<T>) {
            // NaN never equals itself, so only its being NaN and its sign are compared, not its
            // other bits.
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got) && std::signbit(got) == std::signbit(expected)) << text;
                return;
            }
            // Comparing bytes tells -0 from 0, which == would treat as equal.
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                << "\"" << text << "\": " << got << " vs " << expected;
        } else {
            EXPECT_EQ(got, expected) << text;
        }
    } catch (const boost::bad_lexical_cast&) {
        EXPECT_FALSE(accepted) << "refused \"" << text << "\", which reads as " << expected;
    }
}

// Groups of edge cases: signs, bare points and exponents, blanks, hexadecimal and grouping,
// integer limits, spellings of NaN and infinity, range limits, and bytes outside ASCII. Several
// sit on either side of a boundary. 3.4028235e38 still rounds to the largest float, while
// 3.40282357e38 is already past the rounding limit. 1.4e-45 rounds to the smallest denormal, and
// 7e-46 is just under half of it.
const char* const kNumberTexts[] = {
    "0",
    "-0",
    "+0",
    "+1",
    "-1",
    "1.",
    ".5",
    "-.5",
    "+.5",
    ".",
    "+",
    "-",
    "",
    " 1",
    "1 ",
    "\t1",
    "1\n",
    "1e5",
    "1E5",
    "1e+05",
    "1e-5",
    "1e",
    "1e+",
    "1e-",
    "e5",
    ".e5",
    "0.e5",
    "5.e3",
    "1e5.5",
    "1e5e5",
    "1.5.2",
    "0x10",
    "0x1p3",
    "1,5",
    "0,25",
    "1.000",
    "1.000.000",
    "1 000",
    "1'000",
    "--1",
    "+-1",
    "-+1",
    "1e--5",
    "0.1",
    "0.100000001",
    "9.99999975e-06",
    "110",
    "0.5",
    "-0.99000001",
    "0.30000000000000000000000000000001",
    "0000000000000000000000000001",
    "123456789012345678901234567890",
    "2147483647",
    "2147483648",
    "-2147483648",
    "-2147483649",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "nan",
    "NaN",
    "nAN",
    "-nan",
    "+nan",
    "nan()",
    "nan(123)",
    "nan(abc)x",
    "nan(",
    "nan)",
    "nanx",
    "na",
    "inf",
    "-Inf",
    "+INF",
    "INFINITY",
    "-infinity",
    "infinit",
    "infx",
    "infinityx",
    "in",
    "1e39",
    "-1e39",
    "3.4028235e38",
    "3.40282357e38",
    "3.4028236e38",
    "1e308",
    "1.8e308",
    "1e-50",
    "-1e-50",
    "1e-40",
    "1.4e-45",
    "7e-46",
    "1e-320",
    "1e-400",
    "-1e-400",
    "1e400",
    "0e999999999999",
    "1e-99999999999",
    "0.000000000000000000000000000000000000000000000000001e40",
    "\xd9\xa1",
    "1\xc2\xa0",
    "\xef\xbc\x91",
};

} // namespace

// The readers accept exactly what Boost's conversion accepts in the classic locale and give the
// same bits, whatever the locale: a table of the cases that matter, then seeded random texts
// over the characters a number may hold.
TEST(Text, ReadersAgreeWithTheClassicLexicalConversion)
{
    using kor::text::parseDouble;
    using kor::text::parseFloat;
    using kor::text::parseInt32;
    using kor::text::parseLong;
    // Each text goes through all four readers, because the right answer depends on the type:
    // 2147483648 is too large for int32_t but fine for a double.
    auto check = [](const std::string& t) {
        expectSameAsBoost<float>(t, [](const std::string& x) { return parseFloat(x); });
        expectSameAsBoost<double>(t, [](const std::string& x) { return parseDouble(x); });
        expectSameAsBoost<long>(t, [](const std::string& x) { return parseLong(x); });
        expectSameAsBoost<std::int32_t>(t, [](const std::string& x) { return parseInt32(x); });
    };
    for (const char* t : kNumberTexts)
        check(t);
    // The digits 0 to 5 appear twice, so 16 of the 36 characters are digits and more of the texts
    // come close to being numbers.
    static const char alphabet[] = "0123456789012345.+-eEnaifINAFty(), x";
    // The seed is fixed and the raw output is reduced with %, since the standard defines the
    // output of mt19937 exactly but not that of its distributions. A failing text therefore comes
    // up again on the next run.
    std::mt19937 random(12);
    for (int n = 0; n < 20000; ++n) {
        // Lengths run from 0 to 8, so the empty text occurs as well.
        std::string t(random() % 9, ' ');
        for (char& c : t)
            c = alphabet[random() % (sizeof alphabet - 1)];
        check(t);
        // One disagreement is enough; going on could flood the log with thousands more.
        if (::testing::Test::HasFailure()) break;
    }
}

// GTK hosts set LC_NUMERIC from the user's locale, C++ hosts the global C++ locale; nothing
// of ours may follow either (the whole program runs once more under each, see locale_run.cpp).
TEST(Text, CommaDecimalLocaleChangesNothing)
{
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The text returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale changes.
    const std::string saved = old ? old : "C";
    // In the German locale the comma is the decimal sign and the point groups thousands, so a
    // reader that followed it would accept the two texts refused here.
    const auto expectClassicNumbers = [] {
        EXPECT_EQ(kor::text::formatFloat(0.1f), "0.100000001");
        EXPECT_EQ(kor::text::parseFloat("0.25"), 0.25f);
        EXPECT_EQ(kor::text::parseDouble("-1.5e3"), -1500.0);
        EXPECT_THROW(kor::text::parseFloat("0,25"), boost::bad_lexical_cast);
        EXPECT_THROW(kor::text::parseLong("1.000"), boost::bad_lexical_cast); // no grouping
        EXPECT_EQ(kor::text::parseInt32("1000"), 1000);
        parameter_info_t pct("p", kor::param_percent, 0, 1, 0, "", "");
        EXPECT_EQ(pct.stringified(0.7), "70.0");
    };
    // First only the C locale changes, which affects functions such as printf and strtod. The C++
    // global locale follows below, and the same checks run again.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup.sh generates de_DE.UTF-8";
    expectClassicNumbers();
    const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
    expectClassicNumbers();
    std::locale::global(previous);
    // Setting a named C++ global locale also sets the C locale, so the saved C locale has to go
    // back last.
    std::setlocale(LC_ALL, saved.c_str());
}
