// A plug-in whose parameters display their values in the ways other plug-ins do, for the host's
// search of a displayed value: a level in dB (-inf at 0), a falling scale, a curved one shown
// coarsely, and whole steps shown rounded. Outputs 1,2 are inputs 1,2 times the "out" level.
//   0 "out"    20 log10(x) dB, two decimals
//   1 "tilt"   10 - 20 x, one decimal (falls)
//   2 "drive"  100 x^2 %, one decimal
//   3 "steps"  round(1 + 7 x), 1..8
#include "platform/vst2/AudioEffectX.h"
#include "platform/vst2/Entry.h"
#include "platform/vst2/TextCaps.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

std::string fixed(double value, int decimals)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

void copy(char* to, const std::string& text)
{
    vst2::copyText(to, text);
}

class Scales : public AudioEffectX {
  public:
    explicit Scales(audioMasterCallback host) : AudioEffectX(host, 1, 4)
    {
        setNumInputs(2);
        setNumOutputs(2);
        setUniqueID(vst2::fourCharCode('t', 'S', 'c', '1'));
    }
    void processReplacing(float** in, float** out, int32_t frames) override
    {
        for (int c = 0; c < 2; ++c)
            for (int32_t i = 0; i < frames; ++i)
                out[c][i] = in[c][i] * values[0];
    }
    void setParameter(int32_t index, float value) override
    {
        if (index >= 0 && index < 4) values[index] = value;
    }
    float getParameter(int32_t index) override { return index >= 0 && index < 4 ? values[index] : 0.0f; }
    void getParameterName(int32_t index, char* text) override
    {
        static const char* const names[] = {"out", "tilt", "drive", "steps"};
        if (index >= 0 && index < 4) copy(text, names[index]);
    }
    void getParameterLabel(int32_t index, char* text) override
    {
        static const char* const labels[] = {"dB", "st", "%", ""};
        if (index >= 0 && index < 4) copy(text, labels[index]);
    }
    void getParameterDisplay(int32_t index, char* text) override
    {
        const double x = index >= 0 && index < 4 ? values[index] : 0.0;
        switch (index) {
        case 0:
            copy(text, x <= 0.0 ? std::string("-inf") : fixed(20.0 * std::log10(x), 2));
            break;
        case 1:
            copy(text, fixed(10.0 - 20.0 * x, 1));
            break;
        case 2:
            copy(text, fixed(100.0 * x * x, 1));
            break;
        case 3:
            copy(text, std::to_string(std::lround(1.0 + 7.0 * x)));
            break;
        default:
            break;
        }
    }

  private:
    float values[4] = {1.0f, 0.5f, 0.0f, 0.0f};
};

} // namespace

TESSA_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host)
{
    if (host == nullptr || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    return (new Scales(host))->getAeffect();
}

TESSA_VST2_LEGACY_MAIN(VSTPluginMain)
