/*
 * Translates the 2.x host opcodes into virtual calls and supplies the defaults for an effect that
 * overrides none of them. Host values are narrowed or bounded on the way in. Texts and pin records
 * are filled in local buffers and copied to the host only after the operation has accepted, so a
 * refusal leaves the host's memory untouched. Opcodes not listed here go on to the base
 * dispatcher, and exceptions pass through to the record's trampoline.
 */
#include "platform/vst2/AudioEffectX.h"

#include <cstring>
#include <limits>

namespace {

// Clamps instead of casting, because a plain cast keeps only the low 32 bits: with a 64-bit
// intptr_t, 4294967296 would turn into 0, a plausible value, where this gives 2147483647.
int32_t saturate(intptr_t value)
{
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Modifier bits arrive as a float; a host's garbage must not become an out-of-range cast.
int32_t modifierBits(float opt)
{
    // The negated test also rejects NaN, for which both comparisons are false. The limit is the
    // largest float below 2^31, so whatever passes fits an int32_t; 3.9 becomes 3.
    if (!(opt >= 0.0f && opt < 2147483520.0f)) return 0;
    return static_cast<int32_t>(opt);
}

// The pin record is fixed-size; the effect fills a zeroed copy of ours, and only that copy with
// both labels terminated reaches the host.
intptr_t deliverPin(bool given, vst2::PinProperties& pin, void* host)
{
    if (!given) return 0;
    pin.label[sizeof pin.label - 1] = '\0';
    pin.shortLabel[sizeof pin.shortLabel - 1] = '\0';
    std::memcpy(host, &pin, sizeof pin);
    return 1;
}

} // namespace

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    using namespace vst2;
    switch (opcode) {
    case kEffCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case kEffString2Parameter: {
        if (ptr == nullptr) return 0;
        ScratchText text;
        // The operation takes a writable char*, so it gets our copy and not the host's text.
        // boundedText stops at 255 characters, which leaves room for the zero byte in the 256-byte
        // scratch.
        copyText(text.data(), boundedText(static_cast<const char*>(ptr)));
        return string2parameter(index, text.data()) ? 1 : 0;
    }
    case kEffGetProgramNameIndexed: {
        if (ptr == nullptr) return 0;
        ScratchText name;
        // The category travels in value and the program in index, the reverse of the operation's
        // parameter order. The index is not range-checked here; an override must do that.
        if (!getProgramNameIndexed(saturate(value), index, name.data())) return 0;
        // With the cap of 24, a 30-character name arrives as 23 characters and the zero byte.
        name.deliver(ptr, textCapFor(opcode));
        return 1;
    }
    case kEffGetInputProperties:
    case kEffGetOutputProperties: {
        if (ptr == nullptr) return 0;
        PinProperties pin;
        // Fields the effect does not set reach the host as zero, not as leftover stack bytes.
        std::memset(&pin, 0, sizeof pin);
        const bool given = opcode == kEffGetInputProperties ? getInputProperties(index, &pin)
                                                            : getOutputProperties(index, &pin);
        return deliverPin(given, pin, ptr);
    }
    case kEffGetPlugCategory:
        return getPlugCategory();
    case kEffSetSpeakerArrangement:
        // The input arrangement arrives as an integer in value, the output one in ptr. Neither is
        // checked for null before the override sees it.
        return setSpeakerArrangement(reinterpret_cast<void*>(value), ptr) ? 1 : 0;
    case kEffSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case kEffGetEffectName:
    case kEffGetVendorString:
    case kEffGetProductString: {
        if (ptr == nullptr) return 0;
        ScratchText text;
        const bool given = opcode == kEffGetEffectName     ? getEffectName(text.data())
                           : opcode == kEffGetVendorString ? getVendorString(text.data())
                                                           : getProductString(text.data());
        if (!given) return 0;
        text.deliver(ptr, textCapFor(opcode));
        return 1;
    }
    case kEffGetVendorVersion:
        return getVendorVersion();
    case kEffCanDo: {
        if (ptr == nullptr) return 0;
        ScratchText text;
        copyText(text.data(), boundedText(static_cast<const char*>(ptr)));
        const int32_t answer = canDo(text.data());
        // Reduces the answer to its sign, so an override returning 5 still reports 1.
        return answer > 0 ? 1 : answer < 0 ? -1 : 0;
    }
    case kEffGetTailSize:
        return getTailSize();
    case kEffGetVstVersion:
        return getVstVersion();
    case kEffEditKeyDown:
    case kEffEditKeyUp: {
        // The one place besides SetSampleRate where opt means something: the modifier bits.
        if (editor == nullptr) return 0;
        const int32_t modifiers = modifierBits(opt);
        const bool used = opcode == kEffEditKeyDown ? editor->onKeyDown(index, saturate(value), modifiers)
                                                    : editor->onKeyUp(index, saturate(value), modifiers);
        return used ? 1 : 0;
    }
    case kEffSetEditKnobMode:
        if (editor == nullptr) return 0;
        return editor->setKnobMode(saturate(value)) ? 1 : 0;
    case kEffBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case kEffEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case kEffStartProcess:
        return startProcess();
    case kEffStopProcess:
        return stopProcess();
    case kEffBeginLoadBank:
        return beginLoadBank(ptr);
    case kEffBeginLoadProgram:
        return beginLoadProgram(ptr);
    case kEffSetProcessPrecision:
        return setProcessPrecision(saturate(value)) ? 1 : 0;
    default:
        // The qualified name bypasses virtual dispatch; an unqualified call would re-enter this
        // function without end.
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

bool AudioEffectX::getProgramNameIndexed(int32_t, int32_t, char*)
{
    return false;
}

bool AudioEffectX::getEffectName(char*)
{
    return false;
}

bool AudioEffectX::getVendorString(char*)
{
    return false;
}

bool AudioEffectX::getProductString(char*)
{
    return false;
}

PlugCategory AudioEffectX::getPlugCategory()
{
    // Reads the flag at each call, so a change an effect makes to its record after construction
    // counts.
    return (effectRecord.flags & vst2::kFlagIsSynth) != 0 ? kPlugCategSynth : kPlugCategUnknown;
}

int32_t AudioEffectX::canDo(char*)
{
    return 0;
}

bool AudioEffectX::canParameterBeAutomated(int32_t)
{
    // The index is ignored, so the answer is yes even for one past the last parameter.
    return true;
}

bool AudioEffectX::string2parameter(int32_t, char*)
{
    return false;
}

bool AudioEffectX::getInputProperties(int32_t, vst2::PinProperties*)
{
    return false;
}

bool AudioEffectX::getOutputProperties(int32_t, vst2::PinProperties*)
{
    return false;
}

bool AudioEffectX::setSpeakerArrangement(void*, void*)
{
    return false;
}

bool AudioEffectX::setBypass(bool)
{
    return false;
}

int32_t AudioEffectX::beginLoadBank(void*)
{
    // Zero means unknown, not refusal; the dispatcher passes this number on unchanged, so an
    // override's -1 reaches the host.
    return 0;
}

int32_t AudioEffectX::beginLoadProgram(void*)
{
    return 0;
}

bool AudioEffectX::setProcessPrecision(int32_t)
{
    return false;
}
