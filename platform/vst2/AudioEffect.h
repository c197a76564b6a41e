// The effect base of our VST 2.4 layer: owns the plug-in record, turns host calls arriving
// through it into virtual operations, and offers the calls an effect makes to its host.
//
// Every entry point of the record (dispatcher, process, processReplacing, setParameter,
// getParameter) catches every exception an override throws and answers 0 or does nothing:
// no exception ever reaches a host.
//
// The record does not live inside the object. Records come from a pool of the module and are
// freed only when the module is unloaded: Close clears the record's magic, waits for the calls other threads
// are still making through it, and only then deletes the object. A host thread that calls through the record
// during or after Close (a host fault, but one that happens) meets a cleared record and gets the
// fallback answer (0, nothing done) instead of freed memory. A cleared record is handed to a new
// instance only after 256 later Closes.
//
// Tags: [ui] host's user-interface/main thread, [audio] audio thread, [any] either; "allocates"
// says whether the base's own code may allocate (overrides decide for themselves).
#pragma once

#include "platform/vst2/AEffEditor.h"
#include "platform/vst2/AEffect.h"
#include "platform/vst2/TextCaps.h"

#include <atomic>
#include <cstdint>

class AudioEffect {
  public:
    /** Fills the record: magic, counts, this object, the entry trampolines, the replacing flag,
     *  2 inputs and 2 outputs, version 1. The host may call back from here on. [ui] */
    AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
    /** Deletes the editor. Reached through the record's Close. */
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    /** The record to hand to the host; valid until Close, cleared (not freed) afterwards. */
    AEffect* getAeffect() { return &effectRecord; }

    /** Routes one host opcode (vst2::EffectOpcode) to the operations below. The record's
     *  trampoline wraps it: it catches exceptions and performs Close's deletion. [ui] */
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    // Operations a host reaches through the dispatcher and the record. Text operations receive
    // a buffer of vst2::kTextScratchBytes bytes (write with vst2::copyText); the dispatcher cuts
    // what they wrote to the opcode's cap of vst2::kTextCaps. An operation that writes nothing
    // leaves the host's buffer untouched.

    /** After construction, before anything else the host does (hosts may also skip it). [ui] */
    virtual void open() {}
    /** Just before Close deletes this object. [ui] */
    virtual void close() {}
    /** MainsChanged(0): processing stops. [ui] */
    virtual void suspend() {}
    /** MainsChanged(1): processing (re)starts. [ui] */
    virtual void resume() {}
    /** Stores the rate when it is finite and positive. [ui] */
    virtual void setSampleRate(float sampleRate);
    /** Stores the largest frame count of later blocks when positive. [ui] */
    virtual void setBlockSize(int32_t blockSize);
    /** outputs[c] = f(inputs[c]) for `sampleFrames` samples. [audio] */
    virtual void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) = 0;
    /** Normalised value 0..1. [any] */
    virtual void setParameter(int32_t index, float value);
    virtual float getParameter(int32_t index);
    /** The dispatcher passes only 0 <= program < numPrograms. The base records it as the
     *  current program; overrides record it too (or call the base). [ui] */
    virtual void setProgram(int32_t program) { curProgram.store(program, std::memory_order_relaxed); }
    virtual int32_t getProgram() { return curProgram.load(std::memory_order_relaxed); }
    /** `name`: the host's text, cut to 255 characters and zero-terminated. */
    virtual void setProgramName(char* name);
    virtual void getProgramName(char* name);
    virtual void getParameterLabel(int32_t index, char* label);
    virtual void getParameterDisplay(int32_t index, char* text);
    virtual void getParameterName(int32_t index, char* text);
    /** Stores in *data a pointer to memory this object owns, valid until the next getChunk or
     *  Close; answers its byte size. isPreset: the current program only, else the bank. [ui] */
    virtual int32_t getChunk(void** data, bool isPreset);
    /** `data` is the host's, valid only during the call: copy it. Answers the bytes taken. [ui] */
    virtual int32_t setChunk(void* data, int32_t byteSize, bool isPreset);

    // Shape, for the constructor of a derived effect. [ui]
    void setUniqueID(int32_t id) { effectRecord.uniqueID = id; }
    void setNumInputs(int32_t inputs) { effectRecord.numInputs = inputs; }
    void setNumOutputs(int32_t outputs) { effectRecord.numOutputs = outputs; }
    void setInitialDelay(int32_t delay) { effectRecord.initialDelay = delay; }
    /** Sets or clears the flag that makes hosts save state through getChunk/setChunk. */
    void programsAreChunks(bool state = true);
    /** Takes ownership of `editor` (deleting a previous, different one) and sets the record's
     *  editor flag when non-null, clears it when null. */
    void setEditor(AEffEditor* editor);
    AEffEditor* getEditor() { return editor; }

    // Calls to the host. Each answers 0/false when there is no host callback. [ui] unless noted
    /** setParameter, then tells the host (Automate) so it records the change. [any] */
    virtual void setParameterAutomated(int32_t index, float value);
    /** Bracket a user gesture on one parameter (mouse down / mouse up). */
    virtual bool beginEdit(int32_t index);
    virtual bool endEdit(int32_t index);
    /** Asks the host to re-read names and values; not for every parameter change. */
    virtual bool updateDisplay();
    /** Asks the host's current rate; keeps a positive answer, else the held rate (44100 until
     *  anything else is known). Answers the rate held afterwards. */
    virtual double updateSampleRate();
    /** Asks the host's block size; keeps a positive answer. Answers the size held afterwards. */
    virtual int32_t updateBlockSize();
    /** The host's Version answer (2400 for a 2.4 host, 0 for none). */
    int32_t getMasterVersion();
    /** The host's names, into buffers of at least 64 bytes; false when the host gives none. */
    bool getHostVendorString(char* text);
    bool getHostProductString(char* text);
    /** vst2::ProcessLevel of the calling thread as the host sees it. [any] */
    int32_t getCurrentProcessLevel();
    /** 1 yes, -1 no, 0 unknown. */
    int32_t canHostDo(const char* text);
    /** Asks the host to resize the editor's parent window. */
    bool sizeWindow(int32_t width, int32_t height);

    float getSampleRate() const { return sampleRate; }
    int32_t getBlockSize() const { return blockSize; }
    int32_t getNumPrograms() const { return numPrograms; }
    int32_t getNumParams() const { return numParams; }

  protected:
    /** One host call with this record; 0 when there is no callback. */
    intptr_t callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    audioMasterCallback audioMaster;
    /** Owned: deleted by the destructor and by setEditor. */
    AEffEditor* editor = nullptr;
    float sampleRate = 44100.0f;
    int32_t blockSize = 1024;
    int32_t numPrograms;
    int32_t numParams;
    std::atomic<int32_t> curProgram{0};
    /** Ours from the pool for this object's life (see above). */
    AEffect& effectRecord;
};
