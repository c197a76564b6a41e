/*
 * Reads and writes audio through libsndfile and synthesises test signals. openSource picks a file
 * on disk or a generated signal held in memory. Both are then read forwards, block by block,
 * through readMapped, which calls the subclass's readPlanar and gives silence past the end. On the
 * way out, outputFormat turns a path, an optional format name and a bit depth into a libsndfile
 * format code, and AudioWriter opens the file with it, interleaves each block and closes it.
 * Requests that cannot be met raise UsageError; files that cannot be opened, read as audio or
 * written raise HostError.
 */
#include "host/AudioIo.h"

#include "host/Command.h"
#include "host/Options.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace host {

// Fills count destinations with the next n frames, whatever the source's own channel count. Source
// channels beyond count are read and dropped.
void AudioSource::readMapped(float* const* destinations, int count, int n)
{
    // Rebuilt only when the channel count differs. The resize below matters to readPlanar, which
    // writes by index and needs n samples in every channel.
    if (scratch.size() != static_cast<std::size_t>(channelCount))
        scratch.assign(static_cast<std::size_t>(channelCount), {});
    for (auto& channel : scratch)
        channel.resize(static_cast<std::size_t>(n));
    // One read per call, before the mapping: each read moves the source forward, so reading once
    // per destination would shift the channels against each other.
    readPlanar(scratch, n);
    for (int d = 0; d < count; ++d) {
        // A mono source feeds the first two destinations: d = 0 and d = 1 both give channel 0, d =
        // 2 gives -1, which means silence. A stereo source gives 0, 1, then -1.
        const int c = d < channelCount ? d : (channelCount == 1 && d == 1 ? 0 : -1);
        if (c < 0)
            std::fill(destinations[d], destinations[d] + n, 0.0f);
        else
            std::copy(scratch[static_cast<std::size_t>(c)].begin(),
                      scratch[static_cast<std::size_t>(c)].begin() + n, destinations[d]);
    }
}

namespace {

// Owns the libsndfile handle. frameCount may be less than the file's length, and reading stops
// there.
class FileSource : public AudioSource {
  public:
    FileSource(const std::string& path, double seconds)
    {
        // Checked first so that a wrong path is told apart from a file libsndfile cannot decode.
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) throw HostError("input '" + path + "': no such file");
        // libsndfile expects a zeroed format field when it opens a file for reading.
        SF_INFO format = {};
        file = sf_open(path.c_str(), SFM_READ, &format);
        if (file == nullptr)
            throw HostError("input '" + path + "' is not an audio file libsndfile can read (" +
                            sf_strerror(nullptr) + ")");
        // A throw from the constructor skips the destructor, so the handle has to be closed by
        // hand here.
        if (format.channels < 1 || format.samplerate < 1) {
            sf_close(file);
            throw HostError("input '" + path + "' holds no audio channels");
        }
        channelCount = format.channels;
        rate = format.samplerate;
        frameCount = format.frames;
        // The limit can only shorten: 2.5 s at 44100 Hz gives at most 110250 frames. Zero or a
        // negative value plays the whole file.
        if (seconds > 0.0) frameCount = std::min<int64_t>(frameCount, std::llround(seconds * rate));
        what = path;
    }
    ~FileSource() override { sf_close(file); }

  protected:
    void readPlanar(std::vector<std::vector<float>>& planar, int n) override
    {
        interleaved.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(channelCount), 0.0f);
        // With 1000 frames in all, position at 900 and n = 256, wanted is 100 and the other 156
        // frames come out as zeros. Later calls get 0 and no longer touch the file.
        const int64_t wanted = std::max<int64_t>(0, std::min<int64_t>(n, frameCount - position));
        const sf_count_t got = wanted > 0 ? sf_readf_float(file, interleaved.data(), wanted) : 0;
        // Counts the frames asked for, not those received, so a short read turns into silence and
        // does not delay the end.
        position += wanted;
        for (int c = 0; c < channelCount; ++c)
            for (int i = 0; i < n; ++i)
                planar[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                    i < got
                        ? interleaved[static_cast<std::size_t>(i) * static_cast<std::size_t>(channelCount) +
                                      static_cast<std::size_t>(c)]
                        : 0.0f;
    }

  private:
    SNDFILE* file = nullptr;
    int64_t position = 0;
    std::vector<float> interleaved;
};

// Holds a whole mono signal in memory; readMapped spreads it to the first two destinations.
class MemorySource : public AudioSource {
  public:
    MemorySource(std::vector<float> mono, int sampleRate, std::string description) : samples(std::move(mono))
    {
        channelCount = 1;
        rate = sampleRate;
        // Taken from samples, because mono has already been moved from.
        frameCount = static_cast<int64_t>(samples.size());
        what = std::move(description);
    }

  protected:
    void readPlanar(std::vector<std::vector<float>>& planar, int n) override
    {
        for (int i = 0; i < n; ++i, ++position)
            planar[0][static_cast<std::size_t>(i)] =
                position < frameCount ? samples[static_cast<std::size_t>(position)] : 0.0f;
    }

  private:
    std::vector<float> samples;
    int64_t position = 0;
};

constexpr double kPi = 3.14159265358979323846;

// Deterministic white noise (xorshift32); glibc's rand() would do, but takes a lock.
std::vector<float> noise(int64_t frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    // The seed must not be zero: xorshift maps zero to zero and would give a constant signal.
    uint32_t state = 0x9E3779B9u;
    for (float& s : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Scales the state to 0..1, centres it and halves it, so samples lie within -0.25..0.25; a
        // state of 0x80000000 gives 0.
        s = 0.5f * (static_cast<float>(state) / 4294967296.0f - 0.5f);
    }
    return out;
}

// Exponential sweep from 20 Hz to 20 kHz (or 0.45 of the rate), amplitude 0.5.
std::vector<float> chirp(int rate, int64_t frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    const double f0 = 20.0;
    // Keeps the sweep below half the sample rate: at 8000 Hz it ends at 3600 Hz, at 48000 Hz at
    // the full 20 kHz.
    const double f1 = std::min(20000.0, 0.45 * rate);
    const double length = static_cast<double>(frames) / rate;
    const double k = std::log(f1 / f0);
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The integral of the frequency f0 * exp(k * t / length), which runs from f0 to f1.
        // Halfway through a 20 Hz to 20 kHz sweep it passes about 632 Hz, the geometric mean.
        const double phase = 2.0 * kPi * f0 * length / k * (std::exp(t / length * k) - 1.0);
        out[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(phase));
    }
    return out;
}

std::vector<float> impulse(int64_t frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames), 0.0f);
    if (!out.empty()) out[0] = 1.0f;
    return out;
}

// A voice-like test signal: a glottal pulse train (Rosenberg pulse shape, differentiated for the
// lips' radiation) at a gliding pitch with vibrato, through three formant resonators that move
// through the vowels a, e, i, o, u.
std::vector<float> vowels(int rate, int64_t frames)
{
    struct Vowel {
        double f[3];
    };
    static const Vowel sequence[] = {{{730, 1090, 2440}},
                                     {{530, 1840, 2480}},
                                     {{270, 2290, 3010}},
                                     {{570, 840, 2410}},
                                     {{300, 870, 2240}}};
    // Resonator bandwidths in Hz; a wider one makes r below smaller and the ringing shorter.
    static const double bandwidth[3] = {60.0, 90.0, 120.0};
    const std::size_t count = sizeof sequence / sizeof sequence[0];

    std::vector<float> out(static_cast<std::size_t>(frames));
    double phase = 0.0, previousPulse = 0.0;
    double y1[3] = {}, y2[3] = {};
    double peak = 0.0;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Runs from 0 at the first frame to 1 at the last; a single frame would otherwise divide
        // by zero.
        const double progress = frames > 1 ? static_cast<double>(i) / static_cast<double>(frames - 1) : 0.0;
        // Glides from 110 to 140 Hz, with 2 % vibrato at 5 Hz. As the pitch changes, phase is
        // summed frame by frame, in cycles, and wrapped to stay below 1.
        const double f0 = (110.0 + 30.0 * progress) * (1.0 + 0.02 * std::sin(2.0 * kPi * 5.0 * t));
        phase += f0 / rate;
        phase -= std::floor(phase);
        const double open = 0.4, closing = 0.16;
        // Rises from 0 to 1 over the first 40 % of the cycle, falls back to 0 over the next 16 %
        // and rests for the remainder. Phase 0.2 gives 0.5, phase 0.48 about 0.71.
        const double pulse = phase < open             ? 0.5 * (1.0 - std::cos(kPi * phase / open))
                             : phase < open + closing ? std::cos(kPi * (phase - open) / (2.0 * closing))
                                                      : 0.0;
        double x = pulse - previousPulse;
        previousPulse = pulse;

        // Position in the vowel sequence; the last fifth of each vowel glides to the next.
        const double where = progress * static_cast<double>(count);
        // The last frame has progress 1, so where is 5, one past the table; the clamp keeps it in
        // the last vowel.
        const std::size_t v = std::min<std::size_t>(static_cast<std::size_t>(where), count - 1);
        const double within = where - static_cast<double>(v);
        // Zero until 0.8 of a vowel, then up to 1. In the first vowel, within = 0.9 gives 0.5 and
        // a first formant of 730 + 0.5 * (530 - 730) = 630 Hz. The last vowel has no successor and
        // holds still.
        const double glide = within > 0.8 && v + 1 < count ? (within - 0.8) / 0.2 : 0.0;
        for (int k = 0; k < 3; ++k) {
            const double f =
                sequence[v].f[k] + glide * ((v + 1 < count ? sequence[v + 1].f[k] : 0.0) - sequence[v].f[k]);
            // The pole radius; a positive bandwidth keeps it below 1, so the resonator decays.
            const double r = std::exp(-kPi * bandwidth[k] / rate);
            const double a1 = 2.0 * r * std::cos(2.0 * kPi * std::min(f, 0.45 * rate) / rate);
            const double a2 = -r * r;
            // Unity gain at 0 Hz (1 - a1 - a2), so each vowel keeps its natural level.
            const double y = (1.0 - a1 - a2) * x + a1 * y1[k] + a2 * y2[k];
            // The older value must be saved before y1 is overwritten. The output then becomes the
            // next resonator's input, so the three run in series.
            y2[k] = y1[k];
            y1[k] = y;
            x = y;
        }
        out[static_cast<std::size_t>(i)] = static_cast<float>(x);
        peak = std::max(peak, std::fabs(x));
    }
    // Peak 0.5, with 10 ms fades so the ends do not click.
    const double gain = peak > 0.0 ? 0.5 / peak : 0.0;
    // 480 frames at 48000 Hz. Half the length is the upper limit, so the two fades cannot overlap
    // in a short signal. With a fade of 0 neither condition below holds, so nothing divides by
    // zero.
    const int64_t fade = std::min<int64_t>(frames / 2, rate / 100);
    for (int64_t i = 0; i < frames; ++i) {
        double g = gain;
        if (i < fade) g *= static_cast<double>(i) / static_cast<double>(fade);
        if (frames - 1 - i < fade) g *= static_cast<double>(frames - 1 - i) / static_cast<double>(fade);
        out[static_cast<std::size_t>(i)] = static_cast<float>(out[static_cast<std::size_t>(i)] * g);
    }
    return out;
}

} // namespace

// Feeds the error text of generateSignal, whose chain of comparisons is separate: a new generator
// has to be added in both places.
const std::vector<std::string>& generatorNames()
{
    static const std::vector<std::string> names = {"vowels", "noise", "chirp", "impulse"};
    return names;
}

std::vector<float> generateSignal(const std::string& name, int sampleRate, int64_t frames)
{
    if (name == "vowels") return vowels(sampleRate, frames);
    if (name == "noise") return noise(frames);
    if (name == "chirp") return chirp(sampleRate, frames);
    if (name == "impulse") return impulse(frames);
    std::string known;
    for (const std::string& n : generatorNames())
        known += (known.empty() ? "gen:" : ", gen:") + n;
    throw UsageError("unknown generator 'gen:" + name + "' (known: " + known + ")");
}

// A spec that starts with "gen:" names a generator, anything else is a path; a file whose name
// really begins that way can be given as "./gen:x".
std::unique_ptr<AudioSource> openSource(const SourceRequest& request)
{
    const std::string prefix = "gen:";
    if (request.spec.compare(0, prefix.size(), prefix) != 0)
        return std::make_unique<FileSource>(request.spec, request.seconds);
    // A generated signal has no length of its own, so it gets 3 s when none is asked for: 144000
    // frames at 48000 Hz.
    const double seconds = request.seconds > 0.0 ? request.seconds : 3.0;
    const int64_t frames = std::llround(seconds * request.generatorRate);
    return std::make_unique<MemorySource>(
        generateSignal(request.spec.substr(prefix.size()), request.generatorRate, frames),
        request.generatorRate, request.spec);
}

namespace {

std::string lowered(std::string text)
{
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The major formats libsndfile writes, by the extension it gives them.
std::vector<std::pair<std::string, int>> majorFormats()
{
    std::vector<std::pair<std::string, int>> out;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info = {};
        // Goes in as a list index and comes back as the format code.
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || info.extension == nullptr)
            continue;
        // Major formats can share an extension; the first one listed wins, so a lookup by
        // extension has one answer.
        bool seen = false;
        for (const auto& f : out)
            seen = seen || f.first == info.extension;
        if (!seen) out.emplace_back(info.extension, info.format);
    }
    return out;
}

std::string subtypeName(int format)
{
    SF_FORMAT_INFO info = {};
    info.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr)
        return info.name;
    return "default encoding";
}

std::string majorName(int format)
{
    SF_FORMAT_INFO info = {};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr)
        return info.name;
    return "?";
}

} // namespace

// A given name beats the path's extension, and bits of 0 means no preference. The result holds the
// code to open with and a readable description.
OutputFormat outputFormat(const std::string& path, const std::optional<std::string>& name, int bits,
                          int channels, int sampleRate)
{
    std::string key;
    if (name) {
        key = lowered(*name);
    } else {
        const std::size_t slash = path.rfind('/');
        // A dot before the last slash belongs to a folder: "takes.d/one" has no extension.
        const std::size_t dot = path.rfind('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            throw UsageError("output '" + path +
                             "' has no extension to tell its format; add one (.wav, .flac, "
                             ".ogg, .opus, ...) or give --format");
        key = lowered(path.substr(dot + 1));
    }
    const std::vector<std::pair<std::string, int>> formats = majorFormats();
    // Names libsndfile does not list under these extensions.
    int forced = 0;
    if (key == "ogg") key = "oga";
    if (key == "aif") key = "aiff";
    // Opus names a codec inside the Ogg container, so key selects the container and forced the
    // encoding. Plain "ogg" leaves forced at 0 and the encoding open.
    if (key == "opus") key = "oga", forced = SF_FORMAT_OPUS;
    if (key == "mp3") key = "m1a", forced = SF_FORMAT_MPEG_LAYER_III;
    int major = 0;
    for (const auto& f : formats)
        if (f.first == key) major = f.second;
    if (major == 0) {
        std::string known = "wav, flac, ogg, opus, mp3, aif";
        for (const auto& f : formats)
            if (f.first != "wav" && f.first != "flac" && f.first != "oga" && f.first != "m1a")
                known += ", " + f.first;
        throw UsageError(
            (name ? "--format '" + *name + "'" : "output extension '." + key + "' of '" + path + "'") +
            " is no format libsndfile writes (known: " + known + ")");
    }
    // Channel count and sample rate take part in the check, so an encoding can be refused because
    // of them as well.
    SF_INFO info = {};
    info.channels = channels;
    info.samplerate = sampleRate;
    auto fits = [&](int subtype) {
        info.format = major | subtype;
        return sf_format_check(&info) != 0;
    };
    int chosen = -1;
    if (forced != 0) {
        if (fits(forced)) chosen = forced;
    } else if (bits == 0) {
        // The order is the preference: float, then 24-bit, then 16-bit, then the lossy codecs. WAV
        // gets float, FLAC, which has no float, 24-bit, and Ogg ends up with Vorbis.
        for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS,
                            SF_FORMAT_OPUS, SF_FORMAT_MPEG_LAYER_III})
            if (chosen < 0 && fits(subtype)) chosen = subtype;
    } else {
        // For 32 bits float is tried first and 32-bit integer second.
        const int subtype = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
        if (fits(subtype))
            chosen = subtype;
        else if (bits == 32 && fits(SF_FORMAT_PCM_32))
            chosen = SF_FORMAT_PCM_32;
        if (chosen < 0)
            throw UsageError(majorName(major) + (forced != 0 ? " " + subtypeName(forced) : std::string()) +
                             " does not hold " + std::to_string(bits) + "-bit samples");
    }
    // Comes before the general refusal below, so the user learns which rates would work.
    if (forced == SF_FORMAT_OPUS && sampleRate != 8000 && sampleRate != 12000 && sampleRate != 16000 &&
        sampleRate != 24000 && sampleRate != 48000)
        throw UsageError("Ogg Opus holds only 8000, 12000, 16000, 24000 or 48000 Hz, the input runs at " +
                         std::to_string(sampleRate) + " Hz");
    // A forced codec bypasses the bits branch above, so a bit depth is refused here instead of
    // being silently ignored.
    if (forced != 0 && bits != 0)
        throw UsageError(majorName(major) + " " + subtypeName(forced) +
                         " is a lossy codec: --bits does not apply");
    if (chosen < 0)
        throw UsageError("libsndfile cannot write " + majorName(major) + " with " + std::to_string(channels) +
                         " channels at " + std::to_string(sampleRate) + " Hz");
    return {major | chosen, majorName(major) + ", " + subtypeName(chosen)};
}

AudioWriter::AudioWriter(const std::string& outputPath, int channels, int sampleRate,
                         const OutputFormat& outputFormat)
    : path(outputPath), channelCount(channels)
{
    SF_INFO format = {};
    format.channels = channels;
    format.samplerate = sampleRate;
    format.format = outputFormat.sndfile;
    struct stat info;
    // Has to be known before opening, which may create the file. After a failure only a file that
    // was not there before is removed.
    const bool existed = ::stat(path.c_str(), &info) == 0;
    file = sf_open(path.c_str(), SFM_WRITE, &format);
    if (file == nullptr) {
        const std::string why = sf_strerror(nullptr);
        if (!existed) std::remove(path.c_str()); // libsndfile may have made it before it gave up
        throw HostError("cannot write '" + path + "': " + why);
    }
}

// Closes what close() has not, but drops the status: call close() to learn of errors that show up
// only then.
AudioWriter::~AudioWriter()
{
    if (file != nullptr) sf_close(file);
}

void AudioWriter::write(float* const* planar, int n)
{
    interleaved.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(channelCount));
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channelCount; ++c) {
            const float s = planar[c][i];
            // Counts single samples, not frames, and writes the value unchanged.
            if (!std::isfinite(s)) ++nonFinite;
            interleaved[static_cast<std::size_t>(i) * static_cast<std::size_t>(channelCount) +
                        static_cast<std::size_t>(c)] = s;
        }
    if (sf_writef_float(file, interleaved.data(), n) != n)
        throw HostError("writing '" + path + "' failed: " + sf_strerror(file));
}

void AudioWriter::close()
{
    if (file == nullptr) return;
    const int status = sf_close(file);
    // Cleared before the throw, so neither the destructor nor a second close() touches the freed
    // handle. The message comes from the status number for the same reason.
    file = nullptr;
    if (status != 0) throw HostError("closing '" + path + "' failed: " + sf_error_number(status));
}

} // namespace host
