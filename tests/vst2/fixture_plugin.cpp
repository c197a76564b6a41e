// A small plug-in built on our VST 2.4 layer, loaded by the tests with dlopen and driven through
// its record only, as a host would.
//
// Shape: 2 programs, 3 parameters, 4 inputs, 4 outputs, chunks, an editor stub.
//   0 "gain"   display "%.3f" of the value         out = in * gain + offset
//   1 "offset" label longer than any cap           offset = value
//   2 "mode"   display pass / swap / side          floor(3 v), 0..2
// pass: out1,2 = f(in1,2), out3,4 = in3,4. swap: out1 = f(in2), out2 = f(in1), out3 = in4,
// out4 = in3. side: out1,2 = f(in3,4); outputs 3 and 4 are left untouched.
//
// Lifecycle calls are reported to the host as CanDo queries "fixture:<event>", so a test host
// can log their order. canDo("fixture-trap") makes every operation throw std::runtime_error,
// "fixture-trap-int" makes them throw an int, "fixture-disarm" stops it.
#include "platform/vst2/AudioEffectX.h"
#include "platform/vst2/Entry.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Fixture is a simple effect whose results follow from its current program, which makes the work
// of the layer around it visible. VSTPluginMain builds it for a host; later calls read or write
// the selected entry of programs through current(), so audio, names, displays and preset chunks
// all change with curProgram. Chunks are built in one member string and parsed by Reader, and a
// rejected chunk leaves the programs and the selection as they were. The operations pass through
// trap() first, so canDo can switch them to throwing and back.
constexpr int32_t kPrograms = 2;
constexpr int32_t kParams = 3;
// A chunk starts with one of these two tags, so setChunk refuses a bank offered as a single
// program and the reverse.
constexpr int32_t kBankMagic = vst2::fourCharCode('F', 'x', 'B', 'k');
constexpr int32_t kProgramMagic = vst2::fourCharCode('F', 'x', 'P', 'g');

// The values are indexed by parameter number and kept exactly as set; the mode stays a float here
// and becomes 0..2 only where modeOf reads it.
struct Program {
    std::string name;
    float values[kParams];
};

// std::to_chars ignores the locale, so 0.25 gives "0.250" even where the decimal sign is a comma.
// It writes no terminator, which is why the string ends at r.ptr.
std::string formatFixed3(float value)
{
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                 std::chars_format::fixed, 3);
    return std::string(buffer, r.ptr);
}

// Appends the bytes as they lie in memory, in the machine's own byte order; Reader::read copies
// them back the same way.
void appendInt(std::string& out, int32_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
void appendFloat(std::string& out, float value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads the serialised form back; any shortfall or a wrong field rejects the whole chunk.
class Reader {
  public:
    // Keeps the pointer without copying, so the chunk must outlive the reader.
    Reader(const char* data, std::size_t size) : data(data), size(size) {}
    bool readInt(int32_t& value) { return read(&value, sizeof value); }
    bool readFloat(float& value) { return read(&value, sizeof value); }
    bool readText(std::string& text, std::size_t length)
    {
        // offset stays at or below size, so this subtraction cannot wrap, whereas offset + length
        // could for a huge length.
        if (size - offset < length) return false;
        text.assign(data + offset, length);
        offset += length;
        return true;
    }
    bool atEnd() const { return offset == size; }

  private:
    bool read(void* value, std::size_t n)
    {
        if (size - offset < n) return false;
        // Copied rather than read through a cast pointer, because names of odd length leave later
        // fields unaligned: in a fresh bank the second program starts at byte 8 + 16 + 5 = 29.
        std::memcpy(value, data + offset, n);
        offset += n;
        return true;
    }
    const char* data;
    std::size_t size;
    std::size_t offset = 0;
};

class FixtureEditor : public AEffEditor {
  public:
    explicit FixtureEditor(AudioEffect* effect) : AEffEditor(effect) {}
    // Hands out a pointer to the member, so it is valid only as long as the editor lives.
    bool getRect(ERect** out) override
    {
        *out = &rect;
        return true;
    }
    bool open(void* parent) override
    {
        AEffEditor::open(parent);
        return true;
    }
    // A key press plays one knob gesture: begin, one automated change, end.
    bool onKeyDown(int32_t character, int32_t, int32_t) override
    {
        if (character != 'a') return false;
        effect->beginEdit(0);
        // This also reaches Fixture::setParameter, so the stored gain of the current program
        // becomes 0.25 along with the host being told.
        effect->setParameterAutomated(0, 0.25f);
        effect->endEdit(0);
        return true;
    }

  private:
    ERect rect{0, 0, 120, 200};
};

class Fixture : public AudioEffectX {
  public:
    explicit Fixture(audioMasterCallback host) : AudioEffectX(host, kPrograms, kParams)
    {
        // Kept apart from the rate that setSampleRate changes later, so getProductString can still
        // show what was obtained during construction.
        constructionRate = updateSampleRate();
        programs.push_back({"first", {1.0f, 0.0f, 0.0f}});
        // Mode 0.5 means swap, since floor(3 * 0.5) = 1, so selecting this program changes the
        // routing as well as the gain.
        programs.push_back({"second", {0.5f, 0.0f, 0.5f}});
        programsAreChunks(true);
        setNumInputs(4);
        setNumOutputs(4);
        setUniqueID(vst2::fourCharCode('t', 'F', 'x', '1'));
        // The base takes ownership and deletes the editor, so nothing here may delete it.
        setEditor(new FixtureEditor(this));
        setProgram(0);
    }

    void open() override { report("open"); }
    void close() override { report("close"); }
    void suspend() override { report("suspend"); }
    void resume() override { report("resume"); }
    int32_t startProcess() override
    {
        report("startProcess");
        return 0;
    }
    int32_t stopProcess() override
    {
        report("stopProcess");
        return 0;
    }
    void setSampleRate(float rate) override
    {
        // Reported before the base stores the rate: when the trap is armed, report throws and the
        // old rate stays.
        report("setSampleRate");
        AudioEffectX::setSampleRate(rate);
    }
    void setBlockSize(int32_t size) override
    {
        report("setBlockSize");
        AudioEffectX::setBlockSize(size);
    }

    // Takes gain, offset and mode once per block, then a and b choose the inputs that get gain and
    // offset: 0 and 1 for pass, 1 and 0 for swap, 2 and 3 for side.
    void processReplacing(float** in, float** out, int32_t frames) override
    {
        trap();
        const float* v = current().values;
        const float gain = v[0];
        const float offset = v[1];
        const int mode = modeOf(v[2]);
        const int a = mode == 0 ? 0 : mode == 1 ? 1 : 2;
        const int b = mode == 0 ? 1 : mode == 1 ? 0 : 3;
        for (int32_t i = 0; i < frames; ++i) {
            // All four inputs are read before any output is written, so a host may pass the same
            // buffers for both; otherwise swap would read samples already overwritten.
            const float x1 = in[a][i], x2 = in[b][i], x3 = in[2][i], x4 = in[3][i];
            out[0][i] = x1 * gain + offset;
            out[1][i] = x2 * gain + offset;
            if (mode == 0) {
                out[2][i] = x3;
                out[3][i] = x4;
            } else if (mode == 1) {
                out[2][i] = x4;
                out[3][i] = x3;
            }
        }
    }

    void setParameter(int32_t index, float value) override
    {
        trap();
        // An unknown index is ignored, and the value is stored without clamping.
        if (index >= 0 && index < kParams) current().values[index] = value;
    }
    float getParameter(int32_t index) override
    {
        trap();
        return index >= 0 && index < kParams ? current().values[index] : 0.0f;
    }
    void setProgram(int32_t program) override
    {
        trap();
        // Stored as given: current() indexes with it unchecked, so it must be 0 or 1.
        curProgram = program;
    }
    int32_t getProgram() override
    {
        trap();
        return curProgram;
    }
    void setProgramName(char* name) override
    {
        trap();
        current().name = name;
    }
    void getProgramName(char* name) override
    {
        trap();
        vst2::copyText(name, current().name);
    }
    void getParameterLabel(int32_t index, char* label) override
    {
        trap();
        static const char* const labels[kParams] = {"", "volts above the zero line", ""};
        if (index >= 0 && index < kParams) vst2::copyText(label, labels[index]);
    }
    void getParameterDisplay(int32_t index, char* text) override
    {
        trap();
        if (index < 0 || index >= kParams) return;
        static const char* const modes[] = {"pass", "swap", "side"};
        const float v = current().values[index];
        if (index == 2)
            vst2::copyText(text, modes[modeOf(v)]);
        else
            vst2::copyText(text, formatFixed3(v));
    }
    void getParameterName(int32_t index, char* text) override
    {
        trap();
        static const char* const names[kParams] = {"gain", "offset", "mode"};
        if (index >= 0 && index < kParams) vst2::copyText(text, names[index]);
    }

    // Returns a pointer into the member string, valid until the next getChunk call or the end of
    // the effect. A fresh bank takes 4 + 4 + (16 + 5) + (16 + 6) = 51 bytes: tag, selected index,
    // then for each program three floats, the name length and the name.
    int32_t getChunk(void** data, bool isPreset) override
    {
        trap();
        chunk.clear();
        appendInt(chunk, isPreset ? kProgramMagic : kBankMagic);
        if (isPreset) {
            appendProgram(current());
        } else {
            appendInt(chunk, curProgram);
            for (const Program& p : programs)
                appendProgram(p);
        }
        *data = chunk.data();
        return static_cast<int32_t>(chunk.size());
    }
    // Answers 0 for a rejected chunk and byteSize for an accepted one. A preset replaces only the
    // current program; a bank replaces both programs and the selection.
    int32_t setChunk(void* data, int32_t byteSize, bool isPreset) override
    {
        trap();
        Reader reader(static_cast<const char*>(data), static_cast<std::size_t>(byteSize));
        int32_t magic = 0;
        if (!reader.readInt(magic) || magic != (isPreset ? kProgramMagic : kBankMagic)) return 0;
        if (isPreset) {
            Program p;
            if (!readProgram(reader, p) || !reader.atEnd()) return 0;
            current() = p;
            return byteSize;
        }
        int32_t selected = 0;
        if (!reader.readInt(selected) || selected < 0 || selected >= kPrograms) return 0;
        // Parsed into a separate bank, because a failure in the second program must not leave the
        // first already replaced.
        std::vector<Program> bank(kPrograms);
        for (Program& p : bank)
            if (!readProgram(reader, p)) return 0;
        if (!reader.atEnd()) return 0;
        programs = bank;
        curProgram = selected;
        return byteSize;
    }

    bool getProgramNameIndexed(int32_t, int32_t index, char* text) override
    {
        trap();
        if (index < 0 || index >= kPrograms) return false;
        vst2::copyText(text, programs[static_cast<std::size_t>(index)].name);
        return true;
    }
    bool getEffectName(char* name) override
    {
        trap();
        vst2::copyText(name, "Fixture " + current().name);
        return true;
    }
    bool getVendorString(char* text) override
    {
        trap();
        vst2::copyText(text, "tessa tests");
        return true;
    }
    bool getProductString(char* text) override
    {
        trap();
        char rate[32];
        // The cast drops any fraction, so 44100.0 reads "44100"; like the other number text, it
        // does not depend on the locale.
        const auto r = std::to_chars(rate, rate + sizeof rate, static_cast<long>(constructionRate));
        vst2::copyText(text, "fixture at " + std::string(rate, r.ptr) + " Hz " + current().name);
        return true;
    }
    int32_t getVendorVersion() override
    {
        trap();
        return 7;
    }
    PlugCategory getPlugCategory() override
    {
        trap();
        return kPlugCategEffect;
    }
    int32_t canDo(char* text) override
    {
        const std::string query = text;
        // Must come before trap(), or an armed trap would throw on the very query that stops it.
        if (query == "fixture-disarm") {
            trapKind = 0;
            return 1;
        }
        trap();
        if (query == "fixture-trap") {
            trapKind = 1;
            return 1;
        }
        if (query == "fixture-trap-int") {
            trapKind = 2;
            return 1;
        }
        if (query == "receiveVstEvents" || query == "receiveVstMidiEvent") return -1;
        return 0;
    }

  private:
    Program& current() { return programs[static_cast<std::size_t>(curProgram)]; }
    static int modeOf(float v)
    {
        // Written as a negated comparison so that NaN also becomes 0; a plain v <= 0 test would
        // let it through to the integer conversion.
        const float clamped = !(v > 0.0f) ? 0.0f : v > 1.0f ? 1.0f : v;
        const int m = static_cast<int>(std::floor(3.0f * clamped));
        // Only v = 1 needs this: floor(3 * 1) is 3, one past the last mode.
        return m > 2 ? 2 : m;
    }
    // The int covers handlers that catch only std::exception: it passes them by, and only a catch
    // for int or for everything stops it.
    void trap() const
    {
        if (trapKind == 1) throw std::runtime_error("fixture trap");
        if (trapKind == 2) throw 42;
    }
    void report(const char* event)
    {
        trap();
        // The temporary string lives until canHostDo returns, so the host can read the text during
        // the call but must not keep the pointer.
        canHostDo(("fixture:" + std::string(event)).c_str());
    }
    void appendProgram(const Program& p)
    {
        for (float v : p.values)
            appendFloat(chunk, v);
        appendInt(chunk, static_cast<int32_t>(p.name.size()));
        chunk += p.name;
    }
    // May leave p half filled when it fails, so callers pass a program that is not yet in use.
    // Infinite and NaN values are refused, and names are limited to 255 bytes.
    static bool readProgram(Reader& reader, Program& p)
    {
        for (float& v : p.values)
            if (!reader.readFloat(v) || !std::isfinite(v)) return false;
        int32_t length = 0;
        return reader.readInt(length) && length >= 0 && length < 256 &&
               reader.readText(p.name, static_cast<std::size_t>(length));
    }

    std::vector<Program> programs;
    std::string chunk;
    double constructionRate = 0.0;
    int trapKind = 0;
};

} // namespace

TESSA_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host)
{
    // No effect exists yet, so the version is asked with a null effect; a host answering 0 gets no
    // plug-in.
    if (host == nullptr || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    try {
        return (new Fixture(host))->getAeffect();
    } catch (...) {
        // An exception must not cross into the host, so a failed construction is answered with
        // null.
        return nullptr;
    }
}

TESSA_VST2_LEGACY_MAIN(VSTPluginMain)
