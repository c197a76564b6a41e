// The engine's fourteen parameters: names, kinds, ranges and defaults, in host index order.
#pragma once

#include "framework/parameter_info.h"
#include "presets/TessaloquinProgram.h"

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

/** Builds the descriptors in table order and the name index over them. */
void buildParameterTable(ParameterList& parameters, ParameterIndex& index);

/** A plain value limited to the descriptor's range, in single precision; NaN stays NaN. */
float clampPlain(const kor::parameter_info_t& descriptor, float plain);

/** Every value of the program limited to its parameter's plain range (the whole-number fields,
 *  already whole, to the nearest whole number in range), so that what a document holds, what
 *  the engine applies and what it saves again agree. [control, no allocation] */
void clampToRanges(const ParameterList& parameters, TessaloquinProgram& program);

} // namespace tessa
