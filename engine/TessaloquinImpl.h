// The coding engine behind the unit interface the plug-ins use: control state, the hand-over to
// the audio thread, and the audio stages. docs/architecture.md describes the three and what each
// may touch. Thread contracts: [audio] the host's audio thread only; [control] any host or UI
// thread but the audio thread, serialised by the control mutex; [any] any thread, never blocks.
#pragma once

#include "engine/AudioEngine.h"
#include "engine/ChangeQueue.h"
#include "engine/ControlState.h"
#include "engine/HandOver.h"
#include "engine/ParameterTable.h"
#include "framework/IKorUnit.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace tessa {

template <typename T> class TessaloquinImpl : public kor::IKorProcessingUnit<T> {
  public:
    TessaloquinImpl();
    ~TessaloquinImpl() override;

    using kor::IKorProcessingUnit<T>::process;

    // [control] The sample rate the line tunings use; the lattices keep their own.
    void setSampleRate(double rate) override { control.setSampleRate(rate); }
    // [control]
    double sampleRate() const override { return control.sampleRate(); }
    // [control] Clears the running signal state from the next block on.
    void reset() override { control.reset(); }

    // [any]
    std::string className() const override { return "tessaloquin"; }
    // [any] The parameter table never changes.
    unsigned long numberOfParameters() override { return control.numberOfParameters(); }
    // [any]
    kor::parameter_info_t* parameterInfoFor(unsigned long index) override
    {
        return control.descriptor(index);
    }

    // [any, wait-free, no allocation] Host values by table index: stored at once, read back at
    // once, applied at the start of the next block.
    bool setNormalizedParameter(unsigned long index, float value) override;
    bool normalizedParameter(unsigned long index, float& value) override;

    // [control, allocates] Parameters by name as text.
    void setParameter(std::string name, std::string value, bool normalized) override
    {
        control.setParameter(std::move(name), std::move(value), normalized);
    }
    std::string parameter(std::string name, bool normalized) override
    {
        return control.parameter(std::move(name), normalized);
    }
    std::string parameterString(std::string name) override
    {
        return control.parameterString(std::move(name));
    }
    // [any, allocates] The unit label (the table's, which never changes).
    std::string parameterUnit(std::string name) override { return control.parameterUnit(std::move(name)); }

    // [audio, no allocation] Block processing; the interleaved form does nothing.
    float process(const T* input, T* output, long frames, long& processed, long inputChannels,
                  long outputChannels) override;
    float process_di(const T** inputs, T** outputs, long frames, long& processed, long inputChannels,
                     long outputChannels) override;

    // [control, allocates] Programs and banks.
    void setProgram(const std::string& text) override { control.setProgram(text); }
    std::string program() override { return control.program(); }
    void setBank(const std::string& text) override { control.setBank(text); }
    std::string bank() override { return control.bank(); }
    std::string programName(long index) const override { return control.programName(index); }
    void setProgramName(const std::string& name) override { control.setProgramName(name); }
    void setProgramIndex(long index) override { control.setProgramIndex(index); }
    // [any]
    long programIndex() const override { return control.programIndex(); }

    // [control, allocates] Current coefficients as comma-separated text (the editor's UI thread).
    std::string getUserData(const std::string& key) override;

    // [any] Conversions by name; "param not found" for an unlisted name.
    float map(const char* name, float plain) const { return control.map(name, plain); }
    float unmap(const char* name, float normalized) const { return control.unmap(name, normalized); }
    float unmapped(const std::string& name, const std::string& value, bool normalized) const
    {
        return control.unmapped(name, value, normalized);
    }

    // [any, allocates] Values as the coefficient text lists them.
    std::string FloatArrayToStringList(const float* values, unsigned long count) const;

    // [audio] Inspection for tests and tools: only between blocks, on the thread that runs them;
    // changes still waiting for the next block are not reflected.
    const float* analyserCoefficients(int channel) const { return audio->analyserCoefficients(channel); }
    const float* synthTargetCoefficients(int channel) const
    {
        return audio->synthTargetCoefficients(channel);
    }
    const float* synthCurrentCoefficients(int channel) const
    {
        return audio->synthCurrentCoefficients(channel);
    }
    float inhibitorState() const { return audio->inhibitorState(); }
    // The runaway watch: the follower of the level ratio's change, and the last ratio it saw.
    float levelRatioWatch() const { return audio->levelRatioWatch(); }
    float lastLevelRatio() const { return audio->lastLevelRatioSeen(); }

  private:
    // The hand-over, audio side (or a control thread holding the owner flag).
    void applyPending();
    void applyHostValues();
    void publishCoefficients();
    static void applyNow(void* self);

    HandOver handOver;                     // the only state both sides touch
    std::unique_ptr<AudioEngine<T>> audio; // the audio room
    ControlState control;                  // the control room
};

} // namespace tessa
