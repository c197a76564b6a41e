// The effect object hosts talk to: identity, channel shape, parameters by host index, programs,
// state chunks. It owns the engine and reaches it only through kor::IKorProcessingUnit<float>.
//
// Threads: processReplacing runs on the host's audio thread; every other operation on the host's
// control or user-interface threads, concurrently with it. The engine's own hand-over keeps the
// audio path free of locks; this object adds a mutex only around the outgoing chunk text, which
// only control threads touch.
#pragma once

#include "framework/IKorUnit.h"
#include "platform/vst2/AudioEffectX.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TessaloquinImpl : public AudioEffectX {
  public:
    explicit TessaloquinImpl(audioMasterCallback audioMaster);
    ~TessaloquinImpl() override;

    void suspend() override;                                                         // [control]
    void resume() override;                                                          // [control]
    void setSampleRate(float sampleRate) override;                                   // [control]
    void processReplacing(float** inputs, float** outputs, int32_t frames) override; // [audio]
    void setParameter(int32_t index, float value) override;                          // [any, wait-free]
    float getParameter(int32_t index) override;                                      // [any, wait-free]
    void setProgram(int32_t program) override;                                       // [control]
    int32_t getProgram() override;                                                   // [any]
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(int32_t index, char* label) override;
    void getParameterDisplay(int32_t index, char* text) override;
    void getParameterName(int32_t index, char* text) override;
    int32_t getChunk(void** data, bool isPreset) override;                  // [control, allocates]
    int32_t setChunk(void* data, int32_t byteSize, bool isPreset) override; // [control, allocates]
    bool getProgramNameIndexed(int32_t category, int32_t index, char* text) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    int32_t getVendorVersion() override { return 1000; }
    PlugCategory getPlugCategory() override { return kPlugCategEffect; }

    /** The engine's name of a host parameter index; std::runtime_error outside the table. */
    std::string IndexToString(long index);

  private:
    std::string chunk;                       // the text last handed out by getChunk
    std::vector<std::string> parameterNames; // engine names in engine index order
    std::unique_ptr<kor::IKorProcessingUnit<float>> engine;
    std::mutex chunkMutex;
};

/** The plug-in's unique ID, 'x7mX'. */
constexpr int32_t kTessaloquinUniqueId = ('x' << 24) | ('7' << 16) | ('m' << 8) | 'X';
