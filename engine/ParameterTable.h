// The engine's parameters, one row each: name, descriptor, program-record field, how the control
// side holds the value, when a program applies it, and the function that turns a normalised
// value into the Change the audio side applies. The generic setter, the change queue, program
// application, the read-backs and the display all read these rows; adding a parameter is one row
// here, its Change kind and its use in the audio stages.
#pragma once

#include "engine/ChangeQueue.h"
#include "framework/parameter_info.h"
#include "presets/TessaloquinProgram.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessa {

enum ParameterPosition : unsigned long {
    kOrder = 0,
    kStereoLink,
    kCodeWarp,
    kCodeRate,
    kCodeMix,
    kCodeMethod,
    kCfdFreq,
    kCfdDev,
    kCfdRez,
    kDecodeWarp,
    kDecodeRotate,
    kDecodeRez,
    kMix,
    kOut,
    kParameterCount
};

using ParameterList = std::vector<std::shared_ptr<kor::parameter_info_t>>;
using ParameterIndex = std::map<std::string, unsigned long>;

/** What a derivation needs beyond the value itself: the line tunings depend on the other line
 *  parameter and on the rate, as the deriving side holds them. */
struct DeriveContext {
    float lineFreqHz;
    float lineDev;
    double rate;
};

/** One parameter. [any] The rows never change. */
struct ParameterRow {
    enum Held : std::uint8_t {
        Normalised,      // the control side holds the normalised value; a plain one is mapped
        WholeNormalised, // the same, a plain value mapped so that it unmaps to the same whole number
        Plain,           // the control side holds the plain value, and it is the audio state itself
    };
    const char* name;
    kor::param_type_t type;
    double minimum, maximum, defaultValue;
    std::int32_t TessaloquinProgram::*wholeField; // the program-record field (one of the two)
    float TessaloquinProgram::*realField;
    Held held;
    int programStep; // the order in which a program applies its values, from 0
    /** The change for normalised value `v`, whose plain value (the descriptor's unmap in single
     *  precision) is `plain`. [any, no allocation] */
    Change (*derive)(float v, float plain, const DeriveContext& context);
};

/** A plain value as a 32-bit integer (whole-number program fields, the coding method, the
 *  rotation), truncated toward zero; far outside that range it saturates, NaN gives 0. */
std::int32_t truncateToInt32(float plain);

/** The row of a table position (position < kParameterCount). */
const ParameterRow& parameterRow(unsigned long position);

/** The table positions in the order a program applies them. */
const unsigned long* programOrder();

/** Builds the descriptors in table order and the name index over them. */
void buildParameterTable(ParameterList& parameters, ParameterIndex& index);

/** A plain value limited to the descriptor's range, in single precision; NaN stays NaN. */
float clampPlain(const kor::parameter_info_t& descriptor, float plain);

/** Every value of the program limited to its parameter's plain range (the whole-number fields,
 *  already whole, to the nearest whole number in range), so that what a document holds, what
 *  the engine applies and what it saves again agree. [control, no allocation] */
void clampToRanges(const ParameterList& parameters, TessaloquinProgram& program);

} // namespace tessa
