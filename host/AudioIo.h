// Audio in and out of the host: files through libsndfile, generated test signals, and the
// channel mapping onto plug-in inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace host {

/** Where an input comes from: a file path or "gen:NAME". */
struct SourceRequest {
    std::string spec;
    double seconds = 0.0;      ///< > 0: at most this long (and the length of a generated signal)
    int generatorRate = 44100; ///< rate of generated signals
};

/** A stream of planar audio frames; past its end it yields zeros. */
class AudioSource {
  public:
    virtual ~AudioSource() = default;
    int channels() const { return channelCount; }
    int sampleRate() const { return rate; }
    int64_t frames() const { return frameCount; }
    const std::string& description() const { return what; }

    /** The next `n` frames into `count` destination channels: source channel k feeds destination
     *  k; a mono source feeds destinations 0 and 1; destinations without a channel get zeros. */
    void readMapped(float* const* destinations, int count, int n);

  protected:
    /** Fills `planar` (channels() vectors) with the next n frames, zeros past the end. */
    virtual void readPlanar(std::vector<std::vector<float>>& planar, int n) = 0;

    int channelCount = 0;
    int rate = 0;
    int64_t frameCount = 0;
    std::string what;

  private:
    std::vector<std::vector<float>> scratch;
};

/** Opens a file or a generator; HostError for a missing file or one that is not audio,
 *  UsageError for an unknown generator name. */
std::unique_ptr<AudioSource> openSource(const SourceRequest& request);

/** An output file format: libsndfile's major format and sample encoding. */
struct OutputFormat {
    int sndfile = 0;
    std::string description; ///< "FLAC, 24-bit"
};

/** The format of an output file: from `name` when given (an extension such as "flac"), else
 *  from the path's extension, as libsndfile names them (".ogg" and ".opus" as Ogg Vorbis and
 *  Ogg Opus, ".aif" as ".aiff", ".mp3" as MPEG layer III). The default encoding is 32-bit float
 *  where the format holds it, else 24, else 16 bit, else the format's own codec; `bits` (16, 24
 *  or 32, 0 for the default) picks integer samples of that width (32: float). UsageError for an
 *  unknown or missing extension and for bits the format does not hold. */
OutputFormat outputFormat(const std::string& path, const std::optional<std::string>& name, int bits,
                          int channels, int sampleRate);

/** An audio file written block by block. */
class AudioWriter {
  public:
    AudioWriter(const std::string& path, int channels, int sampleRate, const OutputFormat& format);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    /** Writes n frames of `channels` planar buffers. */
    void write(float* const* planar, int n);
    /** Flushes and closes; throws HostError when the file could not be completed. */
    void close();
    int64_t nonFiniteSamples() const { return nonFinite; }

  private:
    std::string path;
    SNDFILE* file = nullptr;
    int channelCount;
    std::vector<float> interleaved;
    int64_t nonFinite = 0;
};

/** The generator names gen: accepts. */
const std::vector<std::string>& generatorNames();
/** One generated mono signal. Deterministic: the same request gives the same samples. */
std::vector<float> generateSignal(const std::string& name, int sampleRate, int64_t frames);

} // namespace host
