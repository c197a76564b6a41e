#include "engine/ParameterTable.h"

#include "engine/CodingMethodParameter.h"

namespace tessa {

void buildParameterTable(ParameterList& parameters, ParameterIndex& index)
{
    // The warp bounds are the single-precision 0.99 widened to double, not the double 0.99.
    const double warp = static_cast<double>(0.99f);
    struct Row {
        const char* name;
        kor::param_type_t type;
        double minimum, maximum, defaultValue;
    };
    static const Row rows[] = {
        {"order", kor::param_integer, 2, 40, 16},
        {"stereo link", kor::param_switch, 0, 1, 1},
        {"code warp", kor::param_linear, -warp, warp, 0},
        {"code rate", kor::param_linear, 0, 1, 0.7},
        {"code mix", kor::param_percent, 0, 1, 1},
        {"code method", kor::param_integer, 0, 4, 0},
        {"cfd freq", kor::param_hertz, 0, 500, 110},
        {"cfd dev", kor::param_linear_alt, 0, 0.5, 0.5},
        {"cfd rez", kor::param_percent, 0, 0.5, 0},
        {"decode warp", kor::param_linear, -warp, warp, 0},
        {"decode rotate", kor::param_integer, 0, 40, 0},
        {"decode rez", kor::param_percent, -1, 1, 1},
        {"mix", kor::param_percent, 0, 1, 1},
        {"out", kor::param_gain, 0, 1, 1},
    };
    for (unsigned long p = 0; p < kParameterCount; ++p) {
        const Row& r = rows[p];
        if (p == kCodeMethod)
            parameters.push_back(std::make_shared<coding_method_parameter_info_t>(r.name, r.type, r.minimum,
                                                                                  r.maximum, r.defaultValue));
        else
            parameters.push_back(std::make_shared<kor::parameter_info_t>(r.name, r.type, r.minimum, r.maximum,
                                                                         r.defaultValue, "", ""));
    }
    for (unsigned long p = 0; p < parameters.size(); ++p) index[parameters[p]->name] = p;
}

float clampPlain(const kor::parameter_info_t& d, float plain)
{
    const float lo = static_cast<float>(d.minimum);
    const float hi = static_cast<float>(d.maximum);
    return plain < lo ? lo : (plain > hi ? hi : plain);
}

void clampToRanges(const ParameterList& parameters, TessaloquinProgram& p)
{
    const auto whole = [&](unsigned long position, std::int32_t& field) {
        const auto lo = static_cast<std::int32_t>(parameters[position]->minimum);
        const auto hi = static_cast<std::int32_t>(parameters[position]->maximum);
        field = field < lo ? lo : (field > hi ? hi : field);
    };
    const auto real = [&](unsigned long position, float& field) { field = clampPlain(*parameters[position], field); };
    whole(kOrder, p.order);
    whole(kStereoLink, p.stereoLink);
    real(kCodeWarp, p.codingWarp);
    real(kCodeRate, p.codingRate);
    real(kCodeMix, p.codingMix);
    whole(kCodeMethod, p.codingMethod);
    real(kCfdFreq, p.codingBaseFreq);
    real(kCfdDev, p.codingNegFreqDev);
    real(kCfdRez, p.cfdRez);
    real(kDecodeWarp, p.decodingWarp);
    whole(kDecodeRotate, p.decodingRotate);
    real(kDecodeRez, p.decodingRez);
    real(kMix, p.mix);
    real(kOut, p.out);
}

} // namespace tessa
