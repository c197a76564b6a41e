// The engine's fourteen parameters: names, kinds, ranges and defaults, in host index order.
#pragma once

#include "framework/parameter_info.h"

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

} // namespace tessa
