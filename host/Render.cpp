/*
 * Turns command-line settings into plug-in state and pulls audio through a chain of plug-ins block
 * by block. Options are read into plain settings, openInputs opens and checks the sources,
 * applySettings loads state into an instance, runRender moves the sound and saveState writes the
 * resulting state to a file. State goes in from coarse to fine (bank, chunk, program, single
 * parameters), so a later step can override an earlier one. Refusals are thrown as UsageError or
 * HostError, while mere oddities only warn on stderr. The host context must hold the sample rate
 * and block size before applySettings, which opens a probe instance with them.
 */
#include "host/Render.h"

#include "host/Command.h"
#include "host/FxFiles.h"
#include "host/ParameterValues.h"
#include "host/RtGuard.h"

#include "framework/text.h"
#include "presets/FactoryBank.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace host {

namespace {

// Makes texts comparable whatever their padding or case: " Hi Cut " and "HI CUT" both become "hi
// cut". The cast to unsigned char is needed because tolower is undefined for negative values.
std::string normalisedText(const std::string& text)
{
    std::string out = trimmed(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A bar on stderr, redrawn only when the percentage moves.
class ProgressBar {
  public:
    // A total of zero switches the bar off, which also keeps update() from dividing by zero.
    ProgressBar(bool enabled, int64_t total) : enabled(enabled && total > 0), total(total) {}
    void update(int64_t done)
    {
        if (!enabled) return;
        // With 22050 of 66150 frames done this is 33, and 33 * 40 / 100 fills 13 of the 40 cells.
        // Both divisions round down, so the bar is full only at 100 percent.
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == shown) return;
        shown = percent;
        const int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), '.').c_str(), percent);
        std::fflush(stderr);
    }
    void finish()
    {
        // Leaves the line that the carriage returns kept redrawing; a bar that was never drawn
        // adds no empty line.
        if (enabled && shown >= 0) std::fprintf(stderr, "\n");
    }

  private:
    bool enabled;
    int64_t total;
    int shown = -1;
};

} // namespace

std::vector<char> readFileBytes(const std::string& path, const std::string& what)
{
    // The stat comes first so that a missing path and a folder get messages of their own; on Linux
    // a folder can be opened for reading and fails only at the read.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) throw HostError(what + " '" + path + "': no such file");
    if (S_ISDIR(info.st_mode)) throw HostError(what + " '" + path + "' is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError("cannot read " + what + " '" + path + "'");
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets one parameter from a NAME=VALUE text and returns the normalised value chosen. A normalised
// value goes straight in; a displayed one is first searched for on the probe, so that `plugin`
// receives one final value instead of a whole sweep. For displayed values the probe must therefore
// be a separate instance.
float applySet(PluginInstance& plugin, PluginInstance& probe, const std::string& assignment, bool normalised)
{
    const char* option = normalised ? "--set-normalised" : "--set";
    // The first '=' splits the text, so a value may contain more of them: "a=b=c" sets "a" to
    // "b=c". An '=' at position 0 means an empty name and is turned down.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError(std::string(option) + " wants NAME=VALUE, not '" + assignment + "'");
    const std::string name = assignment.substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    const int32_t index = plugin.findParameter(name);
    if (index < 0)
        throw HostError("unknown parameter '" + name + "' in " + plugin.label() +
                        " (parameters: " + plugin.parameterList() + ")");
    const std::string shownName = trimmed(plugin.parameterName(index));
    float chosen = 0.0f;
    if (normalised) {
        const std::optional<double> number = toNumber(trimmed(value));
        // Written as a negated range so that NaN, for which both comparisons are false, is turned
        // down as well.
        if (!number || !(*number >= 0.0 && *number <= 1.0))
            throw HostError(shownName + ": --set-normalised takes a value in 0..1, not '" + value + "'");
        chosen = static_cast<float>(*number);
        plugin.setParameter(index, chosen);
    } else {
        // What one parameter displays may depend on the others, so the probe takes over the
        // present values before each search. This also undoes whatever an earlier sweep left on
        // it.
        for (int32_t i = 0; i < plugin.numParams() && i < probe.numParams(); ++i)
            probe.setParameter(i, plugin.parameter(i));
        const ParameterScale scale = scaleOf(probe, index);
        const std::optional<double> number = displayedNumber(value, scale.unit);
        // Both conditions must hold: a number given for a parameter without a numeric scale is
        // still looked up as display text below.
        if (scale.numeric && number) {
            chosen = normalisedFor(probe, index, scale, *number);
        } else {
            // Walk the normalised range in thousandths and take the middle of the first run of
            // values the plug-in displays as asked: away from the run's edges, where the display
            // and the plug-in's own use of the value may round differently.
            const std::string wanted = normalisedText(value);
            const int steps = 1000;
            int first = -1, last = -1;
            // Once a match is found, the walk goes on only while the previous step matched too.
            // With matches at 400 to 600, step 601 fails and the loop ends before 602, so a second
            // run further up is not mixed in.
            for (int k = 0; k <= steps && (first < 0 || last == k - 1); ++k) {
                probe.setParameter(index, static_cast<float>(k) / static_cast<float>(steps));
                if (normalisedText(probe.parameterDisplay(index)) != wanted) continue;
                if (first < 0) first = k;
                last = k;
            }
            if (first < 0)
                throw HostError("no value of parameter '" + shownName + "' displays '" + value + "' (" +
                                (scale.numeric ? "it takes numbers in " : "it shows ") + scale.range() + ")");
            // The integer division rounds down: a run from 334 to 666 gives 500 and so 0.5, and a
            // single matching step gives itself.
            chosen = static_cast<float>((first + last) / 2) / static_cast<float>(steps);
        }
        plugin.setParameter(index, chosen);
    }
    if (hostContext().verbose)
        std::fprintf(stderr, "[%s] set %d '%s' = %s, displayed '%s' %s\n", plugin.label().c_str(), index,
                     shownName.c_str(), formatNumber(chosen).c_str(), plugin.parameterDisplay(index).c_str(),
                     plugin.parameterLabel(index).c_str());
    return chosen;
}

namespace {

// One chunk to hand to a plug-in, and where it came from (for messages).
struct Chunk {
    std::vector<char> bytes;
    // True when the bytes hold a whole bank, false for one program; loadChunk reads and writes the
    // plug-in's state in the same form.
    bool bank = true;
    std::string origin;
};

std::string who(const PluginInstance& plugin)
{
    return plugin.label() == "plugin" ? std::string("the plug-in") : "plug-in " + plugin.label();
}

// `changed` tells whether an earlier setting already took effect, so that the message does not
// speak of defaults once a bank or program has been loaded.
std::string keeps(const PluginInstance& plugin, bool changed)
{
    return who(plugin) + (changed ? " keeps the state it had" : " keeps its defaults");
}

// `extension` must be given in lower case with its dot, since only the path's end is lower-cased.
// A path that is nothing but the extension does not match.
bool hasExtension(const std::string& path, const char* extension)
{
    const std::string e = extension;
    return path.size() > e.size() && normalisedText(path.substr(path.size() - e.size())) == e;
}

// A .fxb / .fxp file's chunk, or the whole file as a bare chunk (a program with `preset`).
Chunk chunkFromFile(PluginInstance& plugin, const std::string& path, bool preset, bool changed)
{
    std::vector<char> bytes = readFileBytes(path, "chunk file");
    // A file in this format says itself whether it is a bank or a program, so `preset` counts only
    // for bare chunks.
    if (fx::isFxFile(bytes)) {
        fx::FxFile file;
        try {
            file = fx::read(bytes);
        } catch (const fx::FxError& e) {
            throw HostError("'" + path + "': " + e.what() + "; nothing was loaded, " +
                            keeps(plugin, changed));
        }
        // Compared before anything is sent, so state saved by another plug-in never reaches this
        // one. A bare chunk carries no ID and goes on without this check.
        if (file.pluginId != plugin.record()->uniqueID)
            throw HostError("'" + path + "' was saved by the plug-in '" + fx::idText(file.pluginId) +
                            "', not by '" + fx::idText(plugin.record()->uniqueID) +
                            "'; nothing was loaded, " + keeps(plugin, changed));
        return {std::move(file.chunk), file.bank, "'" + path + "'"};
    }
    if (bytes.empty())
        throw HostError("chunk file '" + path + "' is empty; nothing was loaded, " + keeps(plugin, changed));
    return {std::move(bytes), !preset, "'" + path + "'"};
}

// Hands the chunk to the plug-in and finds out whether it took it. The interface has no answer
// for a refusal (the size comes back either way), so the current program is first renamed to a
// marker: a plug-in that took the chunk no longer gives the marker back in its state; one that
// refused it still does. Plug-ins that keep program names out of their chunks are judged by
// the state alone: unchanged, yet not what was loaded, is a refusal.
void loadChunk(PluginInstance& plugin, const Chunk& chunk, bool& changed)
{
    if ((plugin.flags() & vst2::kFlagProgramChunks) == 0)
        std::fprintf(stderr, "[%s] warning: the plug-in does not declare chunks; loading anyway\n",
                     plugin.label().c_str());
    const bool preset = !chunk.bank;
    // The three snapshots (before, probed, after) must all be of the kind being loaded, or
    // comparing them would say nothing.
    const std::vector<char> before = plugin.getChunk(preset);
    const std::string oldName = plugin.text(vst2::kEffGetProgramName);
    char marker[] = "tessaloquin-host probe";
    plugin.dispatch(vst2::kEffSetProgramName, 0, 0, marker);
    const std::vector<char> probed = plugin.getChunk(preset);
    // False when the renamed program leaves no trace in the state; the marker then cannot tell a
    // refusal from a load.
    const bool probing = probed != before;
    const intptr_t answer = plugin.setChunk(chunk.bytes, preset);
    const std::vector<char> after = plugin.getChunk(preset);
    // Say the state is A and the marker turns it into B: still B after the load is a refusal,
    // anything else counts as taken. Without a visible marker, A staying A is a refusal, unless A
    // is exactly what was loaded, so reloading the present state passes.
    const bool refused = probing ? after == probed : (after == before && after != chunk.bytes);
    // The old name goes back after a refusal, and also when the plug-in took the chunk but left
    // the program name alone. It is copied because dispatch wants a writable, null-terminated
    // buffer.
    if (refused || plugin.text(vst2::kEffGetProgramName) == marker) {
        std::vector<char> name(oldName.begin(), oldName.end());
        name.push_back('\0');
        plugin.dispatch(vst2::kEffSetProgramName, 0, 0, name.data());
    }
    if (hostContext().verbose)
        std::fprintf(stderr, "[%s] set %s chunk from %s (%zu bytes) -> %ld%s\n", plugin.label().c_str(),
                     preset ? "program" : "bank", chunk.origin.c_str(), chunk.bytes.size(),
                     static_cast<long>(answer), refused ? ", refused" : "");
    if (refused)
        throw HostError(who(plugin) + " refused the " + std::string(preset ? "program" : "bank") +
                        " chunk from " + chunk.origin + " (" + std::to_string(chunk.bytes.size()) +
                        " bytes, not a " + (preset ? "program" : "bank") + " it reads) and " +
                        (changed ? "keeps the state it had" : "keeps its defaults"));
    // Reached only when the chunk was taken; later error messages then speak of the state it had
    // instead of its defaults.
    changed = true;
}

// At most nine digits, so the largest number, 999999999, fits an int32_t and the later cast loses
// nothing. A sign makes the text a name instead.
bool isWholeNumber(const std::string& text)
{
    return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Tries a number first, then an existing file, then a name. A program whose name is a short run of
// digits can thus be reached only by its number, and a path that does not exist ends in the "no
// program named" message.
void selectProgram(PluginInstance& plugin, const std::string& value, bool& changed)
{
    const std::string key = trimmed(value);
    if (isWholeNumber(key)) {
        const long index = kor::text::parseLong(key);
        // Programs count from 0: of 16 programs, 15 is the last one accepted.
        if (index >= plugin.numPrograms())
            throw UsageError("program " + key + " does not exist (" + plugin.label() + " has " +
                             std::to_string(plugin.numPrograms()) + ")");
        plugin.setProgram(static_cast<int32_t>(index));
        changed = true;
        return;
    }
    struct stat info;
    if ((hasExtension(key, ".fxp") || hasExtension(key, ".fxb") || key.find('/') != std::string::npos) &&
        ::stat(key.c_str(), &info) == 0) {
        // Passing true makes a bare file count as a program, so the bank check that follows can
        // only catch a file that declares itself a bank.
        const Chunk chunk = chunkFromFile(plugin, key, true, changed);
        if (chunk.bank)
            throw HostError("'" + key + "' is a bank file; --program takes a program (.fxp), --bank a bank");
        loadChunk(plugin, chunk, changed);
        return;
    }
    // By name: exact, then case-insensitive when only one program matches.
    std::vector<std::string> names;
    // Gathered once, because both searches and the error text need the names and asking for one
    // may make some plug-ins switch programs.
    for (int32_t i = 0; i < plugin.numPrograms(); ++i)
        names.push_back(trimmed(plugin.programName(i)));
    // With duplicate names the lowest index wins, since the search stops at the first exact match.
    int32_t found = -1;
    for (int32_t i = 0; i < plugin.numPrograms() && found < 0; ++i)
        if (names[static_cast<std::size_t>(i)] == key) found = i;
    if (found < 0) {
        int matches = 0;
        for (int32_t i = 0; i < plugin.numPrograms(); ++i)
            if (normalisedText(names[static_cast<std::size_t>(i)]) == normalisedText(key))
                found = i, ++matches;
        // With programs "Lead" and "LEAD", asking for "lead" matches twice and selects neither,
        // while "LEAD" has already been found by the exact search.
        if (matches > 1) found = -1;
    }
    if (found < 0) {
        std::string list;
        for (std::size_t i = 0; i < names.size(); ++i)
            list += (i > 0 ? ", '" : "'") + names[i] + "'";
        throw UsageError("no program named '" + key + "' in " + plugin.label() + " (programs: " +
                         (list.empty() ? std::string("none") : list) + "); a number, a name or a .fxp file");
    }
    if (hostContext().verbose)
        std::fprintf(stderr, "[%s] program %d '%s'\n", plugin.label().c_str(), found,
                     names[static_cast<std::size_t>(found)].c_str());
    plugin.setProgram(found);
    changed = true;
}

} // namespace

// Applies the settings in a fixed order, whatever their order on the command line: bank, chunk,
// program, then parameters. Parameters must come last, since loading a chunk or selecting a
// program would replace them. An exception part way leaves the earlier steps in effect.
void applySettings(PluginInstance& plugin, const InstanceSettings& settings)
{
    bool changed = false;
    if (settings.bank) {
        if (*settings.bank == "factory") {
            // Packs the four characters with the first in the highest byte, giving 0x78376D58, the
            // form in which the record's uniqueID is compared.
            constexpr int32_t kTessaloquinId = ('x' << 24) | ('7' << 16) | ('m' << 8) | 'X';
            if (plugin.record()->uniqueID != kTessaloquinId)
                throw HostError("--bank factory is Tessaloquin's bank ('x7mX'); the plug-in '" +
                                plugin.module().path() + "' is '" + fx::idText(plugin.record()->uniqueID) +
                                "'");
            const std::string document = tessa::factoryBankDocument();
            loadChunk(plugin, {std::vector<char>(document.begin(), document.end()), true, "the factory bank"},
                      changed);
        } else {
            const Chunk chunk = chunkFromFile(plugin, *settings.bank, false, changed);
            if (!chunk.bank)
                throw HostError("'" + *settings.bank +
                                "' is a program file; --bank takes a bank (.fxb), --program a program");
            loadChunk(plugin, chunk, changed);
        }
    }
    if (settings.loadChunk)
        loadChunk(plugin, chunkFromFile(plugin, *settings.loadChunk, settings.preset, changed), changed);
    if (settings.program) selectProgram(plugin, *settings.program, changed);
    // Built at the first displayed value and then shared by the rest, so a run with only
    // normalised values creates no second instance.
    std::unique_ptr<PluginInstance> probe;
    for (const SetRequest& set : settings.sets) {
        if (!probe && !set.normalised) {
            probe = std::make_unique<PluginInstance>(plugin.sharedModule(), plugin.label() + " probe");
            probe->open(hostContext().sampleRate, hostContext().blockSize);
        }
        // Without a probe the plug-in stands in for it, which is harmless because that happens
        // only for a normalised value, where applySet does not touch the probe.
        applySet(plugin, probe ? *probe : plugin, set.assignment, set.normalised);
    }
}

void saveState(PluginInstance& plugin, const InstanceSettings& settings)
{
    if (!settings.saveChunk) return;
    const std::string& path = *settings.saveChunk;
    const bool fxb = hasExtension(path, ".fxb"), fxp = hasExtension(path, ".fxp");
    // The extension outranks --preset: .fxb saves a bank and .fxp a program in either case, and
    // only a bare chunk follows the option.
    const bool preset = fxp || (!fxb && settings.preset);
    std::vector<char> bytes = plugin.getChunk(preset);
    // An empty chunk only earns a warning; the file is still written.
    if (bytes.empty())
        std::fprintf(stderr, "[%s] warning: the plug-in gave an empty chunk\n", plugin.label().c_str());
    if (fxb || fxp) {
        fx::FxFile file;
        file.bank = fxb;
        file.pluginId = plugin.record()->uniqueID;
        file.pluginVersion = static_cast<int32_t>(plugin.dispatch(vst2::kEffGetVendorVersion));
        file.programCount = fxb ? plugin.numPrograms() : 1;
        if (fxp) file.programName = trimmed(plugin.text(vst2::kEffGetProgramName));
        file.chunk = std::move(bytes);
        bytes = fx::write(file);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw HostError("cannot write chunk file '" + path + "'");
}

// Allocates at least four channels each way, even for a stereo plug-in, because runRender
// addresses inputs 3,4 and copies four outputs without asking how many exist.
BlockBuffers::BlockBuffers(int inputs, int outputs, int frames)
{
    const std::size_t n = static_cast<std::size_t>(frames);
    inputStore.assign(static_cast<std::size_t>(std::max(4, inputs)), std::vector<float>(n, 0.0f));
    outputStore.assign(static_cast<std::size_t>(std::max(4, outputs)), std::vector<float>(n, 0.0f));
    // The pointers lead into the stores, so these must not be resized afterwards.
    for (auto& b : inputStore)
        inputPointers.push_back(b.data());
    for (auto& b : outputStore)
        outputPointers.push_back(b.data());
}

void BlockBuffers::zeroInputs(int n)
{
    for (float* b : inputPointers)
        std::fill(b, b + n, 0.0f);
}

void BlockBuffers::zeroOutputs(int n)
{
    for (float* b : outputPointers)
        std::fill(b, b + n, 0.0f);
}

// Renders job.frames frames through the chain, which must hold at least one instance. Each
// instance has its own buffers, allocated before the first block; the sources feed the first one
// and the writer takes the outputs of the last.
void runRender(const RenderJob& job, AudioWriter& out)
{
    std::vector<BlockBuffers> buffers;
    for (PluginInstance* plugin : job.chain)
        buffers.emplace_back(plugin->numInputs(), plugin->numOutputs(), job.blockSize);
    for (PluginInstance* plugin : job.chain)
        plugin->start();

    ProgressBar bar(job.progress, job.frames);
    // A main input with four or more channels fills inputs 1 to 4 only when no side input claims
    // 3,4.
    const bool mainFeedsFour = job.side == nullptr && job.main->channels() >= 4;
    for (int64_t done = 0; done < job.frames;) {
        // The last block may be shorter: 1000 frames in blocks of 512 make one of 512 and one of
        // 488. Everything below must use n, not the block size.
        const int n = static_cast<int>(std::min<int64_t>(job.blockSize, job.frames - done));
        BlockBuffers& first = buffers.front();
        // Clears what the previous block left, so that inputs no source writes to stay silent.
        first.zeroInputs(n);
        job.main->readMapped(first.inputs(), mainFeedsFour ? 4 : 2, n);
        if (job.side != nullptr) job.side->readMapped(first.inputs() + 2, 2, n);
        for (std::size_t k = 0; k < job.chain.size(); ++k) {
            BlockBuffers& b = buffers[k];
            if (k > 0) {
                // The DAW's routing: the previous instance's four outputs into this one's inputs.
                b.zeroInputs(n);
                for (int c = 0; c < 4; ++c)
                    std::copy(buffers[k - 1].outputs()[c], buffers[k - 1].outputs()[c] + n, b.inputs()[c]);
                // Must follow the copy: the carrier replaces what came from the previous outputs
                // 1,2, while 3,4 still pass through.
                if (job.carrier != nullptr) job.carrier->readMapped(b.inputs(), 2, n);
            }
            // Channels the plug-in leaves unwritten then give silence instead of repeating the
            // previous block.
            b.zeroOutputs(n);
            job.chain[k]->process(b.inputs(), b.outputs(), n);
        }
        RtGuard::instance().blockDone();
        out.write(buffers.back().outputs(), n);
        done += n;
        bar.update(done);
    }
    bar.finish();
    for (PluginInstance* plugin : job.chain)
        plugin->stop();
}

// Describes one instance's options; the prefix keeps those of several instances apart. The names
// must match the ones readInstanceSettings looks up, or an option would be accepted and then
// ignored.
OptionTable instanceOptions(const std::string& prefix, const std::string& whose)
{
    const std::string of = whose.empty() ? "" : " (" + whose + ")";
    return {
        {prefix + "set", "NAME=VALUE",
         "a parameter by name or index: a value as displayed (\"260\", \"50%\") or a display text" + of,
         true},
        {prefix + "set-normalised", "NAME=X", "a parameter's host value 0..1" + of, true},
        {prefix + "bank", "factory|FILE", "load the factory bank, a .fxb file or a bank document" + of},
        {prefix + "program", "N|NAME|FILE", "select a program by number or name, or load a .fxp file" + of},
        {prefix + "load-chunk", "FILE",
         "load a .fxb / .fxp file or a bare chunk (a bank; with --preset a program)" + of},
        {prefix + "save-chunk", "FILE", "save the state after the render: .fxb / .fxp or a bare chunk" + of},
    };
}

OptionSpec presetOption()
{
    return {"--preset", "", "bare chunk files hold one program, not a bank"};
}

InstanceSettings readInstanceSettings(const Options& options, const std::string& prefix)
{
    InstanceSettings settings;
    settings.bank = options.value(prefix + "bank");
    settings.loadChunk = options.value(prefix + "load-chunk");
    settings.saveChunk = options.value(prefix + "save-chunk");
    settings.preset = options.has("--preset");
    settings.program = options.value(prefix + "program");
    // Both kinds are fetched in one call to keep their order relative to each other; when two of
    // them name the same parameter, the later one wins.
    for (const auto& [name, value] : options.inOrder({prefix + "set", prefix + "set-normalised"}))
        settings.sets.push_back({value, name == prefix + "set-normalised"});
    return settings;
}

// The main input alone sets the length, so a longer side input or carrier does not extend it. A
// tail of 0.5 s at 44100 Hz adds 22050 frames.
int64_t renderFrames(const AudioSource& main, double tailSeconds)
{
    return main.frames() + std::llround(tailSeconds * main.sampleRate());
}

OptionTable commonOptions(bool carrier)
{
    OptionTable table;
    // Offered only on request, since the carrier goes into a second instance and a single plug-in
    // has no use for it.
    if (carrier) table.push_back({"--carrier", "FILE", "feeds B's inputs 1,2 instead of A's outputs 1,2"});
    const OptionTable rest = {
        {"--side", "FILE", "feeds inputs 3,4 (of the first instance)"},
        {"--outputs", "2|4", "output channels written (default 2)"},
        {"--format", "NAME",
         "output format instead of the one OUT's extension names (wav, flac, ogg, opus, ...)"},
        {"--bits", "16|24|32", "integer samples of that width (32: float); default float, else the widest"},
        {"--block", "N", "frames per block (default 512)"},
        {"--seconds", "S", "at most S seconds of IN (and the length of gen: inputs, default 3)"},
        {"--tail", "S", "render S seconds past the end of IN"},
        {"--rate", "HZ", "sample rate of gen: inputs (default 44100); files keep their own"},
        {"--progress", "", "a progress bar on stderr even when it is no terminal"},
        {"--verbose", "", "what the host sets and the plug-in asks, and the plug-in's own messages"},
        {"--rt-guard", "",
         "with the guard library in LD_PRELOAD: fail when a block allocates, locks or calls the system"},
    };
    table.insert(table.end(), rest.begin(), rest.end());
    return table;
}

CommonOptions readCommonOptions(const Options& options)
{
    CommonOptions common;
    if (auto v = options.value("--block"))
        common.blockSize = static_cast<int>(parseInteger(*v, "--block", 1, 1 << 20));
    if (auto v = options.value("--outputs")) {
        // The range check lets 3 through, so it is turned down separately.
        common.outputs = static_cast<int>(parseInteger(*v, "--outputs", 2, 4));
        if (common.outputs == 3) throw UsageError("--outputs must be 2 or 4");
    }
    if (auto v = options.value("--seconds")) {
        common.seconds = parseNumber(*v, "--seconds");
        if (common.seconds <= 0.0) throw UsageError("--seconds must be positive");
    }
    if (auto v = options.value("--tail")) {
        common.tail = parseNumber(*v, "--tail");
        if (common.tail < 0.0) throw UsageError("--tail must not be negative");
    }
    if (auto v = options.value("--rate")) {
        common.generatorRate = static_cast<int>(parseInteger(*v, "--rate", 1000, 768000));
        // Remembered apart from the value, so that openInputs can warn when a rate was given for
        // an input that is a file.
        common.rateGiven = true;
    }
    common.format = options.value("--format");
    if (auto v = options.value("--bits")) {
        common.bits = static_cast<int>(parseInteger(*v, "--bits", 16, 32));
        if (common.bits != 16 && common.bits != 24 && common.bits != 32)
            throw UsageError("--bits must be 16, 24 or 32");
    }
    common.verbose = options.has("--verbose");
    // Takes effect right here, while the options are being read, and not through a field of the
    // result.
    if (options.has("--rt-guard")) RtGuard::instance().activate();
    // A terminal gets the bar unasked; with stderr redirected it appears only on request, which
    // keeps log files free of redraws.
    common.progress = options.has("--progress") || ::isatty(STDERR_FILENO) != 0;
    return common;
}

namespace {

bool isGenerated(const std::string& spec)
{
    // Texts shorter than the prefix simply compare unequal, so "gen" is taken as a file name.
    return spec.compare(0, 4, "gen:") == 0;
}

// Compares device and inode, which also finds the same file behind another spelling, a symbolic
// link or a hard link. A path that does not exist yet equals nothing, so a new output file passes.
bool sameFile(const std::string& a, const std::string& b)
{
    struct stat x, y;
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

std::string seconds(int64_t frames, int rate)
{
    // The cast comes before the division, so 22050 frames at 44100 Hz give 0.5 and not 0.
    return formatNumber(static_cast<double>(frames) / rate, 4) + " s";
}

void warnAboutChannels(const AudioSource& source, const std::string& what, int used)
{
    if (source.channels() <= used) return;
    std::fprintf(stderr,
                 "warning: %s '%s' has %d channels; only the first %d are used, the rest are ignored\n",
                 what.c_str(), source.description().c_str(), source.channels(), used);
}

void warnIfShorter(const AudioSource& source, const AudioSource& main, const std::string& what,
                   const char* rest)
{
    // Comparing frame counts is enough because openInputs has already made sure that both run at
    // the same rate.
    if (source.frames() >= main.frames()) return;
    std::fprintf(
        stderr, "warning: %s '%s' (%s) is shorter than the input (%s); %s get silence for the rest\n",
        what.c_str(), source.description().c_str(), seconds(source.frames(), source.sampleRate()).c_str(),
        seconds(main.frames(), main.sampleRate()).c_str(), rest);
}

} // namespace

// Opens the main input and, where given, the side input and the carrier. The main one must come
// first, since its sample rate binds the other two.
Inputs openInputs(const Options& options, const CommonOptions& common, const std::string& mainPath,
                  const std::string& outputPath)
{
    std::vector<std::pair<std::string, std::string>> files = {{"input", mainPath}};
    if (auto v = options.value("--side")) files.emplace_back("side input", *v);
    if (auto v = options.value("--carrier")) files.emplace_back("carrier", *v);
    // Done before any source is opened, and for all three inputs, because writing the output would
    // destroy the input still being read. Generated inputs have no file to lose.
    for (const auto& [what, path] : files)
        if (!isGenerated(path) && sameFile(path, outputPath))
            throw HostError("output '" + outputPath + "' is the " + what + " '" + path +
                            "' (the same file); refusing to write over it");

    Inputs inputs;
    inputs.main = openSource({mainPath, common.seconds, common.generatorRate});
    if (common.rateGiven && !isGenerated(mainPath))
        std::fprintf(stderr, "warning: --rate applies only to gen: inputs; '%s' plays at its own %d Hz\n",
                     mainPath.c_str(), inputs.main->sampleRate());
    auto openAtInputRate = [&](const char* option, const std::string& what) -> std::unique_ptr<AudioSource> {
        const auto path = options.value(option);
        if (!path) return nullptr;
        // A generated source is asked for at the main input's rate, whatever --rate says; a file
        // recorded at another rate is turned down by the check below, as nothing here resamples.
        auto source = openSource({*path, common.seconds, inputs.main->sampleRate()});
        if (source->sampleRate() != inputs.main->sampleRate())
            throw HostError(what + " '" + *path + "' runs at " + std::to_string(source->sampleRate()) +
                            " Hz, the input at " + std::to_string(inputs.main->sampleRate()) + " Hz");
        return source;
    };
    inputs.side = openAtInputRate("--side", "side input");
    inputs.carrier = openAtInputRate("--carrier", "carrier");
    // The choice between 4 and 2 must agree with mainFeedsFour in runRender, or the warning would
    // name the wrong number of channels.
    warnAboutChannels(*inputs.main, "input", inputs.side == nullptr && inputs.main->channels() >= 4 ? 4 : 2);
    if (inputs.side) {
        warnAboutChannels(*inputs.side, "side input", 2);
        warnIfShorter(*inputs.side, *inputs.main, "side input", "inputs 3,4");
    }
    if (inputs.carrier) {
        warnAboutChannels(*inputs.carrier, "carrier", 2);
        warnIfShorter(*inputs.carrier, *inputs.main, "carrier", "B's inputs 1,2");
    }
    return inputs;
}

} // namespace host
