// The 2.x extension of the effect base: identity texts, categories, capabilities, pins and the
// processing brackets of VST 2.4. Effects derive from this class.
//
// Tags as in AudioEffect.h. Every default here answers what a host expects from a plug-in that
// does not offer the feature (0, false, "don't know").
#pragma once

#include "platform/vst2/AudioEffect.h"

class AudioEffectX : public AudioEffect {
  public:
    using AudioEffect::AudioEffect;

    /** Handles the 2.x opcodes and hands every other one to AudioEffect::dispatcher. [ui] */
    intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

    /** Name of program `index` without selecting it; `category` is the host's (-1 or 0). [ui] */
    virtual bool getProgramNameIndexed(int32_t category, int32_t index, char* text);
    /** Identity texts; answer true when written. [ui] */
    virtual bool getEffectName(char* name);
    virtual bool getVendorString(char* text);
    virtual bool getProductString(char* text);
    virtual int32_t getVendorVersion() { return 0; }
    /** Synth when the record says so, else unknown. */
    virtual PlugCategory getPlugCategory();
    /** A capability text of the host's: 1 yes, -1 no, 0 don't know. */
    virtual int32_t canDo(char* text);
    virtual bool canParameterBeAutomated(int32_t index);
    /** Sets a parameter from a text of the host's; false when not offered. */
    virtual bool string2parameter(int32_t index, char* text);
    /** Pin names and flags; `properties` starts zeroed. False: not given. */
    virtual bool getInputProperties(int32_t index, vst2::PinProperties* properties);
    virtual bool getOutputProperties(int32_t index, vst2::PinProperties* properties);
    /** The host's speaker arrangements (opaque here); false refuses, and hosts go on. */
    virtual bool setSpeakerArrangement(void* input, void* output);
    /** False: not offered, the host bypasses by itself. */
    virtual bool setBypass(bool onOff);
    /** 0 not known, 1 no tail, else samples. */
    virtual int32_t getTailSize() { return 0; }
    virtual int32_t getVstVersion() { return vst2::kInterfaceVersion; }
    /** Hosts bracket SetProgram with these. */
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    /** Sent around processing (between resume and suspend). */
    virtual int32_t startProcess() { return 0; }
    virtual int32_t stopProcess() { return 0; }
    /** Before a bank or program file is loaded; `info` is the host's patch-chunk record.
     *  0 unknown, 1 fine, -1 refuse. */
    virtual int32_t beginLoadBank(void* info);
    virtual int32_t beginLoadProgram(void* info);
    /** 0 single, 1 double; true when the precision is accepted. */
    virtual bool setProcessPrecision(int32_t precision);
};
