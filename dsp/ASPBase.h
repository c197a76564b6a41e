// ASPBase: the smallest common ground of the analyser's sample processors.
#pragma once

/** A per-sample processor: sample rate and the value of the last tick. */
template <typename T> class ASPBase {
  public:
    ASPBase() = default;
    virtual ~ASPBase() = default;

    /** [control] Stores the sample rate in Hz. Never allocates. */
    virtual void setSampleRate(const T& rate) { sampleRate_ = rate; }
    /** [control] Clears the running signal state. The base has none. Never allocates. */
    virtual void reset() {}
    /** [any] The value the last tick returned. */
    virtual T lastOut() const { return lastOut_; }

    /** [any] The stored sample rate in Hz. */
    T sampleRate() const { return sampleRate_; }

  protected:
    T sampleRate_ = T(44100);
    T lastOut_ = T(0);
};
