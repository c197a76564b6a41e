// An hour of audio (or --minutes M) rendered offline through the built plug-in, one coding
// method at order 40 with random automation of the other parameters, as a long session in a DAW
// would run it. The decoding methods get their side information from a second instance that
// codes the same signal ("code fd" into "decode fd", "code td" into "decode td").
//
// Reported: the mean cost of a block, minute by minute and for the first and the last ten
// minutes (denormals or a state that grows would show as a rising cost), as the CPU time of the
// rendering thread (what other load on the machine changes least) and as wall time; the worst
// block; the peak output level per ten minutes (a state that grows shows there too) and the number of
// samples that were not finite (must be 0). Not a test: scripts/hour_render.sh runs it.
//
// Usage: tessa-hour-render METHOD [--minutes M] [--block N] [--seed S] [--plugin PATH] [--trace 1]
#include "host/HostError.h"
#include "host/PluginHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <time.h>

namespace {

double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// One instance, opened and running at 44.1 kHz, as a DAW sets it up for an offline render.
struct Instance {
    host::PluginInstance plugin;
    Instance(std::shared_ptr<host::PluginModule> module, const char* label, int block)
        : plugin(std::move(module), label)
    {
        plugin.open(44100.0, block);
        plugin.start();
    }
    void set(int32_t index, float value) { plugin.setParameter(index, value); }
    void process(float** ins, float** outs, int frames) { plugin.process(ins, outs, frames); }
};

// Speech-like test signal: a pitch that glides, three formants from slowly moving partials,
// breath noise, and ten seconds of silence in every minute (so that every recursive state decays
// towards the denormal range and below).
class Source {
  public:
    explicit Source(unsigned seed) : random(seed) {}
    void fill(float* left, float* right, int frames)
    {
        std::uniform_real_distribution<float> noise(-1.f, 1.f);
        for (int i = 0; i < frames; ++i, ++n) {
            const double t = static_cast<double>(n) / 44100.0;
            const bool silent = std::fmod(t, 60.0) >= 50.0;
            const double f0 = 110.0 + 40.0 * std::sin(2.0 * M_PI * 0.13 * t);
            phase += 2.0 * M_PI * f0 / 44100.0;
            if (phase > 2.0 * M_PI) phase -= 2.0 * M_PI;
            double v = 0.0;
            for (int h = 1; h <= 12; ++h) {
                const double f = h * f0;
                const double formant =
                    std::exp(-std::pow((f - (700.0 + 200.0 * std::sin(0.31 * t))) / 300.0, 2)) +
                    0.5 * std::exp(-std::pow((f - 1200.0) / 400.0, 2));
                v += formant * std::sin(h * phase) / h;
            }
            const float s = silent ? 0.f : static_cast<float>(0.3 * v) + 0.01f * noise(random);
            left[i] = s;
            right[i] = silent ? 0.f : 0.8f * s + 0.01f * noise(random);
        }
    }

  private:
    std::mt19937 random;
    long long n = 0;
    double phase = 0.0;
};

struct Options {
    int method = 2;
    double minutes = 60.0;
    int block = 512;
    unsigned seed = 1;
    std::string plugin = TESSALOQUIN_SO;
    bool trace = false; ///< --trace: every automation, and each block whose peak passes 10
};

Options parse(int argc, char** argv)
{
    Options o;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s METHOD [--minutes M] [--block N] [--seed S] [--plugin PATH]\n",
                     argv[0]);
        std::exit(2);
    }
    o.method = std::atoi(argv[1]);
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--minutes")
            o.minutes = std::atof(argv[i + 1]);
        else if (k == "--block")
            o.block = std::atoi(argv[i + 1]);
        else if (k == "--seed")
            o.seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else if (k == "--plugin")
            o.plugin = argv[i + 1];
        else if (k == "--trace")
            o.trace = std::atoi(argv[i + 1]) != 0;
    }
    if (o.method < 0 || o.method > 4 || o.block <= 0 || o.minutes <= 0) {
        std::fprintf(stderr, "bad arguments\n");
        std::exit(2);
    }
    return o;
}

// Random automation every 100 ms or so: any parameter except the order and the method, values
// over the whole range. The method's own coder (for 3 and 4) gets the same line settings.
void automate(Instance& plugin, Instance* coder, std::mt19937& random, bool trace, long long block)
{
    static const int32_t automated[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13};
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    const int32_t index = automated[random() % (sizeof automated / sizeof automated[0])];
    float value = unit(random);
    if (index == 13) value = 0.25f + 0.75f * value; // out: keep it audible
    plugin.set(index, value);
    if (trace) std::printf("block %lld: parameter %d = %.6f\n", block, index, static_cast<double>(value));
    if (coder != nullptr && (index == 6 || index == 7 || index == 1)) coder->set(index, value);
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    host::hostContext().blockSize = o.block;
    std::shared_ptr<host::PluginModule> module;
    std::unique_ptr<Instance> pluginStore, coderStore;
    try {
        module = std::make_shared<host::PluginModule>(o.plugin);
        pluginStore = std::make_unique<Instance>(module, "render", o.block);
        if (o.method >= 3) coderStore = std::make_unique<Instance>(module, "coder", o.block);
    } catch (const host::HostError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const float order40 = 1.0f; // floor(2 + 38 * 1) = 40
    Instance& plugin = *pluginStore;
    plugin.set(5, static_cast<float>(o.method) / 4.f);
    plugin.set(0, order40);
    if (coderStore) {
        coderStore->set(5, o.method == 3 ? 0.f : 0.25f);
        coderStore->set(0, order40);
    }
    Instance* coder = coderStore.get();

    const int frames = o.block;
    std::vector<std::vector<float>> in(4, std::vector<float>(static_cast<std::size_t>(frames)));
    std::vector<std::vector<float>> out(4, std::vector<float>(static_cast<std::size_t>(frames)));
    std::vector<std::vector<float>> coded(4, std::vector<float>(static_cast<std::size_t>(frames)));
    float* ins[4];
    float* outs[4];
    float* codedOuts[4];
    for (int c = 0; c < 4; ++c) {
        ins[c] = in[c].data();
        outs[c] = out[c].data();
        codedOuts[c] = coded[c].data();
    }

    const long long totalFrames = static_cast<long long>(o.minutes * 60.0 * 44100.0);
    const long long blocks = (totalFrames + frames - 1) / frames;
    const long long blocksPerMinute = static_cast<long long>(60.0 * 44100.0 / frames);
    const int writtenOutputs = o.method <= 1 ? 4 : 2;

    Source source(o.seed);
    std::mt19937 random(o.seed + 100);
    std::vector<double> minuteCost;    // mean µs per block, per minute
    std::vector<double> tenMinutePeak; // peak |output| per ten minutes
    double minuteSum = 0.0, minuteWallSum = 0.0, worst = 0.0;
    std::vector<double> minuteWall;
    long long minuteBlocks = 0, nonFinite = 0;
    double peak = 0.0;
    long long nextAutomation = 0;

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (long long b = 0; b < blocks; ++b) {
        if (b >= nextAutomation) {
            automate(plugin, coder, random, o.trace, b);
            nextAutomation =
                b + 1 + static_cast<long long>(random() % static_cast<unsigned>(2 * 4410 / frames + 1));
        }
        source.fill(ins[0], ins[1], frames);
        if (coder) {
            std::fill(ins[2], ins[2] + frames, 0.f);
            std::fill(ins[3], ins[3] + frames, 0.f);
            coder->process(ins, codedOuts, frames);
            for (int c = 0; c < 4; ++c)
                std::copy(coded[c].begin(), coded[c].end(), in[c].begin());
        } else {
            std::fill(ins[2], ins[2] + frames, 0.f);
            std::fill(ins[3], ins[3] + frames, 0.f);
        }
        const auto t0 = Clock::now();
        const double cpu0 = threadCpuMicroseconds();
        plugin.process(ins, outs, frames);
        const double us = threadCpuMicroseconds() - cpu0;
        const double wallUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        minuteSum += us;
        minuteWallSum += wallUs;
        worst = std::max(worst, wallUs);
        ++minuteBlocks;
        double blockPeak = 0.0;
        for (int c = 0; c < writtenOutputs; ++c)
            for (int i = 0; i < frames; ++i) {
                const float x = out[c][i];
                if (!std::isfinite(x))
                    ++nonFinite;
                else
                    blockPeak = std::max(blockPeak, static_cast<double>(std::fabs(x)));
            }
        if (o.trace && blockPeak > 10.0) std::printf("block %lld: peak %.3g\n", b, blockPeak);
        peak = std::max(peak, blockPeak);
        // Whole minutes; a last partial one only when it is the whole run.
        if (minuteBlocks == blocksPerMinute || (b + 1 == blocks && minuteCost.empty())) {
            minuteCost.push_back(minuteSum / static_cast<double>(minuteBlocks));
            minuteWall.push_back(minuteWallSum / static_cast<double>(minuteBlocks));
            minuteSum = 0.0;
            minuteWallSum = 0.0;
            minuteBlocks = 0;
            if (minuteCost.size() % 10 == 0) {
                tenMinutePeak.push_back(peak);
                peak = 0.0;
            }
        }
    }
    if (minuteCost.size() % 10 != 0) tenMinutePeak.push_back(peak); // the last, shorter stretch
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();

    const auto meanOf = [](const std::vector<double>& v, std::size_t from, std::size_t to) {
        double s = 0.0;
        for (std::size_t i = from; i < to; ++i)
            s += v[i];
        return to > from ? s / static_cast<double>(to - from) : 0.0;
    };
    const std::size_t m = minuteCost.size();
    const std::size_t ten = std::min<std::size_t>(10, m);
    const double first = meanOf(minuteCost, 0, ten), last = meanOf(minuteCost, m - ten, m);
    const double firstWall = meanOf(minuteWall, 0, ten), lastWall = meanOf(minuteWall, m - ten, m);
    std::printf("method %d, order 40, %.0f minutes, %d-frame blocks, %lld blocks, wall %.0f s\n", o.method,
                o.minutes, frames, blocks, wall);
    std::printf("  mean block CPU time: first ten minutes %.2f us, last ten minutes %.2f us (ratio %.3f)\n",
                first, last, first > 0 ? last / first : 0.0);
    std::printf("  mean block wall time: first ten minutes %.2f us, last ten minutes %.2f us (ratio %.3f), "
                "worst %.0f us\n",
                firstWall, lastWall, firstWall > 0 ? lastWall / firstWall : 0.0, worst);
    std::printf("  CPU time per minute:");
    for (double c : minuteCost)
        std::printf(" %.1f", c);
    std::printf("\n  peak |output| per ten minutes:");
    for (double p : tenMinutePeak)
        std::printf(" %.3g", p);
    std::printf("\n  non-finite output samples: %lld\n", nonFinite);
    return nonFinite == 0 ? 0 : 1;
}
