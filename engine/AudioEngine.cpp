#include "engine/AudioEngine.h"

#include "dsp/PerSample.h"
#include "engine/Rotation.h"

#include <cmath>

namespace tessa {

namespace {

inline float limit2(float x)
{
    return x < -2.f ? -2.f : (x > 2.f ? 2.f : x);
}

// Non-finite samples from upstream are taken as silence before they reach any recursive state;
// finite samples pass bit for bit. The same holds for what the stages write: a gain or mix far
// outside its range can overflow a product, and a host must never receive NaN or an infinity.
inline float finiteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.f;
}

// The synthesis coefficients glide with this per-sample factor for a half-life of `seconds`.
inline float halfLifeFactor(float sampleRate, float seconds)
{
    return static_cast<float>(std::pow(0.5, 1.0 / static_cast<double>(sampleRate * seconds)));
}

// The synthesis coefficients' glide by method: code+decode runs on the very coefficients the
// analysis used (no glide); frames glide with a 5 ms half-life, lines (one set per 1024 samples)
// with 10 ms.
inline float synthGlide(long method, float sampleRate)
{
    if (method == 2) return 0.f;
    return halfLifeFactor(sampleRate, method == 4 ? 0.005f : 0.01f);
}

// k^7 rounded once to single precision (the products in double are exact to far below that).
inline float seventhPower(float k)
{
    const double d = k;
    const double d2 = d * d;
    return static_cast<float>(d2 * d2 * d2 * d);
}

} // namespace

template <typename T> AudioEngine<T>::AudioEngine()
{
    AudioEngine& a = *this;
    for (auto& o : a.lineOsc)
        o = lines::LineOscillator{};
    for (auto& o : a.lineOscNeg)
        o = lines::LineOscillator{};
    for (auto* f : {&a.inputFollower, &a.outputFollower}) {
        f->envelope0 = f->envelope1 = 0.f;
        f->output = 0.f;
    }
    a.ratioFollower = Follower1ch{0.f, 0.f};
    for (int c = 0; c < 2; ++c) {
        a.inputLevel[c] = PowerFollower{0.f, 0.f};
        a.synthLevel[c] = PowerFollower{0.f, 0.f};
        a.outputPeak[c] = Follower1ch{0.f, 0.f};
    }
    a.inhibitor.state = 0.f;

    for (int c = 0; c < 2; ++c) {
        a.detector[c] = std::make_unique<kor::FreqDetector>(1024);
        a.sideDecoder[c] = std::make_unique<sideinfo::Decoder<T, 2, 40>>();
    }
    applySampleRate(44100.0);
    for (auto& s : a.synth)
        s.setInterpolationFactor(halfLifeFactor(s.sampleRate(), 0.1f));
}

// Everything computed from the sample rate (audio side, or the constructor). The followers'
// releases and the inhibitor are given as half-lives; the glides as their factors at 44.1 kHz.
template <typename T> void AudioEngine<T>::applySampleRate(double rate)
{
    AudioEngine& a = *this;
    a.rate = rate;
    const float r = static_cast<float>(rate);
    // 0.1 s: the level ratio watch and the inhibitor's attack; 1 s: its release.
    const float release = asp::perSampleAt(static_cast<float>(std::pow(0.5, 1.0 / 4410.0)), rate);
    for (auto* f : {&a.inputFollower, &a.outputFollower}) {
        f->release0 = f->release1 = release;
    }
    a.ratioFollower.release = release;
    a.inhibitor.release = asp::perSampleAt(static_cast<float>(std::pow(0.5, 1.0 / 44100.0)), rate);
    a.inhibitor.attack = release;
    // The voice's level and the synthesis level: power followers of a 5 ms half-life (level()
    // is the amplitude of a sine of that power); the output's peak: instant attack, 30 ms release.
    const float levelKeep =
        asp::perSampleAt(static_cast<float>(std::pow(0.5, 1.0 / (0.005 * 44100.0))), rate);
    const float peakRelease =
        asp::perSampleAt(static_cast<float>(std::pow(0.5, 1.0 / (0.03 * 44100.0))), rate);
    for (int c = 0; c < 2; ++c) {
        a.inputLevel[c].keep = levelKeep;
        a.synthLevel[c].keep = levelKeep;
        a.outputPeak[c].release = peakRelease;
    }
    // The received level steps once per frame; it glides with a 1 ms half-life between frames.
    a.levelGlide = asp::perSampleAt(static_cast<float>(std::pow(0.5, 1.0 / (0.001 * 44100.0))), rate);
    a.glide99 = asp::perSampleAt(0.99f, rate);
    // The lattices: warp slew and step size of the analysers, glide rates of the warped lattices.
    for (auto& an : a.analyser) {
        an.setSampleRate(r);
        an.setInterpolationRate(a.codeRateSeconds);
    }
    for (auto& w : a.whitener)
        w.setSampleRate(r);
    for (auto& s : a.synth) {
        s.setSampleRate(r);
        s.setInterpolationFactor(synthGlide(a.codingMethod, r));
    }
    // The lines sit at the same frequencies in Hz, on the bins of this rate.
    lines::tunePositive(a.lineOsc, a.lineFreq, rate);
    lines::tuneNegative(a.lineOscNeg, a.lineFreq, rate, a.lineDev);
    lines::computeLineBins(a.lineFreq, rate, lines::kDetectorFrameSize, a.lineBin, a.lineReadable);
    lines::computeLineBinsNeg(a.lineFreq, rate, a.lineDev, lines::kDetectorFrameSize, a.lineBinNeg,
                              a.lineReadableNeg);
}

template <typename T> AudioEngine<T>::~AudioEngine()
{
    AudioEngine& a = *this;
    a.sideDecoder[1].reset();
    a.sideDecoder[0].reset();
    a.detector[1].reset();
    a.detector[0].reset();
}

template <typename T> void AudioEngine<T>::apply(const Change& c)
{
    AudioEngine& a = *this;
    switch (c.kind) {
    case Change::Order: {
        const long n = c.i;
        a.analyser[0].setOrder(n);
        a.analyser[1].setOrder(n);
        a.order = n;
        a.sideDecoder[0]->setOrder(n);
        a.sideDecoder[1]->setOrder(n);
        a.synth[0].applyOrder(n);
        a.synth[1].applyOrder(n);
        a.whitener[0].applyOrder(n);
        a.whitener[1].applyOrder(n);
        a.rotateShift = n > 0 ? rotationShift(a.decodingRotate, n) : 0;
        break;
    }
    case Change::StereoLink:
        a.stereoLink = c.i != 0;
        break;
    case Change::CodingWarp:
        a.codingWarp = c.f;
        break;
    case Change::CodingRate:
        a.codeRateSeconds = c.f;
        a.analyser[0].setInterpolationRate(c.f);
        a.analyser[1].setInterpolationRate(c.f);
        break;
    case Change::CodeMix:
        a.codeMix = c.f;
        break;
    case Change::CodingMethod: {
        a.codingMethod = c.i;
        for (auto& s : a.synth)
            s.setInterpolationFactor(synthGlide(c.i, s.sampleRate()));
        break;
    }
    case Change::LineFreq:
        a.lineFreq = c.f;
        a.lineDev = c.f2;
        lines::tunePositive(a.lineOsc, c.f, a.rate);
        lines::tuneNegative(a.lineOscNeg, c.f, a.rate, c.f2);
        lines::computeLineBins(c.f, a.rate, lines::kDetectorFrameSize, a.lineBin, a.lineReadable);
        lines::computeLineBinsNeg(c.f, a.rate, c.f2, lines::kDetectorFrameSize, a.lineBinNeg,
                                  a.lineReadableNeg);
        break;
    case Change::LineDev:
        a.lineFreq = c.f;
        a.lineDev = c.f2;
        lines::tuneNegative(a.lineOscNeg, c.f, a.rate, c.f2);
        lines::computeLineBinsNeg(c.f, a.rate, c.f2, lines::kDetectorFrameSize, a.lineBinNeg,
                                  a.lineReadableNeg);
        break;
    case Change::LineRez:
        a.lineRez = c.f;
        break;
    case Change::DecodingWarp:
        a.decodingWarp = c.f;
        break;
    case Change::DecodingRotate:
        a.decodingRotate = c.i;
        a.rotateShift = a.order > 0 ? rotationShift(c.i, a.order) : 0;
        break;
    case Change::DecodingRez:
        a.decodingRez = c.f;
        break;
    case Change::Mix:
        a.mix = c.f;
        break;
    case Change::Out:
        a.out = c.f;
        break;
    case Change::SampleRate:
        applySampleRate(c.d);
        break;
    case Change::Reset:
        a.mixSmoothed = 0.f;
        a.outSmoothed = 0.f;
        a.synth[0].reset();
        a.synth[1].reset();
        a.analyser[0].reset();
        a.analyser[1].reset();
        a.whitener[0].reset();
        a.whitener[1].reset();
        for (auto* f : {&a.inputFollower, &a.outputFollower})
            f->envelope0 = f->envelope1 = f->output = 0.f;
        a.lastLevelRatio = 0.f;
        a.ratioFollower.envelope = 0.f;
        for (int ch = 0; ch < 2; ++ch) {
            a.inputLevel[ch].power = 0.f;
            a.synthLevel[ch].power = 0.f;
            a.outputPeak[ch].envelope = 0.f;
            a.receivedLevel[ch] = a.receivedLevelSmoothed[ch] = 1.f;
        }
        break;
    }
}

// One block: the stages the method and the channel layout call for. [audio]
template <typename T>
void AudioEngine<T>::process(const T** inputs, T** outputs, long frames, long numInputs, long numOutputs)
{
    AudioEngine& a = *this;
    a.codingGain = (a.codingMethod == 2) ? 1.f : a.out;

    auto present = [](const auto* const* channels, long count) {
        if (!channels) return false;
        for (long c = 0; c < count; ++c)
            if (!channels[c]) return false;
        return true;
    };

    if (frames > 0 && ((numInputs == 2 && numOutputs == 4) || a.codingMethod <= 1) && numInputs >= 2 &&
        numOutputs >= 4 && present(inputs, 2) && present(outputs, 4)) {
        if (a.stereoLink && a.codingMethod <= 1) {
            codeLinked(inputs, outputs, frames);
        } else {
            for (long i = 0; i < frames; ++i)
                tick2_4(inputs[0][i], inputs[1][i], outputs[0][i], outputs[1][i], outputs[2][i],
                        outputs[3][i]);
        }
    }
    if (frames > 0 && ((numInputs == 2 && numOutputs == 2) || a.codingMethod == 2) && numInputs >= 2 &&
        numOutputs >= 2 && present(inputs, 2) && present(outputs, 2)) {
        if (a.codingMethod == 2) {
            codeDecode(inputs, outputs, frames);
        } else {
            for (long i = 0; i < frames; ++i) {
                T sideL = 0.f, sideR = 0.f;
                tick2_4(inputs[0][i], inputs[1][i], outputs[0][i], outputs[1][i], sideL, sideR);
                tick4_2(outputs[0][i], outputs[1][i], sideL, sideR, outputs[0][i], outputs[1][i]);
            }
        }
    }
    if (frames > 0 && ((numInputs == 4 && numOutputs == 2) || a.codingMethod == 3 || a.codingMethod == 4) &&
        numInputs >= 4 && numOutputs >= 2 && present(inputs, 4) && present(outputs, 2)) {
        for (long i = 0; i < frames; ++i)
            tick4_2(inputs[0][i], inputs[1][i], inputs[2][i], inputs[3][i], outputs[0][i], outputs[1][i]);
    }
}

// ---------------------------------------------------------------------------------------------
// Code+decode, unlinked: the same steps as tick2_4 then tick4_2 on every sample, with the
// analysis of the next sample carried in the synthesis lattices' pass over the stages. The two
// touch no common state: the synthesis of sample n takes the coefficients and the warp sample n
// was whitened with, and the input level of sample n, before the analysis of n + 1 moves them.

template <typename T> inline void AudioEngine<T>::analysisBegin(const T& inL, const T& inR, T& xL, T& xR)
{
    AudioEngine& a = *this;
    AdaptiveLattice<T, 41>::tickWarpStereo(a.analyser[0], a.analyser[1], a.codingWarp);
    xL = finiteOrZero(inL);
    xR = finiteOrZero(inR);
    a.codeMixSmoothed = (a.codeMixSmoothed - a.codeMix) * a.glide99 + a.codeMix;
    a.inputLevel[0].tick(xL);
    a.inputLevel[1].tick(xR);
}

// Linked: the whiteners' step for the sample the mid analyser has just run (whose result was
// `e`): its coefficients and its warp.
template <typename T> inline void AudioEngine<T>::linkedWhitenerSetup(T e)
{
    AudioEngine& a = *this;
    const long order = a.order;
    if (!std::isfinite(e)) a.analyser[0].reset();
    const T* kL = a.analyser[0].getReflectionCoefficients();
    usp::CUnitWFIRLattice<T, 41>::tickCoefficientsStereo(a.whitener[0], a.whitener[1], a.codingWarp, 1.f);
    // The coefficients hold for the warp they were found with: the whiteners run on the
    // analyser's warp (which glides slowly after a change).
    a.whitener[0].setWarp(a.analyser[0].currentWarp());
    a.whitener[1].setWarp(a.analyser[0].currentWarp());
    usp::CUnitWFIRLattice<T, 41>::setReflectionCoefficientsStereo(a.whitener[0], a.whitener[1], kL,
                                                                  static_cast<int>(order));
}

// Linked: the residual from the whiteners' results eL, eR (mixS and gain as of that sample).
template <typename T>
inline void AudioEngine<T>::linkedResidual(const LinkedSample& n, T eL, T eR, T& resL, T& resR)
{
    AudioEngine& a = *this;
    const T xL = n.xL, xR = n.xR, mixS = n.mix, gain = n.gain;
    if (!std::isfinite(eL)) {
        a.whitener[0].reset();
        eL = xL;
    }
    if (!std::isfinite(eR)) {
        a.whitener[1].reset();
        eR = xR;
    }
    resL = finiteOrZero(limit2(((eL - xL) * mixS + xL) * gain));
    resR = finiteOrZero(limit2(((eR - xR) * mixS + xR) * gain));
}

// Linked: one sample's analysis begun and the mid analyser's step on it; answers its result.
template <typename T> inline T AudioEngine<T>::linkedAnalysis(const T& inL, const T& inR, T& xL, T& xR)
{
    analysisBegin(inL, inR, xL, xR);
    return analyser[0].tick((xL + xR) * 0.5f);
}

// Linked: the whiteners' step for the sample whose mid analysis gave e, and what its residual is
// made with, taken before the next analysis moves them.
template <typename T>
inline typename AudioEngine<T>::LinkedSample AudioEngine<T>::linkedSample(T e, T xL, T xR)
{
    linkedWhitenerSetup(e);
    return LinkedSample{xL, xR, codeMixSmoothed, codingGain};
}

template <typename T> inline void AudioEngine<T>::analysisEnd(T xL, T xR, T eL, T eR, T& resL, T& resR)
{
    AudioEngine& a = *this;
    const T mixS = a.codeMixSmoothed;
    const T gain = a.codingGain;
    if (!std::isfinite(eL)) {
        a.analyser[0].reset();
        eL = xL;
    }
    resL = finiteOrZero(limit2(((eL - xL) * mixS + xL) * gain));
    if (!std::isfinite(eR)) {
        a.analyser[1].reset();
        eR = xR;
    }
    resR = finiteOrZero(limit2(((eR - xR) * mixS + xR) * gain));
}

template <typename T> inline void AudioEngine<T>::synthesisBegin(Synthesis& s, T resL, T resR)
{
    AudioEngine& a = *this;
    using Synth = usp::CUnitWIIRLattice<T, 41>;
    s.xL = finiteOrZero(resL);
    s.xR = finiteOrZero(resR);
    const T rezTarget = (1.f - a.inhibitor.state) * a.decodingRez;
    if (a.rotateShift != 0) {
        setCodeDecodeTargets();
        s.warpTarget = prepareSynthesisWarp();
        Synth::tickCoefficientsStereo(a.synth[0], a.synth[1], s.warpTarget, rezTarget);
    } else {
        // The same steps with the targets set inside the smoothing step (the warp set before
        // them: neither reads what the other writes).
        const T* kL;
        const T* kR;
        whitenedCoefficients(kL, kR);
        s.warpTarget = prepareSynthesisWarp();
        Synth::setTargetsAndTickCoefficientsStereo(a.synth[0], a.synth[1], kL, kR, static_cast<int>(a.order),
                                                   s.warpTarget, rezTarget);
    }
    s.warpL = a.synth[0].warp();
    s.warpR = a.synth[1].warp();
    s.levelL = a.inputLevel[0].level();
    s.levelR = a.inputLevel[1].level();
}

// One sample's synthesis done: its ending now (deferEnds false) or later, in flushEnds. A
// channel that has run away restarts at once, before the next sample's synthesis.
template <typename T>
inline void AudioEngine<T>::endSample(const Synthesis& s, T yL, T yR, T* outL, T* outR, long i)
{
    AudioEngine& a = *this;
    if (!a.deferEnds) {
        synthesisEnd(s, yL, yR, outL[i], outR[i]);
        return;
    }
    PendingEnd& p = a.pending[a.pendingCount];
    p.s = s;
    p.y[0] = yL;
    p.y[1] = yR;
    p.index = i;
    for (int ch = 0; ch < 2; ++ch) {
        p.ranAway[ch] = !(std::fabs(p.y[ch]) < 1e8f);
        if (p.ranAway[ch]) a.synth[ch].reset();
    }
    a.inhibitor.tick(0.f);
    if (++a.pendingCount == kPendingEnds) flushEnds(outL, outR);
}

// The endings of the samples held back, in their order: synthesisEnd in code+decode without the
// restart (done) and the inhibitor's step (done).
template <typename T> void AudioEngine<T>::flushEnds(T* outL, T* outR)
{
    AudioEngine& a = *this;
    for (int j = 0; j < a.pendingCount; ++j) {
        const PendingEnd& p = a.pending[j];
        beginEnding(p.s.xL, p.s.xR);
        T y[2];
        const T level[2] = {p.s.levelL, p.s.levelR};
        for (int ch = 0; ch < 2; ++ch) {
            if (p.ranAway[ch]) {
                a.synthLevel[ch].power = 0.f;
                y[ch] = 0.f;
            } else {
                y[ch] = followKnownLevel(ch, p.y[ch], level[ch], false);
            }
        }
        const T oL = mixAndLimit(0, y[0], p.s.xL);
        const T oR = mixAndLimit(1, y[1], p.s.xR);
        outL[p.index] = oL;
        outR[p.index] = oR;
        watchOutput(oL, oR);
    }
    a.pendingCount = 0;
}

namespace {

// Two pieces of independent work carried by one pass of the synthesis lattices, then `input`
// giving the lattices' inputs (see usp::NothingAlongside).
template <typename A, typename B, typename Input> struct AlongBoth {
    A a;
    B b;
    Input input_;
    USP_ALWAYS_INLINE void first()
    {
        a.first();
        b.first();
    }
    USP_ALWAYS_INLINE void stage(int i)
    {
        a.stage(i);
        b.stage(i);
    }
    USP_ALWAYS_INLINE void rest(int i)
    {
        a.rest(i);
        b.rest(i);
    }
    template <typename T> void input(T& xl, T& xr) { input_(xl, xr); }
};

template <typename A, typename B, typename Input> AlongBoth<A, B, Input> alongBoth(A& a, B& b, Input input)
{
    return AlongBoth<A, B, Input>{a, b, input};
}

} // namespace

template <typename T> void AudioEngine<T>::codeDecode(const T** inputs, T** outputs, long frames)
{
    // What follows each sample's synthesis (level following, mix, out, the limit, the watch) runs
    // a few dozen samples later, in a loop of its own, when nothing that the next sample's
    // synthesis reads depends on it. The one thing it could hand on is the inhibitor's input,
    // and that is 0 while the watch's output level stays within full scale: the output never
    // reaches full scale (the peak limit holds it at -0.3 dBFS), so the watch's envelopes, which
    // only follow it, never rise past 1 once they are there. The inhibitor then steps with 0
    // straight after the synthesis, as it would at the end of the sample.
    deferEnds = outputFollower.output <= 1.f;
    pendingCount = 0;
    if (stereoLink)
        codeDecodeLinked(inputs, outputs, frames);
    else
        codeDecodeUnlinked(inputs, outputs, frames);
}

template <typename T> void AudioEngine<T>::codeDecodeUnlinked(const T** inputs, T** outputs, long frames)
{
    AudioEngine& a = *this;
    using Analyser = AdaptiveLattice<T, 41>;
    using Synth = usp::CUnitWIIRLattice<T, 41>;
    const T* inL = inputs[0];
    const T* inR = inputs[1];
    T* outL = outputs[0];
    T* outR = outputs[1];
    T resL, resR;
    {
        T xL, xR, eL, eR;
        analysisBegin(inL[0], inR[0], xL, xR);
        Analyser::tickStereo(a.analyser[0], a.analyser[1], xL, xR, eL, eR);
        analysisEnd(xL, xR, eL, eR, resL, resR);
    }
    for (long i = 0; i < frames; ++i) {
        Synthesis s;
        synthesisBegin(s, resL, resR);
        T yL, yR;
        if (i + 1 == frames) {
            synthesisTick(s, yL, yR);
        } else {
            T xL, xR, eL, eR;
            analysisBegin(inL[i + 1], inR[i + 1], xL, xR);
            if (s.warpL == s.warpR && Analyser::canPair(a.analyser[0], a.analyser[1])) {
                typename Analyser::StereoPass pass(a.analyser[0], a.analyser[1], xL, xR, eL, eR);
                Synth::tickStereoAlong(a.synth[0], a.synth[1], s.xL, s.xR, s.warpL, yL, yR, pass);
            } else {
                Analyser::tickStereo(a.analyser[0], a.analyser[1], xL, xR, eL, eR);
                synthesisTick(s, yL, yR);
            }
            analysisEnd(xL, xR, eL, eR, resL, resR);
        }
        endSample(s, yL, yR, outL, outR, i);
    }
    flushEnds(outL, outR);
}

// Linked, each sample n: the whiteners of n and the mid analysis of n + 1 ride along in the pass
// of the synthesis of n, which takes the residual of n as its input at the end of that pass.
template <typename T> void AudioEngine<T>::codeDecodeLinked(const T** inputs, T** outputs, long frames)
{
    AudioEngine& a = *this;
    using Analyser = AdaptiveLattice<T, 41>;
    using Fir = usp::CUnitWFIRLattice<T, 41>;
    using Synth = usp::CUnitWIIRLattice<T, 41>;
    const T* inL = inputs[0];
    const T* inR = inputs[1];
    T* outL = outputs[0];
    T* outR = outputs[1];
    T xL, xR;
    T e = linkedAnalysis(inL[0], inR[0], xL, xR);
    for (long i = 0; i < frames; ++i) {
        const LinkedSample n = linkedSample(e, xL, xR);
        Synthesis s;
        synthesisBegin(s, 0.f, 0.f);
        T yL, yR, resL, resR, wL, wR;
        auto residual = [&](T& inSynthL, T& inSynthR) {
            linkedResidual(n, wL, wR, resL, resR);
            s.xL = finiteOrZero(resL);
            s.xR = finiteOrZero(resR);
            inSynthL = s.xL;
            inSynthR = s.xR;
        };
        const bool fused = s.warpL == s.warpR && Fir::canPair(a.whitener[0], a.whitener[1]);
        if (i + 1 == frames) {
            if (fused) {
                typename Fir::StereoPass whiten(a.whitener[0], a.whitener[1], n.xL, n.xR, wL, wR);
                usp::NothingAlongside nothing;
                auto along = alongBoth(whiten, nothing, residual);
                Synth::tickStereoAlong(a.synth[0], a.synth[1], s.xL, s.xR, s.warpL, yL, yR, along);
            } else {
                Fir::tickStereo(a.whitener[0], a.whitener[1], n.xL, n.xR, wL, wR);
                residual(s.xL, s.xR);
                synthesisTick(s, yL, yR);
            }
        } else {
            analysisBegin(inL[i + 1], inR[i + 1], xL, xR);
            if (fused) {
                typename Fir::StereoPass whiten(a.whitener[0], a.whitener[1], n.xL, n.xR, wL, wR);
                typename Analyser::MonoPass mid(a.analyser[0], (xL + xR) * 0.5f, e);
                auto along = alongBoth(whiten, mid, residual);
                Synth::tickStereoAlong(a.synth[0], a.synth[1], s.xL, s.xR, s.warpL, yL, yR, along);
            } else {
                Fir::tickStereo(a.whitener[0], a.whitener[1], n.xL, n.xR, wL, wR);
                residual(s.xL, s.xR);
                e = a.analyser[0].tick((xL + xR) * 0.5f);
                synthesisTick(s, yL, yR);
            }
        }
        endSample(s, yL, yR, outL, outR, i);
    }
    flushEnds(outL, outR);
}

// The linked coders, each sample n: the same steps as tick2_4, with the whiteners of n and the mid
// analysis of n + 1 in one pass over the stages. The side outputs of n read the coefficients
// and the input level of n before the next analysis moves them.
template <typename T> void AudioEngine<T>::codeLinked(const T** inputs, T** outputs, long frames)
{
    AudioEngine& a = *this;
    using Analyser = AdaptiveLattice<T, 41>;
    using Fir = usp::CUnitWFIRLattice<T, 41>;
    const T* inL = inputs[0];
    const T* inR = inputs[1];
    T xL, xR;
    T e = linkedAnalysis(inL[0], inR[0], xL, xR);
    for (long i = 0; i < frames; ++i) {
        const LinkedSample n = linkedSample(e, xL, xR);
        const T* k = a.analyser[0].getReflectionCoefficients();
        T sideL = 0.f, sideR = 0.f;
        codeSide(k, k, sideL, sideR);
        T wL, wR;
        if (i + 1 < frames && Fir::canPair(a.whitener[0], a.whitener[1])) {
            analysisBegin(inL[i + 1], inR[i + 1], xL, xR);
            typename Fir::StereoPass whiten(a.whitener[0], a.whitener[1], n.xL, n.xR, wL, wR);
            typename Analyser::MonoPass mid(a.analyser[0], (xL + xR) * 0.5f, e);
            // Each runs its own stages in order whatever its order: stage(j) only below it,
            // rest() from wherever this loop stops.
            const int m = static_cast<int>(a.order);
            whiten.first();
            mid.first();
            for (int j = 1; j < m; ++j) {
                whiten.stage(j);
                mid.stage(j);
            }
            whiten.rest(m);
            mid.rest(m);
        } else {
            Fir::tickStereo(a.whitener[0], a.whitener[1], n.xL, n.xR, wL, wR);
            if (i + 1 < frames) e = linkedAnalysis(inL[i + 1], inR[i + 1], xL, xR);
        }
        T resL, resR;
        linkedResidual(n, wL, wR, resL, resR);
        outputs[0][i] = resL;
        outputs[1][i] = resR;
        outputs[2][i] = sideL;
        outputs[3][i] = sideR;
    }
}

// ---------------------------------------------------------------------------------------------
// Per-sample stages

template <typename T>
inline void AudioEngine<T>::tick2_4(const T& inL, const T& inR, T& resL, T& resR, T& sideL, T& sideR)
{
    AudioEngine& a = *this;
    const long order = a.order;
    AdaptiveLattice<T, 41>::tickWarpStereo(a.analyser[0], a.analyser[1], a.codingWarp);
    const T xL = finiteOrZero(inL);
    const T xR = finiteOrZero(inR);
    a.codeMixSmoothed = (a.codeMixSmoothed - a.codeMix) * a.glide99 + a.codeMix;
    const T mixS = a.codeMixSmoothed;
    a.inputLevel[0].tick(xL);
    a.inputLevel[1].tick(xR);
    const T gain = a.codingGain;
    const T* kL;
    const T* kR;
    if (a.stereoLink) {
        const T mid = (xL + xR) * 0.5f;
        if (!std::isfinite(a.analyser[0].tick(mid))) a.analyser[0].reset();
        kL = a.analyser[0].getReflectionCoefficients();
        T eL, eR;
        usp::CUnitWFIRLattice<T, 41>::tickCoefficientsStereo(a.whitener[0], a.whitener[1], a.codingWarp, 1.f);
        // The coefficients hold for the warp they were found with: the whiteners run on the
        // analyser's warp (which glides slowly after a change).
        a.whitener[0].setWarp(a.analyser[0].currentWarp());
        a.whitener[1].setWarp(a.analyser[0].currentWarp());
        usp::CUnitWFIRLattice<T, 41>::setReflectionCoefficientsStereo(a.whitener[0], a.whitener[1], kL,
                                                                      static_cast<int>(order));
        usp::CUnitWFIRLattice<T, 41>::tickStereo(a.whitener[0], a.whitener[1], xL, xR, eL, eR);
        if (!std::isfinite(eL)) {
            a.whitener[0].reset();
            eL = xL;
        }
        if (!std::isfinite(eR)) {
            a.whitener[1].reset();
            eR = xR;
        }
        resL = finiteOrZero(limit2(((eL - xL) * mixS + xL) * gain));
        resR = finiteOrZero(limit2(((eR - xR) * mixS + xR) * gain));
        kR = kL;
    } else {
        T eL, eR;
        AdaptiveLattice<T, 41>::tickStereo(a.analyser[0], a.analyser[1], xL, xR, eL, eR);
        if (!std::isfinite(eL)) {
            a.analyser[0].reset();
            eL = xL;
        }
        resL = finiteOrZero(limit2(((eL - xL) * mixS + xL) * gain));
        if (!std::isfinite(eR)) {
            a.analyser[1].reset();
            eR = xR;
        }
        resR = finiteOrZero(limit2(((eR - xR) * mixS + xR) * gain));
        kL = a.analyser[0].getReflectionCoefficients();
        kR = a.analyser[1].getReflectionCoefficients();
    }

    codeSide(kL, kR, sideL, sideR);
}

// The side outputs of one sample from the coefficients kL, kR ("code td" frames or "code fd"
// lines; nothing in the other methods).
template <typename T> inline void AudioEngine<T>::codeSide(const T* kL, const T* kR, T& sideL, T& sideR)
{
    AudioEngine& a = *this;
    const long order = a.order;
    const T invOrder = T(1) / static_cast<T>(order);
    if (a.codingMethod == 1) {
        if (a.sideCoder[0].position >= a.sideCoder[0].frameLength) {
            a.sideCoder[0].setCoefficients(kL, static_cast<unsigned long>(order));
            a.sideCoder[1].setCoefficients(kR, static_cast<unsigned long>(order));
            // Each frame is sent at the voice's level of its start, within 1e-6..1.
            for (int ch = 0; ch < 2; ++ch) {
                const T g = a.inputLevel[ch].level();
                a.sideGain[ch] = g > 1.f ? 1.f : (g > 1e-6f ? g : 1e-6f);
            }
        }
        sideL = finiteOrZero(a.sideCoder[0].nextSample() * a.sideGain[0]);
        sideR = finiteOrZero(a.sideCoder[1].nextSample() * a.sideGain[1]);
    } else if (a.codingMethod == 0) {
        T sumL = 0.f;
        T sumR = 0.f;
        const T rez = a.lineRez;
        for (long i = 0; i < order; ++i) {
            T aL = kL[i];
            T aR = kR[i];
            if (rez > 0.f) {
                aL = (seventhPower(aL) - aL) * rez + aL;
                aR = (seventhPower(aR) - aR) * rez + aR;
            }
            lines::LineOscillator& oL = aL >= 0.f ? a.lineOsc[i] : a.lineOscNeg[i];
            lines::LineOscillator& oR = aR >= 0.f ? a.lineOsc[i] : a.lineOscNeg[i];
            T sL, sR;
            if (&oL == &oR) {
                // Both channels use the same line: it advances once and both read that step.
                sL = sR = oL.step();
            } else {
                // Two different oscillators: step both from registers (the same arithmetic as
                // LineOscillator::step, without a store of one feeding a load of the other).
                const T l1 = oL.y1, l2 = oL.y2, r1 = oR.y1, r2 = oR.y2;
                sL = oL.coeff * l1 - l2;
                sR = oR.coeff * r1 - r2;
                oL.out = sL;
                oL.y2 = l1;
                oL.y1 = sL;
                oR.out = sR;
                oR.y2 = r1;
                oR.y1 = sR;
            }
            sumL += aL * sL;
            sumR += aR * sR;
        }
        if (order > 0) {
            sumL = sumL * invOrder;
            sumR = sumR * invOrder;
        }
        sideL = finiteOrZero(sumL);
        sideR = finiteOrZero(sumR);
    }
}

template <typename T> inline void AudioEngine<T>::decodeTimeDomain(int ch, T side)
{
    AudioEngine& a = *this;
    auto& decoder = *a.sideDecoder[ch];
    decoder.pushSample(side);
    if (!decoder.ready()) return;
    T* decoded = a.decodedCoefficients[ch];
    decoder.readCoefficients(decoded, a.order);
    a.receivedLevel[ch] = decoder.syncLevel();
    const long order = a.order;
    if (a.rotateShift != 0) {
        for (long j = 0; j < order; ++j)
            a.rotateScratch[j] = decoded[j];
        rotateCopy(a.rotateScratch, decoded, order, a.rotateShift);
    }
    a.synth[ch].setTargetReflectionCoefficients(decoded, 40);
}

template <typename T> inline void AudioEngine<T>::decodeLines(int ch, T side)
{
    AudioEngine& a = *this;
    kor::FreqDetector& detector = *a.detector[ch];
    if (!detector.tick(side)) return;
    lines::decodeLines(detector.power(), a.lineBin, a.lineBinNeg, a.lineReadable, a.lineReadableNeg, a.order,
                       a.decodingRotate, detector.frameSize(), a.decodedCoefficients[ch]);
    a.synth[ch].setTargetReflectionCoefficients(a.decodedCoefficients[ch], 40);
}

// One channel's synthesised sample brought to `level`: by level / level(y), or (limitOnly) by
// min(1, level / level(y)), both levels measured as the power of the last few milliseconds. A
// synthesis that has run away (non-finite, or so far beyond any filter gain that its level would
// take seconds to come back) restarts, and so does its level.
template <typename T> inline T AudioEngine<T>::followLevel(int ch, T y, T level, bool limitOnly)
{
    AudioEngine& a = *this;
    if (!(std::fabs(y) < 1e8f)) {
        a.synth[ch].reset();
        a.synthLevel[ch].power = 0.f;
        return 0.f;
    }
    return followKnownLevel(ch, y, level, limitOnly);
}

// followLevel for a synthesis known not to have run away.
template <typename T> inline T AudioEngine<T>::followKnownLevel(int ch, T y, T level, bool limitOnly)
{
    PowerFollower& f = synthLevel[ch];
    f.tick(y);
    const T own = f.level();
    if (limitOnly) return own > level ? y * (level / own) : y;
    return own > 1e-9f ? y * (level / own) : y * 0.f;
}

// The decoder's output held within full scale: a peak limit at -0.3 dBFS (the usual margin for
// what follows, a sample-rate or format conversion) with an instant attack and a 30 ms release,
// idle while the output stays below it.
template <typename T> inline T AudioEngine<T>::limitPeak(int ch, T y)
{
    constexpr T kCeiling = T(0.966f);
    Follower1ch& peak = outputPeak[ch];
    peak.tick(std::fabs(y));
    return peak.envelope > kCeiling ? y * (kCeiling / peak.envelope) : y;
}

// The coefficients the residual of the sample the analysers have just run was whitened with:
// linked, the whiteners ran on the adapted mid coefficients; unlinked, each analyser predicted
// with the ones it held before its adaptation step.
template <typename T> inline void AudioEngine<T>::whitenedCoefficients(const T*& kL, const T*& kR)
{
    AudioEngine& a = *this;
    kL = a.stereoLink ? a.analyser[0].getReflectionCoefficients() : a.analyser[0].usedCoefficients();
    kR = a.stereoLink ? kL : a.analyser[1].usedCoefficients();
}

// The synthesis targets of code+decode for the sample the analysers have just run.
template <typename T> inline void AudioEngine<T>::setCodeDecodeTargets()
{
    AudioEngine& a = *this;
    const long order = a.order;
    // Given the coefficients the residual was whitened with and the same warp, the synthesis
    // undoes the whitening exactly, so they are taken as they are; rotated sets (resonances that
    // were never analysed) keep a margin from the unit circle.
    const T* kL;
    const T* kR;
    whitenedCoefficients(kL, kR);
    const long shift = a.rotateShift;
    if (shift == 0) {
        a.synth[0].setTargetReflectionCoefficients(kL, static_cast<int>(order));
        a.synth[1].setTargetReflectionCoefficients(kR, static_cast<int>(order));
    } else {
        T* dL = a.decodedCoefficients[0];
        T* dR = a.decodedCoefficients[1];
        rotateCopy(kL, dL, order, shift);
        rotateCopy(kR, dR, order, shift);
        a.synth[0].setTargetReflectionCoefficientsWithLimit(dL, static_cast<int>(order), 0.99f);
        a.synth[1].setTargetReflectionCoefficientsWithLimit(dR, static_cast<int>(order), 0.99f);
    }
}

// The warp the synthesis lattices glide to (and, in code+decode with equal warps, are set to).
template <typename T> inline T AudioEngine<T>::prepareSynthesisWarp()
{
    AudioEngine& a = *this;
    // In code+decode with equal warps the synthesis runs on the warp the residual was whitened
    // with, sample for sample (the analysers' warp, which glides slowly after a change, and which
    // the linked whiteners follow too), so that it gives the input back.
    T warpTarget = a.decodingWarp;
    if (a.codingMethod == 2 && a.decodingWarp == a.codingWarp) {
        warpTarget = a.analyser[0].currentWarp();
        a.synth[0].setWarp(warpTarget);
        a.synth[1].setWarp(warpTarget);
    }
    return warpTarget;
}

template <typename T> inline void AudioEngine<T>::synthesisTick(const Synthesis& s, T& yL, T& yR)
{
    AudioEngine& a = *this;
    if (s.warpL == s.warpR) {
        usp::CUnitWIIRLattice<T, 41>::tickStereo(a.synth[0], a.synth[1], s.xL, s.xR, s.warpL, yL, yR);
    } else {
        // Only after one lattice alone was reset (a non-finite output), until both warps settle.
        yL = a.synth[0].tick(s.xL, s.warpL, 0.f);
        yR = a.synth[1].tick(s.xR, s.warpR, 0.f);
    }
}

template <typename T>
inline void AudioEngine<T>::tick4_2(const T& resL, const T& resR, const T& sideL, const T& sideR, T& outL,
                                    T& outR)
{
    AudioEngine& a = *this;
    const T xL = finiteOrZero(resL);
    const T xR = finiteOrZero(resR);
    const T sL = finiteOrZero(sideL);
    const T sR = finiteOrZero(sideR);

    switch (a.codingMethod) {
    case 2:
        setCodeDecodeTargets();
        break;
    case 3:
        decodeLines(0, sL);
        decodeLines(1, sR);
        break;
    case 4:
        decodeTimeDomain(0, sL);
        decodeTimeDomain(1, sR);
        break;
    default:
        break;
    }

    const T rezTarget = (1.f - a.inhibitor.state) * a.decodingRez;
    Synthesis s;
    s.xL = xL;
    s.xR = xR;
    s.warpTarget = prepareSynthesisWarp();
    // The smoothing step of both synthesis lattices, then one sample of each. Each lattice runs
    // its allpasses with its own smoothed warp, the one its gains g and G were just computed from.
    // With the warp target there instead, every jump of "decode warp" (automation, a program
    // change, the glide from the reset warp after a reset) made the recursion unstable until the
    // smoothed warp caught up, and the output ran away to 1e37 within a block. Once the warp has
    // settled on its target both are the same number.
    // The stereo forms run both lattices in two lanes and give the same bits as one by one.
    usp::CUnitWIIRLattice<T, 41>::tickCoefficientsStereo(a.synth[0], a.synth[1], s.warpTarget, rezTarget);
    s.warpL = a.synth[0].warp();
    s.warpR = a.synth[1].warp();
    s.levelL = a.inputLevel[0].level();
    s.levelR = a.inputLevel[1].level();
    T yL, yR;
    synthesisTick(s, yL, yR);
    synthesisEnd(s, yL, yR, outL, outR);
}

// The parts of a sample's ending that synthesisEnd and flushEnds share: the mix and out glides
// with the input's watch, one channel's mix, out and limit, and the watch of what leaves the
// plug-in (the inhibitor's step is the caller's).
template <typename T> inline void AudioEngine<T>::beginEnding(T xL, T xR)
{
    mixSmoothed = (mixSmoothed - mix) * glide99 + mix;
    outSmoothed = (outSmoothed - out) * glide99 + out;
    inputFollower.tick(xL, xR);
}

template <typename T> inline T AudioEngine<T>::mixAndLimit(int ch, T y, T x)
{
    return limitPeak(ch, finiteOrZero(((y - x) * mixSmoothed + x) * outSmoothed));
}

template <typename T> inline void AudioEngine<T>::watchOutput(T outL, T outR)
{
    outputFollower.tick(outL, outR);
    const T ratio = (0.01f + outputFollower.output) / (inputFollower.output + 0.01f);
    ratioFollower.tick(std::fabs(ratio - lastLevelRatio));
    lastLevelRatio = ratio;
}

// What follows the synthesis of one sample: level following, mix, out, the output's limit and
// the runaway watch.
template <typename T>
inline void AudioEngine<T>::synthesisEnd(const Synthesis& s, T yL, T yR, T& outL, T& outR)
{
    AudioEngine& a = *this;
    const T xL = s.xL;
    const T xR = s.xR;
    beginEnding(xL, xR);
    // The synthesis follows the voice's level: code+decode keeps the coder input's level (as it
    // was when the synthesis began), "decode td" the level received with the frames (never above
    // it).
    if (a.codingMethod == 2) {
        yL = followLevel(0, yL, s.levelL, false);
        yR = followLevel(1, yR, s.levelR, false);
    } else if (a.codingMethod == 4) {
        for (int ch = 0; ch < 2; ++ch)
            a.receivedLevelSmoothed[ch] =
                (a.receivedLevelSmoothed[ch] - a.receivedLevel[ch]) * a.levelGlide + a.receivedLevel[ch];
        yL = followLevel(0, yL, a.receivedLevelSmoothed[0], true);
        yR = followLevel(1, yR, a.receivedLevelSmoothed[1], true);
    } else {
        // Lines carry no level (their amplitudes are the coefficients): "decode fd" keeps the
        // level of what it is given on inputs 1 and 2, the carrier.
        a.inputLevel[0].tick(xL);
        a.inputLevel[1].tick(xR);
        yL = followLevel(0, yL, a.inputLevel[0].level(), false);
        yR = followLevel(1, yR, a.inputLevel[1].level(), false);
    }
    outL = mixAndLimit(0, yL, xL);
    outR = mixAndLimit(1, yR, xR);
    watchOutput(outL, outR);
    const T e = a.ratioFollower.envelope - 1.f;
    const T g = a.outputFollower.output - 1.f;
    if (e > 0.f && g > 0.f)
        a.inhibitor.tick(e + g);
    else
        a.inhibitor.tick(0.f);
}

template class AudioEngine<float>;

} // namespace tessa
