// The audio room: the per-sample stages and everything they read and write (lattices, codecs,
// oscillators, detectors, followers, copies of the derived scalars). Only the audio thread
// touches it, inside a block, or a control thread that has taken the audio side over while no
// block runs (see docs/architecture.md). Its storage is sized for the largest order at
// construction; nothing is allocated or freed afterwards.
#pragma once

#include "dsp/AdaptiveLattice.h"
#include "dsp/CUnitWFIRLattice.h"
#include "dsp/CUnitWIIRLattice.h"
#include "engine/ChangeQueue.h"
#include "engine/Followers.h"
#include "engine/ParameterTable.h"
#include "engine/sideinfo/Coder.h"
#include "engine/sideinfo/Decoder.h"
#include "engine/sideinfo/FreqDetector.h"
#include "engine/sideinfo/LineBins.h"
#include "engine/sideinfo/LineOscillator.h"

#include <memory>

namespace tessa {

template <typename T> class AudioEngine {
  public:
    // [control] At construction only: 44.1 kHz, every follower at rest.
    AudioEngine();
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // [audio] One change from the control side or from a host value, applied at once.
    void apply(const Change& change);
    // [audio] One block through the stages the method and the channel layout call for.
    void process(const T** inputs, T** outputs, long frames, long numInputs, long numOutputs);

    // [audio] What a host value applied here derives with: the line tunings as this side holds them.
    DeriveContext lineContext() const { return DeriveContext{lineFreq, lineDev, rate}; }

    // [audio] Inspection between blocks.
    const T* analyserCoefficients(int channel) const { return analyser[channel].reflectionCoefficients(); }
    const T* synthTargetCoefficients(int channel) const { return synth[channel].targetCoefficients(); }
    const T* synthCurrentCoefficients(int channel) const { return synth[channel].currentCoefficients(); }
    float inhibitorState() const { return inhibitor.state; }
    float levelRatioWatch() const { return ratioFollower.envelope; }
    float lastLevelRatioSeen() const { return lastLevelRatio; }

  private:
    void applySampleRate(double rate);
    void tick2_4(const T& inL, const T& inR, T& resL, T& resR, T& sideL, T& sideR);
    void codeSide(const T* kL, const T* kR, T& sideL, T& sideR);
    void codeLinked(const T** inputs, T** outputs, long frames);
    void tick4_2(const T& resL, const T& resR, const T& sideL, const T& sideR, T& outL, T& outR);
    // One sample's synthesis as its parts see it: the residual, the warps, the coder input's
    // level at that sample.
    struct Synthesis {
        T xL, xR;
        T warpTarget, warpL, warpR;
        T levelL, levelR;
    };
    void codeDecode(const T** inputs, T** outputs, long frames);
    void analysisBegin(const T& inL, const T& inR, T& xL, T& xR);
    void analysisEnd(T xL, T xR, T eL, T eR, T& resL, T& resR);
    void linkedWhitenerSetup(T e);
    // Linked: a sample's input and the code mix and gain its residual is made with.
    struct LinkedSample {
        T xL, xR, mix, gain;
    };
    T linkedAnalysis(const T& inL, const T& inR, T& xL, T& xR);
    LinkedSample linkedSample(T e, T xL, T xR);
    void linkedResidual(const LinkedSample& n, T eL, T eR, T& resL, T& resR);
    void codeDecodeUnlinked(const T** inputs, T** outputs, long frames);
    void codeDecodeLinked(const T** inputs, T** outputs, long frames);
    void synthesisBegin(Synthesis& s, T resL, T resR);
    void synthesisTick(const Synthesis& s, T& yL, T& yR);
    void synthesisEnd(const Synthesis& s, T yL, T yR, T& outL, T& outR);
    void whitenedCoefficients(const T*& kL, const T*& kR);
    void setCodeDecodeTargets();
    T prepareSynthesisWarp();
    void decodeTimeDomain(int channel, T side);
    T followLevel(int channel, T y, T level, bool limitOnly);
    T followKnownLevel(int channel, T y, T level, bool limitOnly);
    T limitPeak(int channel, T y);
    void beginEnding(T xL, T xR);
    T mixAndLimit(int channel, T y, T x);
    void watchOutput(T outL, T outR);
    void endSample(const Synthesis& s, T yL, T yR, T* outL, T* outR, long i);
    void flushEnds(T* outL, T* outR);
    void decodeLines(int channel, T side);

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
    long rotateShift = 0; // decodingRotate as a shift in 0..order-1, set with either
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
    float glide99 = 0.99f; // code mix, mix and out
    float codeRateSeconds = 0.001f;
    float lineFreq = 110.f;
    float lineDev = 0.5f;
    kor::Inhibitor<T> inhibitor;
    std::unique_ptr<kor::FreqDetector> detector[2];
    std::unique_ptr<sideinfo::Decoder<T, 2, 40>> sideDecoder[2];
    long lineBin[40] = {};
    long lineBinNeg[40] = {};
    bool lineReadable[40] = {}; // false where a line lies above the highest readable bin
    bool lineReadableNeg[40] = {};
    T decodedCoefficients[2][41] = {};
    // Code+decode: the samples whose synthesis has run and whose ending waits (see codeDecode).
    struct PendingEnd {
        Synthesis s;
        T y[2];
        bool ranAway[2];
        long index;
    };
    static constexpr int kPendingEnds = 128;
    PendingEnd pending[kPendingEnds];
    int pendingCount = 0;
    bool deferEnds = false;
    T rotateScratch[41] = {};
};

} // namespace tessa
