// Block power spectrum of a side channel, for reading the lines of the frequency-domain side
// information. Frames are consecutive, not overlapped and not windowed.
#pragma once

#include <kiss_fftr.h>

#include <memory>

namespace kor {

class FreqDetector {
  public:
    /** [control, allocates] A forward real FFT of frameSize points (even, >= 2; otherwise
     *  std::invalid_argument) and three zeroed buffers of frameSize entries. */
    explicit FreqDetector(long frameSize);
    virtual ~FreqDetector();
    FreqDetector(const FreqDetector&) = delete;
    FreqDetector& operator=(const FreqDetector&) = delete;

    /** [audio, never allocates] Adds one sample; true when it completed a frame, whose power
     *  spectrum power() then holds. */
    bool tick(float x);

    /** Power per bin of the last frame: (re^2 + im^2) / (N / 2), so a bin-centred sinusoid of
     *  amplitude A reads A^2 N / 2. Entries above N / 2 stay 0. */
    const float* power() const { return power_.get(); }
    long frameSize() const { return frameSize_; }
    /** Samples collected in the current frame. */
    long count() const { return count_; }

  private:
    struct PlanRelease {
        void operator()(kiss_fftr_state* plan) const;
    };

    long frameSize_;
    long count_ = 0;
    std::unique_ptr<kiss_fftr_state, PlanRelease> plan_;
    std::unique_ptr<float[]> input_;
    std::unique_ptr<kiss_fft_cpx[]> spectrum_;
    std::unique_ptr<float[]> power_;
};

} // namespace kor
