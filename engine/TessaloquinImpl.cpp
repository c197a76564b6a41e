#include "engine/TessaloquinImpl.h"
#include "engine/Rotation.h"

#include "framework/DenormalGuard.h"
#include "framework/text.h"

#include <boost/lexical_cast.hpp>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>

namespace tessa {

namespace {

using Lock = std::lock_guard<std::mutex>;

// A program application stages 14 changes, and the host values a control operation catches up
// with first as many again.
constexpr std::size_t kLargestBatch = 2 * kParameterCount + 4;

inline float limit2(float x) { return x < -2.f ? -2.f : (x > 2.f ? 2.f : x); }

// Non-finite samples from upstream are taken as silence before they reach any recursive state;
// finite samples pass bit for bit. The same holds for what the stages write: a gain or mix far
// outside its range can overflow a product, and a host must never receive NaN or an infinity.
inline float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.f; }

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

// A per-sample factor written for 44.1 kHz, for `rate`: the same decay per second. At 44.1 kHz it
// is the written value itself.
inline float perSampleAt(float factor44k, double rate)
{
    if (rate == 44100.0) return factor44k;
    return static_cast<float>(std::pow(static_cast<double>(factor44k), 44100.0 / rate));
}

// k^7 rounded once to single precision (the products in double are exact to far below that).
inline float seventhPower(float k)
{
    const double d = k;
    const double d2 = d * d;
    return static_cast<float>(d2 * d2 * d2 * d);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

template <typename T>
TessaloquinImpl<T>::TessaloquinImpl() : audio(std::make_unique<AudioState>())
{
    AudioState& a = *audio;
    for (auto& o : a.lineOsc) o = lines::LineOscillator{};
    for (auto& o : a.lineOscNeg) o = lines::LineOscillator{};
    for (auto* f : {&a.inputFollower, &a.outputFollower}) {
        f->sampleRate0 = f->sampleRate1 = 44100.f;
        f->envelope0 = f->envelope1 = 0.f;
        f->output = 0.f;
    }
    a.ratioFollower = Follower1ch{44100.f, 0.f, 0.f};
    for (int c = 0; c < 2; ++c) {
        a.inputLevel[c] = PowerFollower{0.f, 0.f};
        a.synthLevel[c] = PowerFollower{0.f, 0.f};
        a.outputPeak[c] = Follower1ch{44100.f, 0.f, 0.f};
    }
    a.inhibitor.sampleRate = 44100.f;
    a.inhibitor.state = 0.f;
    buildParameterTable(parameters, parameterIndex);
    for (unsigned long p = 0; p < kParameterCount; ++p)
        value_[p] = parameterRow(p).held == ParameterRow::Plain ? static_cast<float>(parameters[p]->defaultValue) : 0.f;

    for (int c = 0; c < 2; ++c) {
        a.detector[c] = std::make_unique<kor::FreqDetector>(1024);
        a.sideDecoder[c] = std::make_unique<sideinfo::Decoder<T, 2, 40>>();
    }
    applySampleRate(44100.0);
    for (auto& s : a.synth) s.setInterpolationFactor(halfLifeFactor(s.sampleRate(), 0.1f));
    publishCoefficients();
    refreshReadBacks();
}

// Everything computed from the sample rate (audio side, or the constructor). The followers'
// releases and the inhibitor are given as half-lives; the glides as their factors at 44.1 kHz.
template <typename T>
void TessaloquinImpl<T>::applySampleRate(double rate)
{
    AudioState& a = *audio;
    a.rate = rate;
    const float r = static_cast<float>(rate);
    // 0.1 s: the level ratio watch and the inhibitor's attack; 1 s: its release.
    const float release = perSampleAt(static_cast<float>(std::pow(0.5, 1.0 / 4410.0)), rate);
    for (auto* f : {&a.inputFollower, &a.outputFollower}) {
        f->sampleRate0 = f->sampleRate1 = r;
        f->release0 = f->release1 = release;
    }
    a.ratioFollower.sampleRate = r;
    a.ratioFollower.release = release;
    a.inhibitor.sampleRate = r;
    a.inhibitor.release = perSampleAt(static_cast<float>(std::pow(0.5, 1.0 / 44100.0)), rate);
    a.inhibitor.attack = release;
    // The voice's level and the synthesis level: power followers of a 5 ms half-life (level()
    // is the amplitude of a sine of that power); the output's peak: instant attack, 30 ms release.
    const float levelKeep = perSampleAt(static_cast<float>(std::pow(0.5, 1.0 / (0.005 * 44100.0))), rate);
    const float peakRelease = perSampleAt(static_cast<float>(std::pow(0.5, 1.0 / (0.03 * 44100.0))), rate);
    for (int c = 0; c < 2; ++c) {
        a.inputLevel[c].keep = levelKeep;
        a.synthLevel[c].keep = levelKeep;
        a.outputPeak[c].sampleRate = r;
        a.outputPeak[c].release = peakRelease;
    }
    // The received level steps once per frame; it glides with a 1 ms half-life between frames.
    a.levelGlide = perSampleAt(static_cast<float>(std::pow(0.5, 1.0 / (0.001 * 44100.0))), rate);
    a.glide99 = perSampleAt(0.99f, rate);
    // The lattices: warp slew and step size of the analysers, glide rates of the warped lattices.
    for (auto& an : a.analyser) {
        an.setSampleRate(r);
        an.setInterpolationRate(a.codeRateSeconds);
    }
    for (auto& w : a.whitener) w.setSampleRate(r);
    for (auto& s : a.synth) {
        s.setSampleRate(r);
        s.setInterpolationFactor(synthGlide(a.codingMethod, r));
    }
    // The lines sit at the same frequencies in Hz, on the bins of this rate.
    lines::tunePositive(a.lineOsc, a.lineFreq, rate);
    lines::tuneNegative(a.lineOscNeg, a.lineFreq, rate, a.lineDev);
    lines::computeLineBins(a.lineFreq, rate, lines::kDetectorFrameSize, a.lineBin, a.lineReadable);
    lines::computeLineBinsNeg(a.lineFreq, rate, a.lineDev, lines::kDetectorFrameSize, a.lineBinNeg, a.lineReadableNeg);
}

template <typename T>
TessaloquinImpl<T>::~TessaloquinImpl()
{
    AudioState& a = *audio;
    a.sideDecoder[1].reset();
    a.sideDecoder[0].reset();
    a.detector[1].reset();
    a.detector[0].reset();
}

template <typename T>
void TessaloquinImpl<T>::setSampleRate(double rate)
{
    ControlLock lock(*this);
    // A rate no audio device runs at is not taken.
    if (!(rate >= 1000.0 && rate <= 1536000.0)) return;
    if (rate == kor::IKorProcessingUnit<T>::sampleRate()) return;
    kor::IKorProcessingUnit<T>::setSampleRate(rate);
    Batch batch(*this);
    Change c;
    c.kind = Change::SampleRate;
    c.d = rate;
    stage(c);
}

template <typename T>
double TessaloquinImpl<T>::sampleRate() const
{
    Lock lock(controlMutex);
    return kor::IKorProcessingUnit<T>::sampleRate();
}

template <typename T>
void TessaloquinImpl<T>::reset()
{
    ControlLock lock(*this);
    Batch batch(*this);
    Change c;
    c.kind = Change::Reset;
    stage(c);
}

template <typename T>
kor::parameter_info_t* TessaloquinImpl<T>::parameterInfoFor(unsigned long index)
{
    return index < parameters.size() ? parameters[index].get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Conversions

template <typename T>
long TessaloquinImpl<T>::positionOf(const std::string& name) const
{
    const auto it = parameterIndex.find(name);
    if (it == parameterIndex.end()) throw std::runtime_error("param not found");
    return static_cast<long>(it->second);
}

// An unlisted name answers for the first parameter (display and unit only).
template <typename T>
unsigned long TessaloquinImpl<T>::positionOrFirst(const std::string& name) const
{
    const auto it = parameterIndex.find(name);
    return it == parameterIndex.end() ? 0 : it->second;
}

template <typename T>
float TessaloquinImpl<T>::mapAt(unsigned long position, float plain) const
{
    return static_cast<float>(parameters[position]->map(plain));
}

template <typename T>
float TessaloquinImpl<T>::unmapAt(unsigned long position, float normalized) const
{
    return static_cast<float>(parameters[position]->unmap(normalized));
}

template <typename T>
float TessaloquinImpl<T>::map(const char* name, float plain) const
{
    return mapAt(static_cast<unsigned long>(positionOf(name)), plain);
}

template <typename T>
float TessaloquinImpl<T>::unmap(const char* name, float normalized) const
{
    return unmapAt(static_cast<unsigned long>(positionOf(name)), normalized);
}

template <typename T>
float TessaloquinImpl<T>::unmapped(const std::string& name, const std::string& value, bool normalized) const
{
    if (normalized) {
        const long p = positionOf(name);
        const float v = kor::text::parseFloat(value);
        return static_cast<float>(parameters[static_cast<unsigned long>(p)]->unmap(v));
    }
    return kor::text::parseFloat(value);
}

// A whole plain value of an integer parameter must come back out of its normalised form as that
// same number, both where the engine derives it (the single-precision floor of unmap) and where
// the display reads it back from the nine-digit text. map() alone can land just below it (29 of
// "order" maps to 0.710526288, which unmaps to 28.999998 and floors to 28), so the normalised
// value is moved up by the few ulps it takes. Host values never pass through here.
template <typename T>
float TessaloquinImpl<T>::wholeNumberNormalized(unsigned long position, float plain) const
{
    float v = mapAt(position, plain);
    const kor::parameter_info_t& d = *parameters[position];
    if (!(plain == std::floor(plain) && plain >= d.minimum && plain <= d.maximum)) return v;
    auto exact = [&](float candidate) {
        return unmapAt(position, candidate) == plain &&
               d.unmap(kor::text::parseDouble(kor::text::formatFloat(candidate))) == plain;
    };
    float up = v, down = v;
    for (int k = 0; k < 64; ++k) {
        if (exact(up)) return up;
        if (exact(down)) return down;
        up = std::nextafter(up, 2.f);
        down = std::nextafter(down, -1.f);
    }
    return v;
}

// ---------------------------------------------------------------------------------------------
// The generic setter: convert, store and derive on the control side, then stage what the audio
// side needs. A plain value whose normalised form is not finite (one near the float limit, from a
// program document) is ignored like a non-finite text: stored, it would poison every read-back
// and the signal path derived from it.

// What the audio side applies for a normalised value: one derivation (the row's) for the control
// side and for host values applied on the audio thread, so that both give the same bits.
template <typename T>
Change TessaloquinImpl<T>::derive(unsigned long position, float v, float lineFreqHz, float lineDev,
                                  double rate) const
{
    return parameterRow(position).derive(v, unmapAt(position, v), DeriveContext{lineFreqHz, lineDev, rate});
}

template <typename T>
Change TessaloquinImpl<T>::deriveLocked(unsigned long position, float v) const
{
    return derive(position, v, unmapAt(kCfdFreq, value_[kCfdFreq]), value_[kCfdDev],
                  kor::IKorProcessingUnit<T>::sampleRate());
}

// A value of a parameter held normalised (plain unless `normalized`). [control lock held]
template <typename T>
void TessaloquinImpl<T>::setLocked(unsigned long position, float value, bool normalized)
{
    Batch batch(*this);
    const ParameterRow& row = parameterRow(position);
    const float v = normalized ? value
                               : (row.held == ParameterRow::WholeNormalised ? wholeNumberNormalized(position, value)
                                                                           : mapAt(position, value));
    if (!std::isfinite(v)) return;
    value_[position] = v;
    const Change c = deriveLocked(position, v);
    derivedWhole_[position] = c.i;
    if (position == kOrder && c.i != latticeOrder_) {
        // One line per warped lattice (both synthesis lattices, then both whiteners), as each
        // reports its own order change.
        for (int i = 0; i < 4; ++i) std::cerr << "UnitWarpedLattice::SetOrder(" << c.i << ")\n" << std::flush;
        latticeOrder_ = c.i;
    }
    if (position == kCodeMethod) methodForSilence_.store(c.i, std::memory_order_relaxed);
    stage(c);
}

// ---------------------------------------------------------------------------------------------
// Hand-over

template <typename T>
void TessaloquinImpl<T>::stage(const Change& change)
{
    // A host value the audio side has applied already is only caught up with here.
    if (foldOnly_) return;
    if (changes.space() == 0) {
        // Only reachable when a caller stages more than one operation's worth at once: hand over
        // what is staged so far rather than lose a change.
        changes.publish();
        reserve();
    }
    changes.stage(change);
}

// A parameter held plain: the plain value is the audio state itself. [control lock held]
template <typename T>
void TessaloquinImpl<T>::storePlain(unsigned long position, float plain)
{
    value_[position] = plain;
    stage(parameterRow(position).derive(0.f, plain, DeriveContext{0.f, 0.f, 0.0}));
}

template <typename T>
void TessaloquinImpl<T>::beginBatch()
{
    if (batchDepth_++ == 0) reserve();
}

template <typename T>
void TessaloquinImpl<T>::endBatch()
{
    if (--batchDepth_ == 0) changes.publish();
}

// Makes room for one operation's changes. The audio thread drains the ring at every block. When
// the ring is short of room (a host that stopped processing, or hundreds of program loads within
// one block) the control side applies the pending changes itself, at once, whenever no block is
// running; it waits only for a block in progress to end, never for a host to process again.
template <typename T>
void TessaloquinImpl<T>::reserve()
{
    while (changes.space() < kLargestBatch) {
        int expected = 0;
        if (owner.compare_exchange_strong(expected, 2, std::memory_order_acquire)) {
            applyPending();
            publishCoefficients();
            owner.store(0, std::memory_order_release);
            continue;
        }
        std::this_thread::yield();
    }
}

template <typename T>
void TessaloquinImpl<T>::applyPending()
{
    changes.drain([this](const Change& c) { apply(c); });
}

template <typename T>
void TessaloquinImpl<T>::apply(const Change& c)
{
    AudioState& a = *audio;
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
        break;
    }
    case Change::StereoLink: a.stereoLink = c.i != 0; break;
    case Change::CodingWarp: a.codingWarp = c.f; break;
    case Change::CodingRate:
        a.codeRateSeconds = c.f;
        a.analyser[0].setInterpolationRate(c.f);
        a.analyser[1].setInterpolationRate(c.f);
        break;
    case Change::CodeMix: a.codeMix = c.f; break;
    case Change::CodingMethod: {
        a.codingMethod = c.i;
        for (auto& s : a.synth) s.setInterpolationFactor(synthGlide(c.i, s.sampleRate()));
        break;
    }
    case Change::LineFreq:
        a.lineFreq = c.f;
        a.lineDev = c.f2;
        lines::tunePositive(a.lineOsc, c.f, a.rate);
        lines::tuneNegative(a.lineOscNeg, c.f, a.rate, c.f2);
        lines::computeLineBins(c.f, a.rate, lines::kDetectorFrameSize, a.lineBin, a.lineReadable);
        lines::computeLineBinsNeg(c.f, a.rate, c.f2, lines::kDetectorFrameSize, a.lineBinNeg, a.lineReadableNeg);
        break;
    case Change::LineDev:
        a.lineFreq = c.f;
        a.lineDev = c.f2;
        lines::tuneNegative(a.lineOscNeg, c.f, a.rate, c.f2);
        lines::computeLineBinsNeg(c.f, a.rate, c.f2, lines::kDetectorFrameSize, a.lineBinNeg, a.lineReadableNeg);
        break;
    case Change::LineRez: a.lineRez = c.f; break;
    case Change::DecodingWarp: a.decodingWarp = c.f; break;
    case Change::DecodingRotate: a.decodingRotate = c.i; break;
    case Change::DecodingRez: a.decodingRez = c.f; break;
    case Change::Mix: a.mix = c.f; break;
    case Change::Out: a.out = c.f; break;
    case Change::SampleRate: applySampleRate(c.d); break;
    case Change::Reset:
        a.mixSmoothed = 0.f;
        a.outSmoothed = 0.f;
        a.synth[0].reset();
        a.synth[1].reset();
        a.analyser[0].reset();
        a.analyser[1].reset();
        a.whitener[0].reset();
        a.whitener[1].reset();
        for (auto* f : {&a.inputFollower, &a.outputFollower}) f->envelope0 = f->envelope1 = f->output = 0.f;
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

template <typename T>
void TessaloquinImpl<T>::publishCoefficients()
{
    AudioState& a = *audio;
    const float* coder[2] = {a.analyser[0].getReflectionCoefficients(), a.analyser[1].getReflectionCoefficients()};
    const float* decoder[2] = {a.synth[0].currentCoefficients(), a.synth[1].currentCoefficients()};
    snapshot.publish(coder, decoder, CoefficientArrays::kCapacity);
}

// ---------------------------------------------------------------------------------------------
// Host values
//
// A host value is one store into its slot and two bits set: the audio side's (applied at the
// start of the next block) and the control side's (caught up with at its next operation). The
// audio side derives what it applies with the setters' own arithmetic (derive); the control side
// catches up under its lock, as if the value had come through setParameter: values, program
// record, diagnostics. A value the audio side has not picked up by then is claimed by the
// control side and travels in the ring instead, ahead of anything the operation stages itself,
// so that both sides take every change in the same order.

template <typename T>
bool TessaloquinImpl<T>::setNormalizedParameter(unsigned long index, float value)
{
    if (index >= kParameterCount || !std::isfinite(value)) return false;
    const float v = value < 0.f ? 0.f : (value > 1.f ? 1.f : value);
    const std::uint32_t bit = 1u << index;
    hostValue_[index].store(v, std::memory_order_relaxed);
    readBack_[index].store(readBackOf(index, v), std::memory_order_relaxed);
    audioDirty_.fetch_or(bit, std::memory_order_release);
    controlBehind_.fetch_or(bit, std::memory_order_release);
    return true;
}

template <typename T>
bool TessaloquinImpl<T>::normalizedParameter(unsigned long index, float& value)
{
    if (index >= kParameterCount) return false;
    const std::uint32_t bit = 1u << index;
    // A host value the control side has not caught up with yet is newer than what it holds.
    if (controlBehind_.load(std::memory_order_acquire) & bit)
        value = readBackOf(index, hostValue_[index].load(std::memory_order_relaxed));
    else
        value = readBack_[index].load(std::memory_order_relaxed);
    return true;
}

// What `parameter(name, true)` answers once a normalised value v is held: v itself for the
// parameters held normalised, the normalised form of the plain value for those held plain.
template <typename T>
float TessaloquinImpl<T>::readBackOf(unsigned long position, float v) const
{
    if (parameterRow(position).held == ParameterRow::Plain) return mapAt(position, unmapAt(position, v));
    return v;
}

template <typename T>
void TessaloquinImpl<T>::applyHostValues()
{
    std::uint32_t bits = audioDirty_.exchange(0, std::memory_order_acquire);
    while (bits != 0) {
        const auto index = static_cast<unsigned long>(__builtin_ctz(bits));
        bits &= bits - 1;
        const float v = hostValue_[index].load(std::memory_order_relaxed);
        const AudioState& a = *audio;
        const Change c = derive(index, v, a.lineFreq, a.lineDev, a.rate);
        if (c.kind == Change::CodingMethod) methodForSilence_.store(c.i, std::memory_order_relaxed);
        apply(c);
    }
}

template <typename T>
void TessaloquinImpl<T>::catchUp()
{
    if (controlBehind_.load(std::memory_order_acquire) == 0) return;
    Batch batch(*this);
    for (unsigned long index = 0; index < kParameterCount; ++index) {
        const std::uint32_t bit = 1u << index;
        if (!(controlBehind_.load(std::memory_order_acquire) & bit)) continue;
        // Claim the audio side's bit first and read the slot last: a value stored meanwhile sets
        // both bits again and is caught up with (and applied) once more, never lost.
        const bool claimed = (audioDirty_.fetch_and(~bit, std::memory_order_acq_rel) & bit) != 0;
        controlBehind_.fetch_and(~bit, std::memory_order_acq_rel);
        const float v = hostValue_[index].load(std::memory_order_acquire);
        foldOnly_ = !claimed;
        try {
            recordLocked(index, v, true, unmapAt(index, v));
        } catch (...) {
            foldOnly_ = false;
            throw;
        }
        foldOnly_ = false;
    }
}

template <typename T>
void TessaloquinImpl<T>::refreshReadBacks()
{
    for (unsigned long index = 0; index < kParameterCount; ++index)
        readBack_[index].store(heldNormalized(index), std::memory_order_relaxed);
}

template <typename T>
TessaloquinImpl<T>::ControlLock::ControlLock(TessaloquinImpl& e) : engine(e), lock(e.controlMutex)
{
    try {
        engine.catchUp();
    } catch (...) {
        // A value that cannot be recorded (no current program) is left as the audio side took it.
    }
}

template <typename T>
TessaloquinImpl<T>::ControlLock::~ControlLock()
{
    engine.refreshReadBacks();
}

// ---------------------------------------------------------------------------------------------
// Parameter strings

template <typename T>
void TessaloquinImpl<T>::setParameter(std::string name, std::string value, bool normalized)
{
    ControlLock lock(*this);
    const auto it = parameterIndex.find(name);
    if (it == parameterIndex.end()) return;
    // An unlisted name is ignored before its text is read.
    const unsigned long pos = it->second;
    float v = kor::text::parseFloat(value);
    // A NaN or an infinity would poison the derived state for good: ignore it like an unlisted name.
    if (!std::isfinite(v)) return;
    // A finite value beyond the range is taken at the nearest end of it (0..1 normalised, the
    // descriptor's range plain), so that the program record, the read-backs and the sound agree.
    v = normalized ? (v < 0.f ? 0.f : (v > 1.f ? 1.f : v)) : clampPlain(*parameters[pos], v);
    const float p = normalized ? unmapAt(pos, v) : v;
    if (!std::isfinite(p)) return;
    // The same for a plain value whose normalised form overflows (the setters ignore it too, and
    // the program must not record what the engine did not take).
    if (!normalized && !std::isfinite(mapAt(pos, p))) return;
    recordLocked(pos, v, normalized, p);
}

// Applies a checked value (normalised v, or plain v = p) and records the plain value p in the
// current program. [control lock held]
template <typename T>
void TessaloquinImpl<T>::recordLocked(unsigned long pos, float v, bool normalized, float p)
{
    Batch batch(*this);
    TessaloquinProgram& program = bank_.currentProgram();
    const ParameterRow& row = parameterRow(pos);
    if (row.held == ParameterRow::Plain)
        storePlain(pos, p);
    else
        setLocked(pos, v, normalized);
    if (row.wholeField)
        program.*row.wholeField = truncateToInt32(p);
    else
        program.*row.realField = p;
}

// The normalised value `parameter(name, true)` reports for a table position. [control lock held]
template <typename T>
float TessaloquinImpl<T>::heldNormalized(unsigned long pos) const
{
    return parameterRow(pos).held == ParameterRow::Plain ? mapAt(pos, value_[pos]) : value_[pos];
}

template <typename T>
std::string TessaloquinImpl<T>::parameterLocked(const std::string& name, bool normalized)
{
    const auto it = parameterIndex.find(name);
    if (it == parameterIndex.end()) return std::string();
    const unsigned long pos = it->second;
    float value;
    if (normalized)
        value = heldNormalized(pos);
    else
        value = parameterRow(pos).held == ParameterRow::Plain ? value_[pos] : unmapAt(pos, value_[pos]);
    return kor::text::formatFloat(value);
}

template <typename T>
std::string TessaloquinImpl<T>::parameter(std::string name, bool normalized)
{
    ControlLock lock(*this);
    return parameterLocked(name, normalized);
}

template <typename T>
std::string TessaloquinImpl<T>::parameterUnit(std::string name)
{
    return parameters[positionOrFirst(name)]->unitLabel();
}

template <typename T>
std::string TessaloquinImpl<T>::parameterString(std::string name)
{
    ControlLock lock(*this);
    const kor::parameter_info_t& d = *parameters[positionOrFirst(name)];
    const double n = kor::text::parseDouble(parameterLocked(name, true));
    return d.stringified(n);
}

// ---------------------------------------------------------------------------------------------
// Programs

template <typename T>
void TessaloquinImpl<T>::setProgramIndexLocked(long index)
{
    Batch batch(*this);
    try {
        if (static_cast<unsigned long>(index) < bank_.programs.size())
            bank_.currentProgramIndex = static_cast<std::uint32_t>(index);
        programIndex_.store(static_cast<long>(bank_.currentProgramIndex), std::memory_order_release);
        const TessaloquinProgram p = bank_.currentProgram();
        const unsigned long* order = programOrder();
        for (unsigned long step = 0; step < kParameterCount; ++step) {
            const unsigned long pos = order[step];
            const ParameterRow& row = parameterRow(pos);
            const float plain = row.wholeField ? static_cast<float>(p.*row.wholeField) : p.*row.realField;
            if (row.held != ParameterRow::Plain)
                setLocked(pos, plain, false);
            else if (std::isfinite(mapAt(pos, plain)))
                // One whose normalised form overflows is ignored, as the setter ignores its own.
                storePlain(pos, plain);
        }
    } catch (const std::exception&) {
        // The fields after the failing one are not applied.
    }
}

template <typename T>
void TessaloquinImpl<T>::setProgramIndex(long index)
{
    ControlLock lock(*this);
    setProgramIndexLocked(index);
}

template <typename T>
void TessaloquinImpl<T>::setProgram(const std::string& text)
{
    ControlLock lock(*this);
    TessaloquinProgram loaded(text);
    clampToRanges(parameters, loaded);
    bank_.currentProgram() = loaded;
    setProgramIndexLocked(static_cast<long>(bank_.currentProgramIndex));
}

template <typename T>
std::string TessaloquinImpl<T>::program()
{
    ControlLock lock(*this);
    return bank_.currentProgram().str();
}

template <typename T>
void TessaloquinImpl<T>::setBank(const std::string& text)
{
    ControlLock lock(*this);
    std::unique_ptr<TessaloquinBank> loaded;
    try {
        loaded = std::make_unique<TessaloquinBank>(text);
    } catch (const std::exception&) {
        return;
    }
    for (TessaloquinProgram& p : loaded->programs) clampToRanges(parameters, p);
    try {
        const long oldIndex = static_cast<long>(bank_.currentProgramIndex);
        bank_.currentProgramIndex = loaded->currentProgramIndex;
        bank_.programs = std::move(loaded->programs);
        setProgramIndexLocked(oldIndex);
    } catch (const std::exception&) {
    }
    programIndex_.store(static_cast<long>(bank_.currentProgramIndex), std::memory_order_release);
}

template <typename T>
std::string TessaloquinImpl<T>::bank()
{
    ControlLock lock(*this);
    return bank_.str();
}

template <typename T>
std::string TessaloquinImpl<T>::programName(long index) const
{
    try {
        Lock lock(controlMutex);
        if (index >= 0 && static_cast<unsigned long>(index) < bank_.programs.size())
            return bank_.programs[static_cast<std::size_t>(index)].name;
        return bank_.currentProgram().name;
    } catch (...) {
        return "invalid";
    }
}

template <typename T>
void TessaloquinImpl<T>::setProgramName(const std::string& name)
{
    ControlLock lock(*this);
    bank_.currentProgram().name = name;
}

// ---------------------------------------------------------------------------------------------
// Coefficient export

template <typename T>
std::string TessaloquinImpl<T>::FloatArrayToStringList(const float* values, unsigned long count) const
{
    std::string s;
    for (unsigned long i = 0; i < count; ++i) {
        if (i != 0) s += ',';
        s += kor::text::formatFloatDefault(values[i]);
    }
    return s;
}

template <typename T>
std::string TessaloquinImpl<T>::getUserData(const std::string& key)
{
    int which;
    if (key == "Kc_l")
        which = 0;
    else if (key == "Kc_r")
        which = 1;
    else if (key == "Kd_l")
        which = 2;
    else if (key == "Kd_r")
        which = 3;
    else
        throw std::logic_error("getUserData() called for unknown key");
    long count;
    bool linked;
    {
        ControlLock lock(*this);
        count = derivedWhole_[kOrder];
        linked = derivedWhole_[kStereoLink] != 0;
    }
    if (count < 0) count = 0;
    if (count > CoefficientArrays::kCapacity) count = CoefficientArrays::kCapacity;
    CoefficientArrays arrays;
    snapshot.read(arrays);
    const float* values = nullptr;
    switch (which) {
    case 0: values = arrays.coder[0]; break;
    case 1: values = linked ? arrays.coder[0] : arrays.coder[1]; break;
    case 2: values = arrays.decoder[0]; break;
    default: values = linked ? arrays.decoder[0] : arrays.decoder[1]; break;
    }
    return FloatArrayToStringList(values, static_cast<unsigned long>(count));
}

// ---------------------------------------------------------------------------------------------
// Per-sample stages

template <typename T>
inline void TessaloquinImpl<T>::tick2_4(const T& inL, const T& inR, T& resL, T& resR, T& sideL, T& sideR)
{
    AudioState& a = *audio;
    const long order = a.order;
    const T invOrder = T(1) / static_cast<T>(order);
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
        a.whitener[0].setReflectionCoefficients(kL, static_cast<int>(order));
        a.whitener[1].setReflectionCoefficients(kL, static_cast<int>(order));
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

template <typename T>
inline void TessaloquinImpl<T>::decodeTimeDomain(int ch, T side)
{
    AudioState& a = *audio;
    auto& decoder = *a.sideDecoder[ch];
    decoder.pushSample(side);
    if (!decoder.ready()) return;
    T* decoded = a.decodedCoefficients[ch];
    decoder.readCoefficients(decoded, a.order);
    a.receivedLevel[ch] = decoder.syncLevel();
    const long order = a.order;
    if (a.decodingRotate != 0 && order > 0) {
        const long shift = rotationShift(a.decodingRotate, order);
        for (long j = 0; j < order; ++j) a.rotateScratch[j] = decoded[j];
        rotateCopy(a.rotateScratch, decoded, order, shift);
    }
    a.synth[ch].setTargetReflectionCoefficients(decoded, 40);
}

template <typename T>
inline void TessaloquinImpl<T>::decodeLines(int ch, T side)
{
    AudioState& a = *audio;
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
template <typename T>
inline T TessaloquinImpl<T>::followLevel(int ch, T y, T level, bool limitOnly)
{
    AudioState& a = *audio;
    if (!(std::fabs(y) < 1e8f)) {
        a.synth[ch].reset();
        a.synthLevel[ch].power = 0.f;
        return 0.f;
    }
    PowerFollower& f = a.synthLevel[ch];
    f.tick(y);
    const T own = f.level();
    if (limitOnly) return own > level ? y * (level / own) : y;
    return own > 1e-9f ? y * (level / own) : y * 0.f;
}

// The decoder's output held within full scale: a peak limit at -0.3 dBFS (the usual margin for
// what follows, a sample-rate or format conversion) with an instant attack and a 30 ms release,
// idle while the output stays below it.
template <typename T>
inline T TessaloquinImpl<T>::limitPeak(int ch, T y)
{
    constexpr T kCeiling = T(0.966f);
    Follower1ch& peak = audio->outputPeak[ch];
    peak.tick(std::fabs(y));
    return peak.envelope > kCeiling ? y * (kCeiling / peak.envelope) : y;
}

template <typename T>
inline void TessaloquinImpl<T>::tick4_2(const T& resL, const T& resR, const T& sideL, const T& sideR, T& outL,
                                        T& outR)
{
    AudioState& a = *audio;
    const T xL = finiteOrZero(resL);
    const T xR = finiteOrZero(resR);
    const T sL = finiteOrZero(sideL);
    const T sR = finiteOrZero(sideR);
    const long order = a.order;

    switch (a.codingMethod) {
    case 2: {
        // The coefficients the residual was whitened with on this sample: linked, the whiteners
        // ran on the adapted mid coefficients; unlinked, each analyser predicted with the ones it
        // held before its adaptation step. Given those and the same warp the synthesis undoes
        // the whitening exactly, so they are taken as they are; rotated sets (resonances that
        // were never analysed) keep a margin from the unit circle.
        const T* kL = a.stereoLink ? a.analyser[0].getReflectionCoefficients() : a.analyser[0].usedCoefficients();
        const T* kR = a.stereoLink ? kL : a.analyser[1].usedCoefficients();
        if (order <= 0 || rotationShift(a.decodingRotate, order) == 0) {
            a.synth[0].setTargetReflectionCoefficients(kL, static_cast<int>(order));
            a.synth[1].setTargetReflectionCoefficients(kR, static_cast<int>(order));
        } else {
            T* dL = a.decodedCoefficients[0];
            T* dR = a.decodedCoefficients[1];
            const long shift = rotationShift(a.decodingRotate, order);
            rotateCopy(kL, dL, order, shift);
            rotateCopy(kR, dR, order, shift);
            a.synth[0].setTargetReflectionCoefficientsWithLimit(dL, static_cast<int>(order), 0.99f);
            a.synth[1].setTargetReflectionCoefficientsWithLimit(dR, static_cast<int>(order), 0.99f);
        }
        break;
    }
    case 3:
        decodeLines(0, sL);
        decodeLines(1, sR);
        break;
    case 4:
        decodeTimeDomain(0, sL);
        decodeTimeDomain(1, sR);
        break;
    default: break;
    }

    const T rezTarget = (1.f - a.inhibitor.state) * a.decodingRez;
    // In code+decode with equal warps the synthesis runs on the warp the residual was whitened
    // with, sample for sample (the analysers' warp, which glides slowly after a change, and which
    // the linked whiteners follow too), so that it gives the input back.
    T warpTarget = a.decodingWarp;
    if (a.codingMethod == 2 && a.decodingWarp == a.codingWarp) {
        warpTarget = a.analyser[0].currentWarp();
        a.synth[0].setWarp(warpTarget);
        a.synth[1].setWarp(warpTarget);
    }
    // The rez glide would stall a few ulps short of its target; the last step lands on it.
    for (auto& s : a.synth)
        if (std::fabs(s.rez() - rezTarget) < 1e-5f) s.setRez(rezTarget);
    // The smoothing step of both synthesis lattices, then one sample of each. Each lattice runs
    // its allpasses with its own smoothed warp, the one its gains g and G were just computed from.
    // With the warp target there instead, every jump of "decode warp" (automation, a program
    // change, the glide from the reset warp after a reset) made the recursion unstable until the
    // smoothed warp caught up, and the output ran away to 1e37 within a block. Once the warp has
    // settled on its target both are the same number.
    T yL, yR;
    // The stereo forms run both lattices in two lanes and give the same bits as one by one.
    usp::CUnitWIIRLattice<T, 41>::tickCoefficientsStereo(a.synth[0], a.synth[1], warpTarget, rezTarget);
    const T warpL = a.synth[0].warp();
    const T warpR = a.synth[1].warp();
    if (warpL == warpR) {
        usp::CUnitWIIRLattice<T, 41>::tickStereo(a.synth[0], a.synth[1], xL, xR, warpL, yL, yR);
    } else {
        // Only after one lattice alone was reset (a non-finite output), until both warps settle.
        yL = a.synth[0].tick(xL, warpL, 0.f);
        yR = a.synth[1].tick(xR, warpR, 0.f);
    }
    a.mixSmoothed = (a.mixSmoothed - a.mix) * a.glide99 + a.mix;
    a.outSmoothed = (a.outSmoothed - a.out) * a.glide99 + a.out;
    a.inputFollower.tick(xL, xR);
    // The synthesis follows the voice's level: code+decode keeps the coder input's level,
    // "decode td" the level received with the frames (never above it).
    if (a.codingMethod == 2) {
        yL = followLevel(0, yL, a.inputLevel[0].level(), false);
        yR = followLevel(1, yR, a.inputLevel[1].level(), false);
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
    outL = limitPeak(0, finiteOrZero(((yL - xL) * a.mixSmoothed + xL) * a.outSmoothed));
    outR = limitPeak(1, finiteOrZero(((yR - xR) * a.mixSmoothed + xR) * a.outSmoothed));
    // The runaway watch sees what leaves the plug-in.
    a.outputFollower.tick(outL, outR);

    const T ratio = (0.01f + a.outputFollower.output) / (a.inputFollower.output + 0.01f);
    a.ratioFollower.tick(std::fabs(ratio - a.lastLevelRatio));
    a.lastLevelRatio = ratio;
    const T e = a.ratioFollower.envelope - 1.f;
    const T g = a.outputFollower.output - 1.f;
    if (e > 0.f && g > 0.f)
        a.inhibitor.tick(e + g);
    else
        a.inhibitor.tick(0.f);
}

// ---------------------------------------------------------------------------------------------
// Block driver

template <typename T>
float TessaloquinImpl<T>::process(const T*, T*, long, long&, long, long)
{
    return 0.f;
}

template <typename T>
float TessaloquinImpl<T>::process_di(const T** inputs, T** outputs, long frames, long& processed, long numInputs,
                                     long numOutputs)
{
    // Flush-to-zero and denormals-are-zero for the block; the caller's mode comes back at the end.
    const kor::DenormalGuard flushToZero;

    int expected = 0;
    if (!owner.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        // A control thread is applying changes for a host that had stopped processing: this one
        // block is output as silence and the signal state does not advance.
        const long written = (methodForSilence_.load(std::memory_order_relaxed) <= 1) ? 4 : 2;
        for (long c = 0; c < written && c < numOutputs && frames > 0; ++c)
            if (outputs && outputs[c])
                for (long i = 0; i < frames; ++i) outputs[c][i] = 0.f;
        processed = frames;
        return 0.f;
    }
    applyPending();
    applyHostValues();

    AudioState& a = *audio;
    a.codingGain = (a.codingMethod == 2) ? 1.f : a.out;

    auto present = [](const auto* const* channels, long count) {
        if (!channels) return false;
        for (long c = 0; c < count; ++c)
            if (!channels[c]) return false;
        return true;
    };

    if (frames > 0 && ((numInputs == 2 && numOutputs == 4) || a.codingMethod <= 1) && numInputs >= 2 &&
        numOutputs >= 4 && present(inputs, 2) && present(outputs, 4)) {
        for (long i = 0; i < frames; ++i)
            tick2_4(inputs[0][i], inputs[1][i], outputs[0][i], outputs[1][i], outputs[2][i], outputs[3][i]);
    }
    if (frames > 0 && ((numInputs == 2 && numOutputs == 2) || a.codingMethod == 2) && numInputs >= 2 &&
        numOutputs >= 2 && present(inputs, 2) && present(outputs, 2)) {
        for (long i = 0; i < frames; ++i) {
            T sideL = 0.f, sideR = 0.f;
            tick2_4(inputs[0][i], inputs[1][i], outputs[0][i], outputs[1][i], sideL, sideR);
            tick4_2(outputs[0][i], outputs[1][i], sideL, sideR, outputs[0][i], outputs[1][i]);
        }
    }
    if (frames > 0 && ((numInputs == 4 && numOutputs == 2) || a.codingMethod == 3 || a.codingMethod == 4) &&
        numInputs >= 4 && numOutputs >= 2 && present(inputs, 4) && present(outputs, 2)) {
        for (long i = 0; i < frames; ++i)
            tick4_2(inputs[0][i], inputs[1][i], inputs[2][i], inputs[3][i], outputs[0][i], outputs[1][i]);
    }

    publishCoefficients();
    owner.store(0, std::memory_order_release);
    processed = frames;
    return 0.f;
}

template class TessaloquinImpl<float>;

} // namespace tessa

namespace kor {

template <typename T>
IKorProcessingUnit<T>* createTessaloquin()
{
    return new tessa::TessaloquinImpl<T>();
}

template IKorProcessingUnit<float>* createTessaloquin<float>();

} // namespace kor
