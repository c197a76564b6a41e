// Two instances of Tessaloquin.so joined by the command-line host as a DAW routes them: A's four
// outputs feed B's four inputs. B's output must follow A's input in level and spectral envelope.
#include "tests/support/measures.h"

#include "../engine/signals.h"

#include <gtest/gtest.h>
#include <kiss_fftr.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string tempPath(const std::string& name)
{
    return (::testing::TempDir().empty() ? std::string("/tmp/") : ::testing::TempDir()) + "tessa_chain_" +
           std::to_string(::getpid()) + "_" + name;
}

void writeWav(const std::string& path, const std::vector<float>& mono)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> frames;
    for (float v : mono) {
        frames.push_back(v);
        frames.push_back(v);
    }
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(mono.size()));
    sf_close(f);
}

std::vector<float> readLeft(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> all(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    std::vector<float> left;
    for (std::size_t i = 0; i < all.size(); i += static_cast<std::size_t>(info.channels))
        left.push_back(all[i]);
    return left;
}

using testsupport::correlation;

// Level in dB per 2048-sample window.
std::vector<double> levels(const std::vector<float>& x, std::size_t from)
{
    std::vector<double> out;
    for (std::size_t p = from; p + 2048 <= x.size(); p += 2048)
        out.push_back(10.0 * std::log10(testsig::power(x.data() + p, 2048) + 1e-12));
    return out;
}

// Average log power in 32 bands of a 1024-point spectrum, over the whole signal from `from`.
std::vector<double> envelope(const std::vector<float>& x, std::size_t from)
{
    const int n = 1024;
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> spectrum(n / 2 + 1);
    std::vector<double> bands(32, 0.0);
    std::vector<float> frame(n);
    for (std::size_t p = from; p + n <= x.size(); p += n) {
        for (int i = 0; i < n; ++i)
            frame[static_cast<std::size_t>(i)] = x[p + static_cast<std::size_t>(i)] *
                                                 static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / n));
        kiss_fftr(cfg, frame.data(), spectrum.data());
        for (int b = 1; b <= 256; ++b) {
            const auto& c = spectrum[static_cast<std::size_t>(b)];
            bands[static_cast<std::size_t>((b - 1) / 8)] +=
                static_cast<double>(c.r) * c.r + static_cast<double>(c.i) * c.i;
        }
    }
    kiss_fftr_free(cfg);
    for (auto& b : bands)
        b = 10.0 * std::log10(b + 1e-12);
    return bands;
}

int runHost(const std::string& arguments)
{
    const std::string command = std::string(TESSA_HOST) + " " + arguments + " > /dev/null 2>&1";
    return std::system(command.c_str());
}

} // namespace

TEST(Chain, DecoderFollowsTheCodersInput)
{
    // A sustained vowel whose loudness swells (peaking at -6 dBFS, below the decoders' full-scale
    // limit), so that the level has something to follow while the envelope stays put, and then
    // the three vowels in turn for the spectral envelope.
    auto x = testsig::vowels(44100 * 4, 44100.0, 120.0, 0);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] *= static_cast<float>(
            0.5 * (0.3 + 0.7 * std::fabs(std::sin(M_PI * static_cast<double>(i) / 44100.0))));
    const std::string in = tempPath("in.wav");
    writeWav(in, x);
    const std::size_t settle = 44100;
    const auto inLevels = levels(x, settle);
    const auto v = testsig::vowels(44100 * 4);
    const std::string inVowels = tempPath("vowels.wav");
    writeWav(inVowels, v);

    struct Case {
        const char* coder;
        const char* decoder;
        int order;
    };
    const Case cases[] = {{"code td", "decode td", 2},  {"code td", "decode td", 16},
                          {"code td", "decode td", 40}, {"code fd", "decode fd", 2},
                          {"code fd", "decode fd", 16}, {"code fd", "decode fd", 40}};
    for (const auto& c : cases) {
        const std::string out = tempPath("out.wav");
        const std::string outVowels = tempPath("out_vowels.wav");
        const std::string order = std::to_string(c.order);
        const std::string common = " --a-set 'order=" + order + "' --b-set 'order=" + order +
                                   "' --a-set 'cfd freq=260' --b-set 'cfd freq=260' --a-set 'cfd dev=0.25' "
                                   "--b-set 'cfd dev=0.25' --a-set 'stereo link=on'";
        const std::string methods = " --a-set 'code method=" + std::string(c.coder) +
                                    "' --b-set 'code method=" + c.decoder + "'" + common;
        ASSERT_EQ(runHost("chain " TESSALOQUIN_SO " " TESSALOQUIN_SO " " + in + " " + out + methods), 0)
            << c.coder;
        ASSERT_EQ(
            runHost("chain " TESSALOQUIN_SO " " TESSALOQUIN_SO " " + inVowels + " " + outVowels + methods),
            0);
        const auto y = readLeft(out);
        const auto yv = readLeft(outVowels);
        ASSERT_EQ(y.size(), x.size());
        ASSERT_EQ(yv.size(), v.size());
        const double level = correlation(inLevels, levels(y, settle));
        // Each vowel's envelope, compared over its own stretch.
        double spectrum = 1.0;
        for (std::size_t part = 0; part < 3; ++part) {
            const std::size_t from = part * v.size() / 3 + 22050, to = (part + 1) * v.size() / 3;
            const std::vector<float> a(v.begin() + static_cast<long>(from),
                                       v.begin() + static_cast<long>(to));
            const std::vector<float> b(yv.begin() + static_cast<long>(from),
                                       yv.begin() + static_cast<long>(to));
            spectrum = std::fmin(spectrum, correlation(envelope(a, 0), envelope(b, 0)));
        }
        // Frames carry the voice's level; lines carry none (their amplitudes are the coefficients),
        // and the line decoder only holds its synthesis within full scale.
        const bool lines = std::string(c.coder) == "code fd";
        EXPECT_GT(level, lines ? 0.6 : 0.95) << c.coder << " order " << c.order;
        EXPECT_GT(spectrum, 0.9) << c.coder << " order " << c.order;
        std::printf("%s -> %s, order %d: level correlation %.3f, spectral envelope correlation %.3f\n",
                    c.coder, c.decoder, c.order, level, spectrum);
        std::remove(out.c_str());
        std::remove(outVowels.c_str());
    }
    std::remove(in.c_str());
    std::remove(inVowels.c_str());
}
