// usp::CUnitProcessorBase: the base of the warped lattices.
#pragma once

namespace usp {

/** A per-sample processor: a tiny denormal offset, the last output and the sample rate. */
template <typename T> class CUnitProcessorBase {
  public:
    CUnitProcessorBase() = default;
    virtual ~CUnitProcessorBase() = default;

    /** [control] Stores the sample rate in Hz. Never allocates. */
    virtual void setSampleRate(float rate) { sampleRate_ = rate; }
    /** [audio] One sample in, one sample out. */
    virtual T tick(T x) = 0;
    /** [audio or control] Sets the last output to 0. Never allocates. */
    virtual void reset() { lastOut_ = T(0); }
    /** [audio or control] Runs the virtual reset(). */
    virtual void force_debug() { reset(); }

    /** [any] */
    T lastOut() const { return lastOut_; }
    /** [any] */
    float sampleRate() const { return sampleRate_; }
    /** [any] The offset added to keep recursions off denormal values; its sign flips every
     *  sample where it is used. */
    T denormalOffset() const { return denormalOffset_; }

  protected:
    T denormalOffset_ = T(1e-10f);
    T lastOut_ = T(0);
    float sampleRate_ = 44100.0f;
};

} // namespace usp
