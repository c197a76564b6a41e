// What every plug-in fuzzer shares: the built Tessaloquin.so loaded once per process through the
// tree's plug-in host (host/PluginHost), a host callback that answers as a DAW does, instances
// driven through the record only, a reader of the fuzzer's bytes and the checks on what comes
// back.
//
// A failed check prints one line on stdout (fuzz runs close stderr to silence the plug-in's
// diagnostics) and aborts, which libFuzzer records as a crash with the input that caused it.
#pragma once

#include "host/HostError.h"
#include "host/PluginHost.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace fuzzhost {

[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::printf("check failed: %s (%s:%d)\n", what, file, line);
    std::fflush(stdout);
    std::abort();
}

#define FUZZ_REQUIRE(condition)                                                                              \
    do {                                                                                                     \
        if (!(condition)) ::fuzzhost::fail(#condition, __FILE__, __LINE__);                                  \
    } while (0)

/** What the host saw from the plug-in; reset by nobody (only counted). */
struct HostLog {
    long automated = 0;
    long edits = 0;
    long reentrantReads = 0;
};

inline HostLog& hostLog()
{
    static HostLog log;
    return log;
}

/** What the fuzz host adds to the plug-in host's answers: like Ardour, it reads the parameter
 *  back from inside Automate, and it only counts the edits (a run makes millions). */
inline bool fuzzAnswers(AEffect* effect, int32_t opcode, int32_t index, intptr_t, void*, float,
                        intptr_t* result)
{
    switch (opcode) {
    case vst2::kHostAutomate:
        ++hostLog().automated;
        if (effect != nullptr && effect->getParameter != nullptr) {
            const float v = effect->getParameter(effect, index);
            if (std::isfinite(v)) ++hostLog().reentrantReads;
        }
        *result = 0;
        return true;
    case vst2::kHostBeginEdit:
    case vst2::kHostEndEdit:
        ++hostLog().edits;
        *result = 1;
        return true;
    default:
        return false;
    }
}

/** The shared object, loaded on first use and kept for the whole process. */
inline const std::shared_ptr<host::PluginModule>& module()
{
    static const std::shared_ptr<host::PluginModule>* kept = [] {
        host::hostContext().extension = &fuzzAnswers;
        try {
            return new std::shared_ptr<host::PluginModule>(
                std::make_shared<host::PluginModule>(TESSALOQUIN_SO));
        } catch (const host::HostError& e) {
            std::printf("cannot load the plug-in: %s\n", e.what());
            std::abort();
        }
    }();
    return *kept;
}

/** Values a host outputs as samples or parameter values, chosen to hit every class of float. */
inline constexpr std::array<float, 24> kSpecialFloats = {
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    0.0f,
    -0.0f,
    1.0f,
    -1.0f,
    0.5f,
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<float>::min() / 2.0f,
    std::numeric_limits<float>::min(),
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    1e30f,
    -1e30f,
    1.0000001f,
    0.99999994f,
    2.0f,
    1e-20f,
    3.0e38f,
    100.0f,
    -0.5f,
};

/** Reads the fuzzer's bytes front to back; past the end every read answers zero. */
class Input {
  public:
    Input(const uint8_t* data, std::size_t size) : p(data), n(size) {}

    std::size_t remaining() const { return n - at; }
    bool empty() const { return at >= n; }

    uint8_t u8() { return at < n ? p[at++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    bool flag() { return (u8() & 1) != 0; }
    /** 0 .. bound-1 (bound > 0). */
    uint32_t below(uint32_t bound) { return bound == 0 ? 0 : u32() % bound; }

    /** Any bit pattern: NaNs with payloads, infinities, denormals, everything. */
    float rawFloat()
    {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    /** A mix of special values, values in 0..1, small and huge values and raw patterns. */
    float anyFloat()
    {
        switch (u8() % 6) {
        case 0:
            return rawFloat();
        case 1:
            return kSpecialFloats[u8() % kSpecialFloats.size()];
        case 2:
        case 3:
            return static_cast<float>(u16()) / 65535.0f;
        case 4:
            return (static_cast<float>(u16()) / 65535.0f) * 4.0f - 2.0f;
        default:
            return std::ldexp(static_cast<float>(i32() % 1000) / 1000.0f, static_cast<int>(u8() % 256) - 128);
        }
    }
    /** Up to `most` bytes, fewer when the input runs out. */
    std::string bytes(std::size_t most)
    {
        const std::size_t k = most < remaining() ? most : remaining();
        std::string s(reinterpret_cast<const char*>(p + at), k);
        at += k;
        return s;
    }
    /** A text that ends at the next zero byte or after `most` bytes. */
    std::string text(std::size_t most)
    {
        std::string s;
        while (!empty() && s.size() < most) {
            const char c = static_cast<char>(u8());
            if (c == '\0') break;
            s.push_back(c);
        }
        return s;
    }
    std::string rest() { return bytes(remaining()); }

  private:
    const uint8_t* p;
    std::size_t n;
    std::size_t at = 0;
};

inline bool allFinite(const float* x, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

/** Four input and four output buffers that the host owns, never aliased. Outputs are filled
 *  with a marker before each block, so that channels a method leaves alone can be recognised. */
struct Block {
    static constexpr int kMaxFrames = 4096;
    static constexpr float kUntouched = 1234.5f;
    std::vector<float> in[4], out[4];
    float* inPtr[4];
    float* outPtr[4];
    Block()
    {
        for (int c = 0; c < 4; ++c) {
            in[c].assign(kMaxFrames, 0.0f);
            out[c].assign(kMaxFrames, kUntouched);
            inPtr[c] = in[c].data();
            outPtr[c] = out[c].data();
        }
    }
    void markOutputs(int frames)
    {
        for (auto& o : out)
            std::fill(o.begin(), o.begin() + frames, kUntouched);
    }
    /** A quiet two-tone signal on inputs 1 and 2; inputs 3 and 4 hold zero. */
    void tones(int frames, long& clock)
    {
        for (int i = 0; i < frames; ++i, ++clock) {
            const double t = static_cast<double>(clock) / 44100.0;
            in[0][i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 220.0 * t) +
                                          0.1 * std::sin(2.0 * M_PI * 1770.0 * t));
            in[1][i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 330.0 * t));
            in[2][i] = 0.0f;
            in[3][i] = 0.0f;
        }
    }
    bool outputsFinite(int frames) const
    {
        for (const auto& o : out)
            if (!allFinite(o.data(), static_cast<std::size_t>(frames))) return false;
        return true;
    }
    bool outputUntouched(int channel, int frames) const
    {
        for (int i = 0; i < frames; ++i)
            if (out[channel][i] != kUntouched) return false;
        return true;
    }
};

/** The coding method an instance shows on its "code method" display, -1 when unknown. */
inline int methodFromDisplay(const std::string& text)
{
    static const char* const names[] = {"code fd", "code td", "code+decode", "decode fd", "decode td"};
    for (int m = 0; m < 5; ++m)
        if (text == names[m]) return m;
    return -1;
}

/** One plug-in instance, created through the entry point and closed through the record. */
class Instance {
  public:
    Instance() : plugin(create())
    {
        FUZZ_REQUIRE(plugin.record()->numInputs == 4 && plugin.record()->numOutputs == 4);
    }
    ~Instance() { close(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AEffect* record() const { return plugin.record(); }
    bool isOpen() const { return plugin.record() != nullptr; }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f)
    {
        return plugin.dispatch(opcode, index, value, ptr, opt);
    }
    void close()
    {
        if (isOpen()) FUZZ_REQUIRE(dispatch(vst2::kEffClose) == 1);
        plugin.forget();
    }

    /** After a Close sent by the caller itself: the record is gone, nothing more is sent. */
    void forget() { plugin.forget(); }

    void setParameter(int32_t index, float value) { plugin.setParameter(index, value); }
    float getParameter(int32_t index) { return plugin.parameter(index); }

    /** A text opcode's answer. The buffer is larger than any cap; bytes past the cap must stay
     *  as they were, and whatever is written is zero-terminated within the cap. */
    std::string text(int32_t opcode, int32_t index = 0, std::size_t cap = 24)
    {
        char buffer[512];
        std::memset(buffer, 0x7f, sizeof buffer);
        dispatch(opcode, index, 0, buffer);
        for (std::size_t i = cap; i < sizeof buffer; ++i)
            FUZZ_REQUIRE(buffer[i] == 0x7f);
        const std::size_t length = ::strnlen(buffer, cap);
        if (length == cap) {
            // Nothing written at all is allowed (an index outside the table).
            for (std::size_t i = 0; i < cap; ++i)
                FUZZ_REQUIRE(buffer[i] == 0x7f);
            return std::string();
        }
        return std::string(buffer, length);
    }
    std::string display(int32_t index) { return text(vst2::kEffGetParamDisplay, index); }
    int method() { return methodFromDisplay(display(5)); }

    std::string chunk(bool preset)
    {
        void* data = nullptr;
        const intptr_t size = dispatch(vst2::kEffGetChunk, preset ? 1 : 0, 0, &data);
        FUZZ_REQUIRE(size > 0 && data != nullptr);
        const char* bytes = static_cast<const char*>(data);
        FUZZ_REQUIRE(bytes[size] == '\0');
        return std::string(bytes, static_cast<std::size_t>(size));
    }
    /** The host's copy of the bytes, valid only during the call, as a host gives it. */
    intptr_t setChunk(const std::string& bytes, bool preset)
    {
        std::vector<char> copy(bytes.begin(), bytes.end());
        const intptr_t answer =
            dispatch(vst2::kEffSetChunk, preset ? 1 : 0, static_cast<intptr_t>(copy.size()),
                     copy.empty() ? nullptr : copy.data());
        FUZZ_REQUIRE(answer == static_cast<intptr_t>(copy.size()));
        return answer;
    }

    void process(Block& b, int frames) { plugin.process(b.inPtr, b.outPtr, frames); }

    /** One block of the two-tone signal; every output finite, and outputs 3 and 4 untouched in
     *  the methods that do not write them. */
    void processAndCheck(Block& b, int frames, long& clock)
    {
        const int m = method();
        b.tones(frames, clock);
        b.markOutputs(frames);
        process(b, frames);
        FUZZ_REQUIRE(b.outputsFinite(frames));
        if (m >= 2) FUZZ_REQUIRE(b.outputUntouched(2, frames) && b.outputUntouched(3, frames));
    }

  private:
    /** The plug-in host checks the record (magic, dispatcher) and throws when there is none. */
    static host::PluginInstance create()
    {
        try {
            return host::PluginInstance(module(), "fuzz");
        } catch (const host::HostError& e) {
            fail(e.what(), __FILE__, __LINE__);
        }
    }

    host::PluginInstance plugin;
};

/** The state `plugin` saves, loaded into `fresh` and saved again, is a fixed point from then on.
 *  The first save may lose what the document cannot carry (blank names read back empty). Answers
 *  what `plugin` saved. */
inline std::string requireStateSettles(Instance& plugin, Instance& fresh, bool preset)
{
    const std::string saved = plugin.chunk(preset);
    fresh.setChunk(saved, preset);
    const std::string again = fresh.chunk(preset);
    fresh.setChunk(again, preset);
    FUZZ_REQUIRE(fresh.chunk(preset) == again);
    return saved;
}

/** Every announced (and the one unannounced) parameter's texts read back without overrun. */
inline void readAllTexts(Instance& plugin)
{
    for (int32_t i = -1; i <= 14; ++i) {
        const std::string name = plugin.text(vst2::kEffGetParamName, i);
        const std::string display = plugin.text(vst2::kEffGetParamDisplay, i);
        plugin.text(vst2::kEffGetParamLabel, i);
        const float v = plugin.getParameter(i);
        if (i < 0 || i > 13) {
            FUZZ_REQUIRE(name.empty() && display.empty() && v == 0.0f);
        } else {
            FUZZ_REQUIRE(!name.empty());
            FUZZ_REQUIRE(std::isfinite(v));
        }
    }
    plugin.text(vst2::kEffGetProgramName);
    for (int32_t k = -1; k <= 16; ++k)
        plugin.text(vst2::kEffGetProgramNameIndexed, k);
}

} // namespace fuzzhost
