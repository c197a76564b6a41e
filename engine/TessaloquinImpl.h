// The coding engine: parameter table, state, setters, coder and decoder stages, block driver,
// parameter strings, programs and the coefficient export for the editor.
//
// Threads
// -------
// The host calls parameter, program, state and reset operations from its own threads while
// process_di runs on its audio thread; the editor asks for coefficients from the UI thread.
//
//  * Control side. Every operation other than process_di takes `controlMutex` (control threads
//    only; the audio thread never touches it). It owns the normalised values, the derived values
//    that read-backs, display texts and the coefficient query use, and the bank. A setter runs
//    there completely: it converts, stores and derives exactly as a single-threaded engine would,
//    prints its diagnostics, and stages a Change that carries the derived values.
//  * Audio side. `audio` holds everything the per-sample stages read and write: the lattices,
//    codecs, oscillators, detectors, followers and copies of the derived scalars. Its storage is
//    sized for the largest order at construction; nothing is allocated or freed afterwards.
//  * Hand-over. Changes travel through a single-producer single-consumer ring (ChangeQueue); a
//    whole operation (a program application, say) is published at once, and process_di applies
//    every published change at the start of the next block, in the order the setters ran. A block
//    therefore never sees a change partly applied, and a single thread that alternates changes and
//    blocks gets exactly the results of applying each change at once.
//  * Coefficients for the editor are copied by the audio thread into a sequence-locked snapshot at
//    the end of every block (CoefficientSnapshot); getUserData formats that copy with the order the
//    control side holds, so the count is right even before the next block.
//  * Host values (setNormalizedParameter, the host's automation, usually on its audio thread
//    between blocks) take no lock and never wait: each is a store into its position's slot and
//    two bits set. The audio thread applies the slots it finds marked at the start of the next
//    block, after the ring, deriving what it applies with the setters' own arithmetic. The control
//    side catches up with them at the start of its next operation (values, program record, the
//    order's diagnostic lines); a value the audio thread has not picked up by then is claimed and
//    sent through the ring ahead of the operation's own changes, so both sides apply the same
//    changes in the same order. normalizedParameter answers the value just stored at once.
//    Several values of one parameter between two blocks: the audio side applies the last.
//  * The ring holds 4096 changes. When it is short of room (a host that stopped processing, or
//    hundreds of program loads within one block) the control thread takes the audio side over at
//    once whenever no block is running (an atomic owner flag, never a lock) and applies the
//    pending changes itself; it waits only for a block in progress to end. A block that starts
//    during those few microseconds is the one case that is not processed: its written outputs
//    (1 and 2, and 3 and 4 in the coding methods 0 and 1) are set to silence.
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
    double sampleRate() const override;
    // [control] Clears the running signal state from the next block on.
    void reset() override;

    std::string className() const override { return "tessaloquin"; }
    // [any] The parameter table never changes.
    unsigned long numberOfParameters() override { return parameters.size(); }
    kor::parameter_info_t* parameterInfoFor(unsigned long index) override;

    // [any thread, wait-free, never allocates] Host values by table index: stored at once, read
    // back at once, applied at the start of the next block (see "Host values" above).
    bool setNormalizedParameter(unsigned long index, float value) override;
    bool normalizedParameter(unsigned long index, float& value) override;

    // [control, allocates] Parameters by name as text.
    void setParameter(std::string name, std::string value, bool normalized) override;
    std::string parameter(std::string name, bool normalized) override;
    std::string parameterUnit(std::string name) override;
    std::string parameterString(std::string name) override;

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
    long programIndex() const override { return programIndex_.load(std::memory_order_acquire); }

    // [UI or control, allocates] Current coefficients as comma-separated text.
    std::string getUserData(const std::string& key) override;

    // [any] Conversions by name; "param not found" for an unlisted name.
    float map(const char* name, float plain) const;
    float unmap(const char* name, float normalized) const;
    float unmapped(const std::string& name, const std::string& value, bool normalized) const;

    std::string FloatArrayToStringList(const float* values, unsigned long count) const;

    // [control] The parameter setters (value plain unless `normalized`).
    void setCoefficients(float value, bool normalized);
    void setStereoLink(float value, bool normalized);
    void setCodingWarp(float value, bool normalized);
    void setCodingRate(float value, bool normalized);
    void setCodingMethod(float value, bool normalized);
    void setLineBaseFreq(float value, bool normalized);
    void setLineBaseFreqNegExcursion(float value, bool normalized);
    void setDecodingWarp(float value, bool normalized);
    void setDecodingRotate(float value, bool normalized);
    void setDecodingRez(float value, bool normalized);

    // Inspection for tests and tools: only between blocks, on the thread that runs them; changes
    // still waiting for the next block are not reflected.
    const float* analyserCoefficients(int channel) const { return audio->analyser[channel].getReflectionCoefficients(); }
    const float* synthTargetCoefficients(int channel) const { return audio->synth[channel].targetCoefficients(); }
    const float* synthCurrentCoefficients(int channel) const { return audio->synth[channel].currentCoefficients(); }
    long audioOrder() const { return audio->order; }
    float inhibitorState() const { return audio->inhibitor.state; }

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
    // The control lock of every operation that reads or writes values; the outermost one first
    // catches up with the host values stored since, and refreshes the read-backs when it ends.
    struct ControlLock {
        explicit ControlLock(TessaloquinImpl& e);
        ~ControlLock();
        ControlLock(const ControlLock&) = delete;
        ControlLock& operator=(const ControlLock&) = delete;
        TessaloquinImpl& engine;
        std::lock_guard<std::recursive_mutex> lock;
    };
    Change derive(unsigned long position, float normalized, float lineFreqHz, float lineDev, double rate) const;
    Change deriveLocked(unsigned long position, float normalized) const;
    void recordLocked(unsigned long position, float v, bool normalized, float plain);
    float heldNormalized(unsigned long position) const;
    float readBackOf(unsigned long position, float normalized) const;
    void catchUp();
    void refreshReadBacks();
    long positionOf(const std::string& name) const;
    float mapAt(unsigned long position, float plain) const;
    float unmapAt(unsigned long position, float normalized) const;
    float wholeNumberNormalized(unsigned long position, float plain) const;
    std::string parameterLocked(const std::string& name, bool normalized);
    void setProgramIndexLocked(long index);
    void stage(const Change& change);
    void storePlain(float& field, Change::Kind kind, float value);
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

public:
    // Control-side values (the normalised ones are what `parameter` reports).
    float orderValue = 0.f;
    float codingWarpValue = 0.f;
    float codingRateValue = 0.f;
    float codeMix = 1.f;
    float codingMethodValue = 0.f;
    float lineBaseFreqValue = 0.f;
    float lineBaseFreqNegExcursionValue = 0.f;
    float lineRez = 0.f;
    float codingWarp = 0.f;
    float decodingWarpValue = 0.f;
    float decodingWarp = 0.f;
    float decodingRezValue = 0.f;
    float decodingRez = 0.f;
    float decodingRotateValue = 0.f;
    float mix = 1.f;
    float out = 1.f;
    float stereoLinkValue = 0.f;
    bool stereoLink = false;
    long decodingRotate = 0;
    long order = 0;
    long codingMethod = 2;

private:
    int batchDepth_ = 0;
    std::atomic<long> methodForSilence_{2};
    std::atomic<long> programIndex_{0}; // bank_.currentProgramIndex, for readers without the lock
    long latticeOrder_ = 2; // the order the four warped lattices were last given
    mutable std::recursive_mutex controlMutex;
    std::unique_ptr<AudioState> audio;
    ChangeQueue<4096> changes;
    CoefficientSnapshot snapshot;
    std::atomic<int> owner{0}; // 0 free, 1 audio in a block, 2 control applying changes
    std::atomic<unsigned> blocksRun{0};

    // Host values: one slot per table position, and a bit per position for each side.
    std::atomic<float> hostValue_[kParameterCount] = {};
    std::atomic<float> readBack_[kParameterCount] = {}; // what getParameter answers (control side's view)
    std::atomic<std::uint32_t> audioDirty_{0};          // stored, not yet picked up by a block
    std::atomic<std::uint32_t> controlBehind_{0};       // stored, not yet caught up with by the control side
    int lockDepth_ = 0;                                  // nesting of ControlLock (controlMutex held)
    bool foldOnly_ = false;                              // catching up with a value the audio side applied
};

} // namespace tessa
