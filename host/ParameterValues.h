// Values in the units the host shows. A plug-in tells a host a parameter's normalised value and
// how it displays it (text and unit label), nothing more; so a plain value such as "260 Hz" is
// turned into a normalised one by inverting the plug-in's own display: the display is sampled
// across 0..1 to learn whether it reads as a monotonic number (and its range and unit), then
// the normalised value is found by bisection on the displayed number. The display rounds, so
// the bisection finds where the display steps across the half-way points just below and above
// the wanted value (exact samples of the plug-in's mapping) and interpolates between the two:
// the result is as exact as the mapping is straight over one display step, far finer than the
// display itself. A parameter whose displays are whole numbers takes whole numbers only and
// gets the middle of the normalised span that displays it.
// Where a straight line between the displayed ends agrees with that result to within 10^-6, the
// line's value is taken: the mapping is linear, and the value is the exact one.
#pragma once

#include "host/PluginHost.h"

#include <optional>
#include <string>
#include <vector>

namespace host {

/** What the displays of one parameter say about it. */
struct ParameterScale {
    bool numeric = false; ///< every sampled display reads as a number, monotonic in 0..1
    bool whole = false;   ///< ... and shows no fractional digits
    double atZero = 0.0;  ///< the number displayed at 0 and at 1
    double atOne = 0.0;
    std::string unit;               ///< the plug-in's label
    std::vector<std::string> texts; ///< distinct display texts, in order (the first 64)

    /** "0..500 Hz", "-0.99..0.99", "code fd, code td, ..." */
    std::string range() const;
};

/** Samples the parameter's display (and puts its value back). */
ParameterScale scaleOf(PluginInstance& plugin, int32_t index);

/** The number a display text shows, with the unit label after it allowed ("50%", "-6 dB").
 *  nullopt when it is no number. */
std::optional<double> displayedNumber(const std::string& text, const std::string& unit);

/** The normalised value that makes the plug-in display `plain`. HostError when it lies outside
 *  the displayed range or when a whole-number parameter gets a fraction. Leaves the
 *  parameter at the result. */
float normalisedFor(PluginInstance& plugin, int32_t index, const ParameterScale& scale, double plain);

} // namespace host
