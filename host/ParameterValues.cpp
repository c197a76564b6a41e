#include "host/ParameterValues.h"

#include "host/Command.h"
#include "host/Options.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace host {

namespace {

bool endsWithIgnoringCase(const std::string& text, const std::string& tail)
{
    if (tail.empty() || tail.size() > text.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) !=
            std::tolower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

// Digits after the decimal point of a display text ("110.000" -> 3).
int decimalsOf(const std::string& text)
{
    const std::size_t point = text.find('.');
    if (point == std::string::npos) return 0;
    int n = 0;
    for (std::size_t i = point + 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        ++n;
    return n;
}

constexpr int kSamples = 64;
constexpr int kBisections = 34;

// The display as a number at normalised x (NaN when it reads as none).
class Probe {
  public:
    Probe(PluginInstance& plugin, int32_t index, const std::string& unit)
        : plugin(plugin), index(index), unit(unit)
    {
    }
    double at(float x, std::string* text = nullptr)
    {
        plugin.setParameter(index, x);
        const std::string shown = plugin.parameterDisplay(index);
        if (text != nullptr) *text = shown;
        return displayedNumber(shown, unit).value_or(std::nan(""));
    }

  private:
    PluginInstance& plugin;
    int32_t index;
    const std::string& unit;
};

} // namespace

std::optional<double> displayedNumber(const std::string& text, const std::string& unit)
{
    std::string body = trimmed(text);
    const std::string label = trimmed(unit);
    if (endsWithIgnoringCase(body, label)) body = trimmed(body.substr(0, body.size() - label.size()));
    // A typographic minus is a minus.
    if (body.compare(0, 3, "\xE2\x88\x92") == 0) body = "-" + body.substr(3);
    return toNumber(body);
}

std::string ParameterScale::range() const
{
    if (!numeric) {
        std::string out;
        for (const std::string& t : texts)
            out += (out.empty() ? "" : ", ") + t;
        return out;
    }
    const double low = std::min(atZero, atOne), high = std::max(atZero, atOne);
    return formatNumber(low) + ".." + formatNumber(high) + (unit.empty() ? "" : " " + unit);
}

ParameterScale scaleOf(PluginInstance& plugin, int32_t index)
{
    ParameterScale scale;
    scale.unit = trimmed(plugin.parameterLabel(index));
    const float before = plugin.parameter(index);
    Probe probe(plugin, index, scale.unit);
    bool numeric = true, whole = true, rising = true, falling = true;
    double previous = 0.0;
    for (int k = 0; k <= kSamples; ++k) {
        std::string text;
        const double v = probe.at(static_cast<float>(k) / kSamples, &text);
        const std::string shown = trimmed(text);
        if ((scale.texts.empty() || scale.texts.back() != shown) && scale.texts.size() < 64)
            scale.texts.push_back(shown);
        if (std::isnan(v)) {
            numeric = false;
            continue;
        }
        if (std::isfinite(v) && (text.find_first_of(".eE") != std::string::npos || v != std::floor(v)))
            whole = false;
        if (k > 0 && v < previous) rising = false;
        if (k > 0 && v > previous) falling = false;
        if (k == 0) scale.atZero = v;
        if (k == kSamples) scale.atOne = v;
        previous = v;
    }
    scale.numeric = numeric && (rising || falling) && scale.atZero != scale.atOne;
    scale.whole = scale.numeric && whole;
    plugin.setParameter(index, before);
    return scale;
}

float normalisedFor(PluginInstance& plugin, int32_t index, const ParameterScale& scale, double plain)
{
    const std::string name = trimmed(plugin.parameterName(index));
    const double low = std::min(scale.atZero, scale.atOne), high = std::max(scale.atZero, scale.atOne);
    if (!(plain >= low && plain <= high))
        throw HostError(name + ": " + formatNumber(plain) + " is outside " + scale.range());
    if (scale.whole && plain != std::floor(plain))
        throw HostError(name + ": " + formatNumber(plain) + " is not a whole number (it takes " +
                        scale.range() + ")");

    // Work on a rising number u(x); `sign` turns a falling display into one.
    const double sign = scale.atOne > scale.atZero ? 1.0 : -1.0;
    Probe probe(plugin, index, scale.unit);
    const double target = sign * plain;
    const double u0 = sign * scale.atZero, u1 = sign * scale.atOne;
    // The first x (to 2^-34) where u(x) is no longer below h.
    auto edge = [&](double h) {
        double below = 0.0, above = 1.0;
        for (int i = 0; i < kBisections; ++i) {
            const double mid = 0.5 * (below + above);
            const double u = sign * probe.at(static_cast<float>(mid));
            if (u < h)
                below = mid;
            else
                above = mid;
        }
        return above;
    };

    float chosen;
    if (target == u0) {
        chosen = 0.0f;
    } else if (target == u1) {
        chosen = 1.0f;
    } else if (scale.whole) {
        // The middle of the span displaying the number; at a narrow end, where it starts.
        const double from = edge(target - 0.5), to = edge(target + 0.5);
        chosen = static_cast<float>(0.5 * (from + to));
        if (sign * probe.at(chosen) != target) chosen = static_cast<float>(from);
        if (sign * probe.at(chosen) != target) chosen = static_cast<float>(to);
    } else {
        std::string text;
        probe.at(static_cast<float>(edge(target)), &text);
        const double step = std::pow(10.0, -decimalsOf(text));
        const double h1 = (std::floor(target / step - 0.5) + 0.5) * step, h2 = h1 + step;
        // Past an end the end itself is the sample: the display reaches it before 0 or 1 does.
        const double a1 = h1 <= u0 ? u0 : h1, a2 = h2 >= u1 ? u1 : h2;
        const double x1 = h1 <= u0 ? 0.0 : edge(h1), x2 = h2 >= u1 ? 1.0 : edge(h2);
        const double x = a2 > a1 && std::isfinite(a1) && std::isfinite(a2)
                             ? x1 + (target - a1) / (a2 - a1) * (x2 - x1)
                             : x1;
        // The edges are exact only to the float the plug-in is given; where a straight line
        // between the ends agrees within that, it is the plug-in's own (linear) mapping, and
        // its value is the one to take ("gain=0.25" is 0.25, not a float beside it).
        const double straight = (target - u0) / (u1 - u0);
        chosen = static_cast<float>(std::clamp(std::fabs(straight - x) <= 1e-6 ? straight : x, 0.0, 1.0));
    }
    plugin.setParameter(index, chosen);
    return chosen;
}

} // namespace host
