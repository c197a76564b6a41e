// The LV2 edition's identity and port layout, shared by the plug-in, its UI and the program that
// writes the bundle's Turtle files.
//
// Ports 0-3 are the audio inputs, 4-7 the audio outputs (1-2 the main stereo pair, 3-4 the side
// information), 8-21 one control input per engine parameter in the engine's index order (the VST
// edition's host parameter indexes).
#pragma once

#include <cstdint>

namespace tessa::lv2 {

constexpr const char* kPluginUri = "urn:korvenal:tessaloquin";
constexpr const char* kUiUri = "urn:korvenal:tessaloquin#ui";
/** The state key of the bank document (the same text as the VST edition's bank chunk). */
constexpr const char* kBankKey = "urn:korvenal:tessaloquin#bank";

/** The extension (reached by the UI through data access) that hands out the instance's engine,
 *  a kor::IKorProcessingUnit<float>*, for the coefficient views. */
constexpr const char* kEngineAccessUri = "urn:korvenal:tessaloquin#engine-access";
struct EngineAccess {
    void* (*engine)(void* instance);
};

constexpr std::uint32_t kAudioInputs = 4;
constexpr std::uint32_t kAudioOutputs = 4;
constexpr std::uint32_t kFirstAudioInput = 0;
constexpr std::uint32_t kFirstAudioOutput = kFirstAudioInput + kAudioInputs;
constexpr std::uint32_t kFirstControl = kFirstAudioOutput + kAudioOutputs;
constexpr std::uint32_t kControlCount = 14;
constexpr std::uint32_t kPortCount = kFirstControl + kControlCount;

/** Lower-case port symbols of the control inputs, in engine index order. */
constexpr const char* kControlSymbols[kControlCount] = {
    "order",   "stereo_link", "code_warp",   "code_rate",     "code_mix",   "code_method", "cfd_freq",
    "cfd_dev", "cfd_rez",     "decode_warp", "decode_rotate", "decode_rez", "mix",         "out",
};

} // namespace tessa::lv2
