// The coding engine behind the unit interface the plug-ins use: control state, the hand-over to
// the audio thread, and the audio stages. docs/architecture.md describes the three and what each
// may touch. Thread contracts: [audio] the host's audio thread only; [control] any host or UI
// thread but the audio thread, serialised by the control mutex; [any] any thread, never blocks.
#pragma once

#include "dsp/AdaptiveLattice.h"
#include "dsp/CUnitWFIRLattice.h"
#include "dsp/CUnitWIIRLattice.h"
#include "engine/ChangeQueue.h"
#include "engine/CoefficientSnapshot.h"
#include "engine/Followers.h"
#include "engine/ParameterTable.h"
#include "engine/sideinfo/Coder.h"
#include "engine/sideinfo/Decoder.h"
#include "engine/sideinfo/FreqDetector.h"
#include "engine/sideinfo/LineBins.h"
#include "engine/sideinfo/LineOscillator.h"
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
    const float* analyserCoefficients(int channel) const { return audio->analyser[channel].getReflectionCoefficients(); }
    const float* synthTargetCoefficients(int channel) const { return audio->synth[channel].targetCoefficients(); }
    const float* synthCurrentCoefficients(int channel) const { return audio->synth[channel].currentCoefficients(); }
    float inhibitorState() const { return audio->inhibitor.state; }
    // The runaway watch: the follower of the level ratio's change, and the last ratio it saw.
    float levelRatioWatch() const { return audio->ratioFollower.envelope; }
    float lastLevelRatio() const { return audio->lastLevelRatio; }

private:
    // Everything the per-sample stages touch. Owned by the audio thread between blocks.
    struct AudioState {
        float codeMix = 1.f;
        float codingGain = 1.f;
        float lineRez = 0.f;
        float codingWarp = 0.f;
        float decodingWarp = 0.f;
        float decodingRez = 0.f;
        float mix = 1.f;
        float out = 1.f;
        float mixSmoothed = 1.f;
        float outSmoothed = 1.f;
        float codeMixSmoothed = 1.f;
        bool stereoLink = false;
        long decodingRotate = 0;
        long order = 0;
        long codingMethod = 2;
        sideinfo::Coder<T, 2> sideCoder[2];
        AdaptiveLattice<T, 41> analyser[2];
        usp::CUnitWFIRLattice<T, 41> whitener[2];
        lines::LineOscillator lineOsc[40];
        lines::LineOscillator lineOscNeg[40];
        kor::Follower2ch<T> inputFollower;
        usp::CUnitWIIRLattice<T, 41> synth[2];
        kor::Follower2ch<T> outputFollower;
        float lastLevelRatio = 0.f;
        Follower1ch ratioFollower;
        // Levels: the coder input's envelope per channel (sent with every td frame, and the level
        // code+decode keeps), the synthesised signal's envelope per channel, the level received
        // with the last td frame, and the gain the current td frame is sent at.
        PowerFollower inputLevel[2];
        PowerFollower synthLevel[2];
        Follower1ch outputPeak[2];
        float receivedLevel[2] = {1.f, 1.f};
        float receivedLevelSmoothed[2] = {1.f, 1.f};
        float levelGlide = 0.f;
        float sideGain[2] = {1.f, 1.f};
        // The sample rate and what is computed from it: the per-sample factors written for
        // 44.1 kHz, the settings that are times, and the line settings they are tuned from.
        double rate = 44100.0;
        float glide99 = 0.99f;         // code mix, mix and out
        float codeRateSeconds = 0.001f;
        float lineFreq = 110.f;
        float lineDev = 0.5f;
        kor::Inhibitor<T> inhibitor;
        std::unique_ptr<kor::FreqDetector> detector[2];
        std::unique_ptr<sideinfo::Decoder<T, 2, 40>> sideDecoder[2];
        long lineBin[40] = {};
        long lineBinNeg[40] = {};
        bool lineReadable[40] = {};    // false where a line lies above the highest readable bin
        bool lineReadableNeg[40] = {};
        T decodedCoefficients[2][41] = {};
        T rotateScratch[41] = {};
    };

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

    // Audio side.
    void apply(const Change& change);
    void applySampleRate(double rate);
    void applyPending();
    void applyHostValues();
    void publishCoefficients();
    void tick2_4(const T& inL, const T& inR, T& resL, T& resR, T& sideL, T& sideR);
    void tick4_2(const T& resL, const T& resR, const T& sideL, const T& sideR, T& outL, T& outR);
    void decodeTimeDomain(int channel, T side);
    T followLevel(int channel, T y, T level, bool limitOnly);
    T limitPeak(int channel, T y);
    void decodeLines(int channel, T side);

    TessaloquinBank bank_;
    ParameterIndex parameterIndex;
    ParameterList parameters;

    // Control side: the held value of every parameter (normalised, or plain for the rows held
    // plain), and the whole number each last derived (order, link, method, rotation). A fresh
    // engine holds zero normalised and the plain ones at their defaults.
    float value_[kParameterCount];
    std::int32_t derivedWhole_[kParameterCount] = {};

private:
    int batchDepth_ = 0;
    std::atomic<long> methodForSilence_{2};
    std::atomic<long> programIndex_{0}; // bank_.currentProgramIndex, for readers without the lock
    long latticeOrder_ = 2; // the order the four warped lattices were last given
    mutable std::mutex controlMutex; // plain: every entry point takes it once
    std::unique_ptr<AudioState> audio;
    ChangeQueue<4096> changes;
    CoefficientSnapshot snapshot;
    std::atomic<int> owner{0}; // 0 free, 1 audio in a block, 2 control applying changes

    // Host values: one slot per table position, and a bit per position for each side.
    std::atomic<float> hostValue_[kParameterCount] = {};
    std::atomic<float> readBack_[kParameterCount] = {}; // what getParameter answers (control side's view)
    std::atomic<std::uint32_t> audioDirty_{0};          // stored, not yet picked up by a block
    std::atomic<std::uint32_t> controlBehind_{0};       // stored, not yet caught up with by the control side
    bool foldOnly_ = false;                              // catching up with a value the audio side applied
};

} // namespace tessa
