// A small host for the engine: creates it as the plug-in does and runs signals through it.
#pragma once

#include "dsp/StartNoise.h"
#include "engine/TessaloquinImpl.h"
#include "framework/text.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// Holds the one owner of the unit. Parameters go in as text by name, and signals go through run,
// which can be called repeatedly on the same running engine.
struct Rig {
    std::unique_ptr<kor::IKorProcessingUnit<float>> unit;

    // Sample rate and program are set before reset, so the reset runs with both in place.
    explicit Rig(long program = 0, double rate = 44100.0) : unit(kor::createTessaloquin<float>())
    {
        unit->setSampleRate(rate);
        unit->setProgramIndex(program);
        unit->reset();
    }

    // The cast is unchecked. It is valid only because the constructor fills unit from
    // createTessaloquin<float>; another kind of unit here would be undefined behaviour.
    tessa::TessaloquinImpl<float>& engine() { return static_cast<tessa::TessaloquinImpl<float>&>(*unit); }

    void set(const std::string& name, float normalized)
    {
        // The final true marks the text as a normalized value; setPlain passes false for one in
        // the parameter's own range.
        unit->setParameter(name, kor::text::formatFloat(normalized), true);
    }
    void setPlain(const std::string& name, float plain)
    {
        unit->setParameter(name, kor::text::formatFloat(plain), false);
    }
    std::string value(const std::string& name, bool normalized = false)
    {
        return unit->parameter(name, normalized);
    }

    // Lies well outside the test signals' default peak of 0.5, so it stands out from processed
    // audio.
    static constexpr float kUntouched = 7.0f;

    /** Runs 4 input channels (missing ones silent) through process_di in blocks; outputs start
     *  at kUntouched so that channels the method leaves alone can be recognised. */
    std::array<std::vector<float>, 4> run(const std::array<const std::vector<float>*, 4>& in, long block = 64)
    {
        // Channel 0 alone sets the length. If it is null, n is 0, no block runs and the outputs
        // are empty. The other channels given must be at least as long.
        const std::size_t n = in[0] ? in[0]->size() : 0;
        std::array<std::vector<float>, 4> out;
        std::array<std::vector<float>, 4> src;
        for (int c = 0; c < 4; ++c) {
            out[c].assign(n, kUntouched);
            src[c] = in[c] ? *in[c] : std::vector<float>(n, 0.f);
        }
        // block must be positive, as a zero would never advance pos.
        for (std::size_t pos = 0; pos < n; pos += static_cast<std::size_t>(block)) {
            // The last block may be shorter: 100 samples with block 64 run as 64 and then 36.
            const long frames =
                static_cast<long>(std::min<std::size_t>(static_cast<std::size_t>(block), n - pos));
            const float* ins[4];
            float* outs[4];
            for (int c = 0; c < 4; ++c) {
                ins[c] = src[c].data() + pos;
                outs[c] = out[c].data() + pos;
            }
            long processed = -1;
            unit->process_di(ins, outs, frames, processed, 4, 4);
        }
        return out;
    }

    std::array<std::vector<float>, 4> runStereo(const std::vector<float>& l, const std::vector<float>& r,
                                                long block = 64)
    {
        return run({&l, &r, nullptr, nullptr}, block);
    }
};
