// The VST 2.4 binary interface as a Linux x86_64 host sees it: the plug-in record, the function
// types that cross the boundary, the opcode numbers in both directions and the flag bits.
//
// Everything here is plain data shared with code we did not compile (hosts, other plug-ins), so
// sizes and offsets are fixed and checked at compile time. Header only; standard library only.
#pragma once

#include <cstddef>
#include <cstdint>

struct AEffect;

/** The host's function, called by the plug-in: (effect, opcode, index, value, ptr, opt).
 *  `effect` may be null for the very first Version query. Arguments an opcode does not use
 *  may hold anything, a float `opt` included. */
using audioMasterCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                         void* ptr, float opt);

namespace vst2 {

using HostCallback = audioMasterCallback;
/** Every host-to-plug-in request except audio and parameter values; same shape as the host callback. */
using DispatcherFn = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt);
/** Audio: `inputs[c]` and `outputs[c]` hold `frames` samples; hosts may alias them. */
using ProcessFn = void (*)(AEffect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleFn = void (*)(AEffect* effect, double** inputs, double** outputs, int32_t frames);
/** Parameter values cross the boundary normalised to 0..1. */
using SetParameterFn = void (*)(AEffect* effect, int32_t index, float value);
using GetParameterFn = float (*)(AEffect* effect, int32_t index);

/** Four characters packed first-in-top-byte, as unique IDs and magic numbers are written. */
constexpr int32_t fourCharCode(char a, char b, char c, char d)
{
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

/** `magic` of every valid record: 'VstP'. */
constexpr int32_t kEffectMagic = fourCharCode('V', 's', 't', 'P');
/** What a 2.4 host answers to the Version query and a 2.4 plug-in to GetVstVersion. */
constexpr int32_t kInterfaceVersion = 2400;
/** Answer of the old Identify opcode. */
constexpr int32_t kIdentifyAnswer = fourCharCode('N', 'v', 'E', 'f');

} // namespace vst2

/** The plug-in record: the only thing a host holds of a plug-in instance. */
struct AEffect {
    int32_t magic;                 ///< vst2::kEffectMagic
    vst2::DispatcherFn dispatcher; ///< all opcodes of vst2::EffectOpcode
    vst2::ProcessFn process;       ///< accumulating process, deprecated since 2.4
    vst2::SetParameterFn setParameter;
    vst2::GetParameterFn getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;                                ///< vst2::EffectFlag bits
    intptr_t reserved1;                           ///< the host's; leave 0
    intptr_t reserved2;                           ///< the host's; leave 0
    int32_t initialDelay;                         ///< latency in samples
    int32_t realQualities;                        ///< deprecated
    int32_t offQualities;                         ///< deprecated
    float ioRatio;                                ///< deprecated
    void* object;                                 ///< the plug-in's own object behind the record
    void* user;                                   ///< free for user data
    int32_t uniqueID;                             ///< four characters, see vst2::fourCharCode
    int32_t version;                              ///< the plug-in's own version number
    vst2::ProcessFn processReplacing;             ///< out = f(in); mandatory in 2.4
    vst2::ProcessDoubleFn processDoubleReplacing; ///< used only with kFlagCanDoubleReplacing
    char future[56];
};

static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, reserved1) == 64);
static_assert(offsetof(AEffect, reserved2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, realQualities) == 84);
static_assert(offsetof(AEffect, offQualities) == 88);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
static_assert(sizeof(AEffect) == 192, "the record is 192 bytes on LP64");

namespace vst2 {

/** Bits of AEffect::flags. Bits 1-3, 10 and 11 are deprecated and never set by us. */
enum EffectFlag : int32_t {
    kFlagHasEditor = 1 << 0,
    kFlagCanReplacing = 1 << 4,  ///< mandatory in 2.4
    kFlagProgramChunks = 1 << 5, ///< the host saves state through Get/SetChunk
    kFlagIsSynth = 1 << 8,
    kFlagNoSoundInStop = 1 << 9,
    kFlagCanDoubleReplacing = 1 << 12,
};

/** Host-to-plug-in opcodes (the dispatcher). idx = index, val = value. */
enum EffectOpcode : int32_t {
    kEffOpen = 0,            ///< -> 0
    kEffClose = 1,           ///< the plug-in deletes itself; -> 1
    kEffSetProgram = 2,      ///< val = program
    kEffGetProgram = 3,      ///< -> current program
    kEffSetProgramName = 4,  ///< ptr = text (24 bytes documented)
    kEffGetProgramName = 5,  ///< ptr = buffer
    kEffGetParamLabel = 6,   ///< idx, ptr = buffer: unit
    kEffGetParamDisplay = 7, ///< idx, ptr = buffer: value text without unit
    kEffGetParamName = 8,    ///< idx, ptr = buffer
    kEffSetSampleRate = 10,  ///< opt = rate
    kEffSetBlockSize = 11,   ///< val = largest frame count
    kEffMainsChanged = 12,   ///< val 0 = suspend, 1 = resume
    kEffEditGetRect = 13,    ///< ptr = ERect**; -> 1
    kEffEditOpen = 14,       ///< ptr = parent window (X11 Window id); -> 1
    kEffEditClose = 15,
    kEffEditIdle = 19,
    kEffIdentify = 22,              ///< deprecated; -> vst2::kIdentifyAnswer
    kEffGetChunk = 23,              ///< idx 0 bank / else program, ptr = void**; -> byte size
    kEffSetChunk = 24,              ///< idx as above, val = byte size, ptr = data; -> byte size
    kEffCanBeAutomated = 26,        ///< idx
    kEffString2Parameter = 27,      ///< idx, ptr = text
    kEffGetProgramNameIndexed = 29, ///< idx = program, val = category, ptr = buffer; -> 1/0
    kEffGetInputProperties = 33,    ///< idx = pin, ptr = PinProperties*
    kEffGetOutputProperties = 34,
    kEffGetPlugCategory = 35,       ///< -> PlugCategory
    kEffSetSpeakerArrangement = 42, ///< val = input arrangement pointer, ptr = output one
    kEffSetBypass = 44,             ///< val 1/0
    kEffGetEffectName = 45,         ///< ptr = buffer; -> 1
    kEffGetVendorString = 47,       ///< ptr = buffer; -> 1
    kEffGetProductString = 48,      ///< ptr = buffer; -> 1
    kEffGetVendorVersion = 49,
    kEffCanDo = 51,         ///< ptr = text; -> 1 yes, -1 no, 0 don't know
    kEffGetTailSize = 52,   ///< -> 0 unknown, 1 none, else samples
    kEffGetVstVersion = 58, ///< -> 2400
    kEffEditKeyDown = 59,   ///< idx = ASCII, val = virtual key, opt = modifiers; -> 1 if used
    kEffEditKeyUp = 60,
    kEffSetEditKnobMode = 61, ///< val 0 circular, 1 circular relative, 2 linear
    kEffBeginSetProgram = 67,
    kEffEndSetProgram = 68,
    kEffStartProcess = 71,
    kEffStopProcess = 72,
    kEffBeginLoadBank = 75, ///< ptr = patch-chunk info; -> 0 unknown, 1 ok, -1 refuse
    kEffBeginLoadProgram = 76,
    kEffSetProcessPrecision = 77, ///< val 0 single, 1 double
};

/** Plug-in-to-host opcodes (the host callback). */
enum HostOpcode : int32_t {
    kHostAutomate = 0,                ///< idx = parameter, opt = normalised value
    kHostVersion = 1,                 ///< all arguments 0, effect may be null; -> 2400, 0 = refuse
    kHostSizeWindow = 15,             ///< idx = width, val = height; -> 1 if done
    kHostGetSampleRate = 16,          ///< -> rate in Hz as an integer
    kHostGetBlockSize = 17,           ///< -> frames
    kHostGetCurrentProcessLevel = 23, ///< -> ProcessLevel
    kHostGetVendorString = 32,        ///< ptr = 64-byte buffer; -> 1
    kHostGetProductString = 33,       ///< ptr = 64-byte buffer; -> 1
    kHostCanDo = 37,                  ///< ptr = text; -> 1 / -1 / 0
    kHostUpdateDisplay = 42,          ///< host re-reads names and values; -> 1 if done
    kHostBeginEdit = 43,              ///< idx = parameter
    kHostEndEdit = 44,                ///< idx = parameter
};

/** Answers of kHostGetCurrentProcessLevel. */
enum ProcessLevel : int32_t {
    kProcessLevelUnknown = 0,
    kProcessLevelUser = 1,
    kProcessLevelRealtime = 2,
    kProcessLevelPrefetch = 3,
    kProcessLevelOffline = 4,
};

/** What kEffGetInputProperties / kEffGetOutputProperties fill in: 128 bytes. */
struct PinProperties {
    char label[64];
    int32_t flags;
    int32_t arrangementType;
    char shortLabel[8];
    char future[48];
};
static_assert(sizeof(PinProperties) == 128);
static_assert(offsetof(PinProperties, flags) == 64);
static_assert(offsetof(PinProperties, shortLabel) == 72);

} // namespace vst2

/** Answers of kEffGetPlugCategory. */
enum PlugCategory : int32_t {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5,
    kPlugCategRoomFx = 6,
    kPlugCategSurroundFx = 7,
    kPlugCategRestoration = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell = 10,
    kPlugCategGenerator = 11,
};

/** The Version query of the entry point goes by this name in the effect object's code. */
constexpr int32_t audioMasterVersion = vst2::kHostVersion;
