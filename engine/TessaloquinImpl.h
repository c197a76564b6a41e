// The coding engine behind the unit interface the plug-ins use: control state, the hand-over to
// the audio thread, and the audio stages. docs/architecture.md describes the three and what each
// may touch. Thread contracts: [audio] the host's audio thread only; [control] any host or UI
// thread but the audio thread, serialised by the control mutex; [any] any thread, never blocks.
#pragma once

#include "engine/AudioEngine.h"
#include "engine/ChangeQueue.h"
#include "engine/HandOver.h"
#include "engine/ParameterTable.h"
#include "framework/IKorUnit.h"
#include "presets/TessaloquinBank.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tessa {

template <typename T>
class TessaloquinImpl : public kor::IKorProcessingUnit<T> {
public:
    TessaloquinImpl();
    ~TessaloquinImpl() override;

    using kor::IKorProcessingUnit<T>::process;

    // [control] The sample rate the line tunings use; the lattices keep their own.
    void setSampleRate(double rate) override;
    // [control]
    double sampleRate() const override;
    // [control] Clears the running signal state from the next block on.
    void reset() override;

    // [any]
    std::string className() const override { return "tessaloquin"; }
    // [any] The parameter table never changes.
    unsigned long numberOfParameters() override { return parameters.size(); }
    // [any]
    kor::parameter_info_t* parameterInfoFor(unsigned long index) override;

    // [any, wait-free, no allocation] Host values by table index: stored at once, read back at
    // once, applied at the start of the next block.
    bool setNormalizedParameter(unsigned long index, float value) override;
    bool normalizedParameter(unsigned long index, float& value) override;

    // [control, allocates] Parameters by name as text.
    void setParameter(std::string name, std::string value, bool normalized) override;
    std::string parameter(std::string name, bool normalized) override;
    std::string parameterString(std::string name) override;
    // [any, allocates] The unit label (the table's, which never changes).
    std::string parameterUnit(std::string name) override;

    // [audio, no allocation] Block processing; the interleaved form does nothing.
    float process(const T* input, T* output, long frames, long& processed, long inputChannels,
                  long outputChannels) override;
    float process_di(const T** inputs, T** outputs, long frames, long& processed, long inputChannels,
                     long outputChannels) override;

    // [control, allocates] Programs and banks.
    void setProgram(const std::string& text) override;
    std::string program() override;
    void setBank(const std::string& text) override;
    std::string bank() override;
    std::string programName(long index) const override;
    void setProgramName(const std::string& name) override;
    void setProgramIndex(long index) override;
    // [any]
    long programIndex() const override { return programIndex_.load(std::memory_order_acquire); }

    // [control, allocates] Current coefficients as comma-separated text (the editor's UI thread).
    std::string getUserData(const std::string& key) override;

    // [any] Conversions by name; "param not found" for an unlisted name.
    float map(const char* name, float plain) const;
    float unmap(const char* name, float normalized) const;
    float unmapped(const std::string& name, const std::string& value, bool normalized) const;

    // [any, allocates] Values as the coefficient text lists them.
    std::string FloatArrayToStringList(const float* values, unsigned long count) const;

    // [audio] Inspection for tests and tools: only between blocks, on the thread that runs them;
    // changes still waiting for the next block are not reflected.
    const float* analyserCoefficients(int channel) const { return audio->analyserCoefficients(channel); }
    const float* synthTargetCoefficients(int channel) const { return audio->synthTargetCoefficients(channel); }
    const float* synthCurrentCoefficients(int channel) const { return audio->synthCurrentCoefficients(channel); }
    float inhibitorState() const { return audio->inhibitorState(); }
    // The runaway watch: the follower of the level ratio's change, and the last ratio it saw.
    float levelRatioWatch() const { return audio->levelRatioWatch(); }
    float lastLevelRatio() const { return audio->lastLevelRatioSeen(); }

private:
    // Control side helpers (controlMutex held).
    // The control lock, taken once by every operation that reads or writes values: it first
    // catches up with the host values stored since, and refreshes the read-backs when it ends.
    struct ControlLock {
        explicit ControlLock(TessaloquinImpl& e);
        ~ControlLock();
        ControlLock(const ControlLock&) = delete;
        ControlLock& operator=(const ControlLock&) = delete;
        TessaloquinImpl& engine;
        std::lock_guard<std::mutex> lock;
    };
    Change derive(unsigned long position, float normalized, float lineFreqHz, float lineDev, double rate) const;
    Change deriveLocked(unsigned long position, float normalized) const;
    void setLocked(unsigned long position, float value, bool normalized);
    void storePlain(unsigned long position, float plain);
    void recordLocked(unsigned long position, float v, bool normalized, float plain);
    float heldNormalized(unsigned long position) const;
    float readBackOf(unsigned long position, float normalized) const;
    void catchUp();
    void refreshReadBacks();
    long positionOf(const std::string& name) const;
    unsigned long positionOrFirst(const std::string& name) const;
    float mapAt(unsigned long position, float plain) const;
    float unmapAt(unsigned long position, float normalized) const;
    float wholeNumberNormalized(unsigned long position, float plain) const;
    std::string parameterLocked(const std::string& name, bool normalized);
    void setProgramIndexLocked(long index);
    void stage(const Change& change);
    void reserve();
    void beginBatch();
    void endBatch();
    // Changes staged while a Batch is alive reach the audio thread together.
    struct Batch {
        explicit Batch(TessaloquinImpl& e) : engine(e) { engine.beginBatch(); }
        ~Batch() { engine.endBatch(); }
        TessaloquinImpl& engine;
    };

    // Hand-over, audio side.
    void applyPending();
    void applyHostValues();
    void publishCoefficients();

    TessaloquinBank bank_; // control room
    // The descriptors and the name index: built at construction, constant afterwards ([any]).
    ParameterIndex parameterIndex;
    ParameterList parameters;

    // The control room (controlMutex held): the held value of every parameter (normalised, or
    // plain for the rows held plain), and the whole number each last derived (order, link,
    // method, rotation). A fresh engine holds zero normalised and the plain ones at their
    // defaults.
    mutable std::mutex controlMutex; // plain: every entry point takes it once
    float value_[kParameterCount];
    std::int32_t derivedWhole_[kParameterCount] = {};
    int batchDepth_ = 0;
    long latticeOrder_ = 2;                  // the order the four warped lattices were last given
    bool foldOnly_ = false;                  // catching up with a value the audio side applied
    std::atomic<long> programIndex_{0};      // bank_.currentProgramIndex, for readers without the lock

    // The hand-over: the only state both sides touch.
    HandOver handOver;

    // The audio room.
    std::unique_ptr<AudioEngine<T>> audio;
};

} // namespace tessa
