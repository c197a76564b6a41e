/*
 * Holds the constant row of each engine parameter and turns its values into the Changes that the
 * audio side applies. A derive function receives the normalised value, the plain value and a
 * context, reads what its parameter needs, and returns a tagged Change without touching shared
 * state. The same rows supply the descriptors, the name index, the order in which a program
 * applies its values, and the fields that clamping visits. Positions tie all of this together, so
 * buildParameterTable must have filled the list before clampToRanges reads limits from it.
 */
#include "engine/ParameterTable.h"

#include "engine/CodingMethodParameter.h"

#include <climits>
#include <cmath>

namespace tessa {

std::int32_t truncateToInt32(float p)
{
    // The negated comparison also catches NaN, which fails every ordering test and would otherwise
    // reach the cast.
    if (!(p > -2147483648.f)) return p != p ? 0 : INT32_MIN;
    // 2147483648 is exactly representable as a float while INT32_MAX is not, so everything below
    // this bound converts without overflow.
    if (p >= 2147483648.f) return INT32_MAX;
    return static_cast<std::int32_t>(p);
}

namespace {

// Keeps the sign across the root: 0.25 gives 0.5 and -0.25 gives -0.5. Zero takes the negative
// branch and comes out as -0, which still compares equal to 0.
inline float signedSqrt(float w)
{
    return std::sqrt(std::fabs(w)) * (w > 0.f ? 1.f : -1.f);
}

Change whole(Change::Kind kind, std::int32_t i)
{
    Change c;
    c.kind = kind;
    c.i = i;
    return c;
}

Change real(Change::Kind kind, float f)
{
    Change c;
    c.kind = kind;
    c.f = f;
    return c;
}

Change deriveOrder(float, float plain, const DeriveContext&)
{
    // Limited while still a float: a value far outside the range does not fit an integer.
    const float rounded = std::floor(plain + 0.5f);
    // Written as a negated test so that NaN yields 2. A plain 16.5 has become 17 by now, and 55
    // ends at 40; the limits repeat those of the "order" row and must change with them.
    return whole(Change::Order,
                 !(rounded >= 2.f) ? 2 : (rounded > 40.f ? 40 : static_cast<std::int32_t>(rounded)));
}
Change deriveStereoLink(float, float plain, const DeriveContext&)
{
    return whole(Change::StereoLink, plain != 0.f ? 1 : 0);
}
Change deriveCodeWarp(float, float plain, const DeriveContext&)
{
    return real(Change::CodingWarp, signedSqrt(plain));
}
// The analysers' step half-life in seconds: the cube of the normalised rate.
Change deriveCodeRate(float v, float, const DeriveContext&)
{
    // Uses the normalised value, not the plain one: 0.5 gives 0.125.
    return real(Change::CodingRate, v * v * v);
}
Change deriveCodeMix(float, float plain, const DeriveContext&)
{
    return real(Change::CodeMix, plain);
}
Change deriveCodeMethod(float, float plain, const DeriveContext&)
{
    // Truncates where the order rounds, so 2.9 selects 2. No range limit is applied here.
    return whole(Change::CodingMethod, truncateToInt32(plain));
}
Change deriveCfdFreq(float, float plain, const DeriveContext& x)
{
    // Both line changes share one layout: frequency in f, excursion in f2, rate in d. Each
    // therefore carries the complete tuning, with the half that did not change taken from the
    // context.
    Change c = real(Change::LineFreq, plain);
    c.f2 = x.lineDev;
    c.d = x.rate;
    return c;
}
Change deriveCfdDev(float v, float, const DeriveContext& x)
{
    Change c = real(Change::LineDev, x.lineFreqHz);
    c.f2 = v; // the normalised excursion is the factor itself
    c.d = x.rate;
    return c;
}
Change deriveCfdRez(float, float plain, const DeriveContext&)
{
    return real(Change::LineRez, plain);
}
Change deriveDecodeWarp(float, float plain, const DeriveContext&)
{
    return real(Change::DecodingWarp, signedSqrt(plain));
}
Change deriveDecodeRotate(float, float plain, const DeriveContext&)
{
    return whole(Change::DecodingRotate, truncateToInt32(plain));
}
Change deriveDecodeRez(float, float plain, const DeriveContext&)
{
    return real(Change::DecodingRez, plain);
}
Change deriveMix(float, float plain, const DeriveContext&)
{
    return real(Change::Mix, plain);
}
Change deriveOut(float, float plain, const DeriveContext&)
{
    return real(Change::Out, plain);
}

// The warp bounds are the single-precision 0.99 widened to double, not the double 0.99.
const double kWarp = static_cast<double>(0.99f);

using P = TessaloquinProgram;
using R = ParameterRow;
// Rows must stand in ParameterPosition order, since they are indexed by it. Each row sets exactly
// one of the two field pointers, and the programStep values must be a permutation of 0 to 13.
const ParameterRow kRows[kParameterCount] = {
    {"order", kor::param_integer, 2, 40, 16, &P::order, nullptr, R::WholeNormalised, 0, deriveOrder},
    {"stereo link", kor::param_switch, 0, 1, 1, &P::stereoLink, nullptr, R::Normalised, 10, deriveStereoLink},
    {"code warp", kor::param_linear, -kWarp, kWarp, 0, nullptr, &P::codingWarp, R::Normalised, 3,
     deriveCodeWarp},
    {"code rate", kor::param_linear, 0, 1, 0.7, nullptr, &P::codingRate, R::Normalised, 2, deriveCodeRate},
    {"code mix", kor::param_percent, 0, 1, 1, nullptr, &P::codingMix, R::Plain, 11, deriveCodeMix},
    {"code method", kor::param_integer, 0, 4, 0, &P::codingMethod, nullptr, R::WholeNormalised, 1,
     deriveCodeMethod},
    {"cfd freq", kor::param_hertz, 0, 500, 110, nullptr, &P::codingBaseFreq, R::Normalised, 7, deriveCfdFreq},
    {"cfd dev", kor::param_linear_alt, 0, 0.5, 0.5, nullptr, &P::codingNegFreqDev, R::Normalised, 8,
     deriveCfdDev},
    {"cfd rez", kor::param_percent, 0, 0.5, 0, nullptr, &P::cfdRez, R::Plain, 9, deriveCfdRez},
    {"decode warp", kor::param_linear, -kWarp, kWarp, 0, nullptr, &P::decodingWarp, R::Normalised, 4,
     deriveDecodeWarp},
    {"decode rotate", kor::param_integer, 0, 40, 0, &P::decodingRotate, nullptr, R::WholeNormalised, 5,
     deriveDecodeRotate},
    {"decode rez", kor::param_percent, -1, 1, 1, nullptr, &P::decodingRez, R::Normalised, 6, deriveDecodeRez},
    {"mix", kor::param_percent, 0, 1, 1, nullptr, &P::mix, R::Plain, 12, deriveMix},
    {"out", kor::param_gain, 0, 1, 1, nullptr, &P::out, R::Plain, 13, deriveOut},
};

struct ProgramOrder {
    unsigned long positions[kParameterCount];
    ProgramOrder()
    {
        // Inverts the rows from position-to-step into step-to-position: "code method" is at
        // position 5 with step 1, so positions[1] becomes 5. Two rows sharing a step would drop
        // one parameter from program application.
        for (unsigned long p = 0; p < kParameterCount; ++p)
            positions[static_cast<unsigned long>(kRows[p].programStep)] = p;
    }
};

} // namespace

const ParameterRow& parameterRow(unsigned long position)
{
    // No bounds check: the caller must keep position below kParameterCount.
    return kRows[position];
}

const unsigned long* programOrder()
{
    // Built once on the first call, with initialisation that is thread-safe by the language; the
    // returned pointer stays valid afterwards.
    static const ProgramOrder order;
    return order.positions;
}

void buildParameterTable(ParameterList& parameters, ParameterIndex& index)
{
    // Appends, so the list must arrive empty for its indices to equal the table positions.
    for (unsigned long p = 0; p < kParameterCount; ++p) {
        const ParameterRow& r = kRows[p];
        if (p == kCodeMethod)
            parameters.push_back(std::make_shared<coding_method_parameter_info_t>(r.name, r.type, r.minimum,
                                                                                  r.maximum, r.defaultValue));
        else
            parameters.push_back(std::make_shared<kor::parameter_info_t>(r.name, r.type, r.minimum, r.maximum,
                                                                         r.defaultValue, "", ""));
    }
    for (unsigned long p = 0; p < parameters.size(); ++p)
        index[parameters[p]->name] = p;
}

float clampPlain(const kor::parameter_info_t& d, float plain)
{
    // Narrowing the limits first makes the comparison exact: the warp bound returns to the very
    // float it was widened from.
    const float lo = static_cast<float>(d.minimum);
    const float hi = static_cast<float>(d.maximum);
    return plain < lo ? lo : (plain > hi ? hi : plain);
}

void clampToRanges(const ParameterList& parameters, TessaloquinProgram& program)
{
    for (unsigned long p = 0; p < kParameterCount; ++p) {
        const ParameterRow& r = kRows[p];
        // The null test picks the member pointer that may be dereferenced; a row with neither set
        // would fail in the else branch.
        if (r.wholeField) {
            std::int32_t& field = program.*r.wholeField;
            const auto lo = static_cast<std::int32_t>(parameters[p]->minimum);
            const auto hi = static_cast<std::int32_t>(parameters[p]->maximum);
            // An order of 50 becomes 40, and one of 0 becomes 2.
            field = field < lo ? lo : (field > hi ? hi : field);
        } else {
            float& field = program.*r.realField;
            field = clampPlain(*parameters[p], field);
        }
    }
}

} // namespace tessa
