// The fixture plug-in loaded as a host loads it (the tree's plug-in host: dlopen, entry symbol)
// and driven through its record only: layout, dispatcher answers, text bounds, exceptions,
// automation, chunks.
#include "host/PluginHost.h"
#include "platform/vst2/AEffEditor.h"
#include "platform/vst2/AEffect.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Entry = AEffect* (*)(audioMasterCallback);

// `opt` and `text` stay at 0 and empty except for the opcodes `recordCall` copies them for.
struct HostCall {
    int32_t opcode;
    int32_t index;
    float opt;
    std::string text;
};

// What the test host saw: every callback, before the plug-in host answers it. One plug-in at a time.
struct TestHost {
    std::vector<HostCall> calls;
};
// The host callback is a plain function pointer with no room for a test object, so `recordCall`
// finds the running test's record through this global. It is set in `SetUp` before the plug-in is
// created and cleared in `TearDown` after the plug-in is closed.
TestHost* activeHost = nullptr;

bool recordCall(AEffect*, int32_t opcode, int32_t index, intptr_t, void* ptr, float opt, intptr_t*)
{
    HostCall call{opcode, index, 0.0f, {}};
    if (opcode == vst2::kHostAutomate) call.opt = opt;
    // The string is copied because the pointer is only known to be good during the callback, while
    // the tests read the record much later.
    if (opcode == vst2::kHostCanDo && ptr != nullptr) call.text = static_cast<const char*>(ptr);
    activeHost->calls.push_back(call);
    // False leaves the answer to the plug-in host, so recording does not change what the plug-in
    // sees.
    return false;
}

// Each test gets its own instance and an empty call record. The effect is freed by `kEffClose`,
// not by this class, so a test that closes it itself must set `effect` to null or `TearDown` would
// dispatch on a deleted object.
class FixtureRecord : public ::testing::Test {
  protected:
    void SetUp() override
    {
        host::HostContext& context = host::hostContext();
        context.sampleRate = 48000.0;
        context.interfaceVersion = vst2::kInterfaceVersion;
        // The recorder must be in place before `create()`, since the entry function already calls
        // the host for its version and sample rate.
        context.extension = &recordCall;
        activeHost = &host;
        module = std::make_unique<host::PluginModule>(TESSA_VST2_FIXTURE);
        effect = module->create();
        ASSERT_NE(effect, nullptr);
    }
    void TearDown() override
    {
        // Close goes first, while the module holding the dispatcher code is still there and the
        // recorder is still installed, because closing also reports to the host. `effect` is null
        // here if `create()` failed or the test has closed it already.
        if (effect != nullptr) dispatch(vst2::kEffClose);
        module.reset();
        host::hostContext().extension = nullptr;
        activeHost = nullptr;
    }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    // Reads a text opcode into a buffer of `cap` bytes followed by guard bytes.
    std::string text(int32_t opcode, int32_t index = 0, intptr_t value = 0)
    {
        // The buffer is filled with '#' and ends in a zero byte, so an opcode that writes nothing
        // returns 299 '#' characters instead of running off the end. Callers recognise "nothing
        // written" by a leading "####", which differs from a written empty string.
        char buffer[300];
        std::memset(buffer, '#', sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        dispatch(opcode, index, value, buffer);
        return buffer;
    }
    // The fixture tells the test what it did by sending CanDo texts to the host. `rfind` at
    // position 0 is a starts-with test, and `substr(8)` drops the eight characters of "fixture:",
    // so "fixture:open" becomes "open".
    std::vector<std::string> reports() const
    {
        std::vector<std::string> out;
        for (const HostCall& c : host.calls)
            if (c.opcode == vst2::kHostCanDo && c.text.rfind("fixture:", 0) == 0)
                out.push_back(c.text.substr(8));
        return out;
    }

    TestHost host;
    std::unique_ptr<host::PluginModule> module;
    AEffect* effect = nullptr;
};

// Reads by byte offset rather than by member name, so a member moved in the header is noticed.
// `memcpy` avoids alignment and aliasing trouble; `T` must be trivially copyable.
template <class T> T fieldAt(const AEffect* effect, std::size_t offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const char*>(effect) + offset, sizeof value);
    return value;
}

// The offsets hold for 64-bit builds, where pointers take 8 bytes. They are the binary contract
// with hosts compiled elsewhere, so a mismatch here means the record changed, not that the number
// needs updating.
TEST_F(FixtureRecord, RecordReadsAtTheInterfaceOffsets)
{
    EXPECT_EQ(fieldAt<int32_t>(effect, 0), 0x56737450);
    EXPECT_EQ(fieldAt<int32_t>(effect, 40), 2);
    EXPECT_EQ(fieldAt<int32_t>(effect, 44), 3);
    EXPECT_EQ(fieldAt<int32_t>(effect, 48), 4);
    EXPECT_EQ(fieldAt<int32_t>(effect, 52), 4);
    // 0x31 is 0x01 + 0x10 + 0x20, one bit for each of the three features named in the message.
    EXPECT_EQ(fieldAt<int32_t>(effect, 56), 0x31) << "editor, replacing, chunks";
    EXPECT_EQ(fieldAt<intptr_t>(effect, 64), 0);
    EXPECT_EQ(fieldAt<intptr_t>(effect, 72), 0);
    EXPECT_EQ(fieldAt<int32_t>(effect, 80), 0);
    EXPECT_EQ(fieldAt<float>(effect, 92), 1.0f);
    EXPECT_EQ(fieldAt<int32_t>(effect, 112), 0x74467831) << "'tFx1'";
    EXPECT_EQ(fieldAt<int32_t>(effect, 116), 1);
    EXPECT_EQ(fieldAt<void*>(effect, 104), nullptr);
    EXPECT_NE(fieldAt<void*>(effect, 96), nullptr);
    EXPECT_NE(fieldAt<void*>(effect, 120), nullptr);
    EXPECT_NE(fieldAt<void*>(effect, 120), fieldAt<void*>(effect, 16)) << "hosts reject equal process slots";
    EXPECT_EQ(fieldAt<void*>(effect, 128), nullptr);
    // The 56 bytes from 136 up to the record's end at 192 must be zero.
    for (std::size_t i = 136; i < 192; ++i)
        EXPECT_EQ(reinterpret_cast<const char*>(effect)[i], 0) << i;
}

TEST_F(FixtureRecord, EntryAsksVersionFirstAndTheRateDuringConstruction)
{
    // An assertion rather than an expectation, because the next lines index the first two calls.
    ASSERT_GE(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].opcode, vst2::kHostVersion);
    EXPECT_EQ(host.calls[1].opcode, vst2::kHostGetSampleRate);
    // The 48000 comes from the context filled in `SetUp`, which shows that the rate asked for
    // during construction was kept.
    EXPECT_EQ(text(vst2::kEffGetProductString), "fixture at 48000 Hz first");

    // The legacy symbol is the same entry.
    auto legacy = reinterpret_cast<Entry>(dlsym(module->handle(), "main"));
    ASSERT_NE(legacy, nullptr);
    AEffect* second = legacy(&host::hostCallback);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, effect);
    // `TearDown` only closes `effect`, so the second instance is closed here, through its own
    // dispatcher because the helper is bound to the first.
    EXPECT_EQ(second->dispatcher(second, vst2::kEffClose, 0, 0, nullptr, 0.0f), 1);

    // A host that answers 0 to Version gets nothing.
    host::hostContext().interfaceVersion = 0;
    EXPECT_EQ(module->create(), nullptr);
}

// The defined global symbols of a shared object's dynamic symbol table.
std::set<std::string> exportedSymbols(const char* path)
{
    // A file that can't be opened reads as zero bytes and gives an empty set, which fails the
    // comparison in the caller.
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    auto section = [&](std::size_t i) {
        Elf64_Shdr s;
        std::memcpy(&s, bytes.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) continue;
        // For a symbol table, `sh_link` is the index of the section holding its names; `st_name`
        // below is an offset into that section.
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (std::size_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, bytes.data() + symbols.sh_offset + k * sizeof sym, sizeof sym);
            const int binding = ELF64_ST_BIND(sym.st_info);
            // Undefined symbols are imports and local ones can't be linked against. Weak ones
            // count as exports, since inline functions and template instances leak out that way.
            if (sym.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            names.insert(bytes.data() + strings.sh_offset + sym.st_name);
        }
    }
    return names;
}

TEST(FixtureModule, ExportsOnlyTheTwoEntryNames)
{
    // Comparing whole sets catches a missing entry name as well as an extra export.
    EXPECT_EQ(exportedSymbols(TESSA_VST2_FIXTURE), (std::set<std::string>{"VSTPluginMain", "main"}));
}

TEST_F(FixtureRecord, DispatcherAnswers)
{
    struct Case {
        int32_t opcode;
        int32_t index;
        intptr_t value;
        intptr_t answer;
    };
    // Opcodes the effect does not support must answer 0, including numbers outside the known range
    // such as 200 and -1.
    const Case cases[] = {
        {vst2::kEffGetVstVersion, 0, 0, 2400},
        {vst2::kEffGetPlugCategory, 0, 0, kPlugCategEffect},
        {vst2::kEffGetVendorVersion, 0, 0, 7},
        {vst2::kEffIdentify, 0, 0, 0x4E764566},
        {vst2::kEffCanBeAutomated, 1, 0, 1},
        {vst2::kEffGetTailSize, 0, 0, 0},
        {vst2::kEffSetBypass, 0, 1, 0},
        {vst2::kEffSetProcessPrecision, 0, 1, 0},
        {vst2::kEffSetSpeakerArrangement, 0, 0, 0},
        {vst2::kEffBeginLoadBank, 0, 0, 0},
        {vst2::kEffGetProgram, 0, 0, 0},
        {9, 0, 0, 0},   // deprecated
        {25, 0, 0, 0},  // events: not offered
        {200, 0, 0, 0}, // unknown
        {-1, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dispatch(c.opcode, c.index, c.value), c.answer) << "opcode " << c.opcode;

    char no[] = "receiveVstEvents";
    char unknown[] = "somethingElse";
    // CanDo has three kinds of answer: -1 is a definite no, 0 means the text is not known, and 1
    // is a yes. A null text counts as unknown.
    EXPECT_EQ(dispatch(vst2::kEffCanDo, 0, 0, no), -1);
    EXPECT_EQ(dispatch(vst2::kEffCanDo, 0, 0, unknown), 0);
    EXPECT_EQ(dispatch(vst2::kEffCanDo, 0, 0, nullptr), 0);

    EXPECT_EQ(text(vst2::kEffGetEffectName), "Fixture first");
    EXPECT_EQ(text(vst2::kEffGetVendorString), "tessa tests");
    EXPECT_EQ(text(vst2::kEffGetParamName, 1), "offset");
    EXPECT_EQ(text(vst2::kEffGetParamDisplay, 0), "1.000");
    EXPECT_EQ(text(vst2::kEffGetParamDisplay, 2), "pass");
    EXPECT_EQ(text(vst2::kEffGetParamLabel, 0), "");
    // Outside the table the effect writes nothing, and neither does the layer.
    EXPECT_EQ(text(vst2::kEffGetParamName, 3).substr(0, 4), "####");
    EXPECT_EQ(text(vst2::kEffGetParamName, -1).substr(0, 4), "####");
}

TEST_F(FixtureRecord, ProgramsAndParametersThroughTheRecord)
{
    dispatch(vst2::kEffSetProgram, 0, 1);
    EXPECT_EQ(dispatch(vst2::kEffGetProgram), 1);
    EXPECT_EQ(text(vst2::kEffGetProgramName), "second");
    // 1 << 40 becomes 0 when cut to 32 bits, so narrowing before the range check would select
    // program 0. The current program must stay 1 for each of these values.
    for (intptr_t outside : {intptr_t{2}, intptr_t{-1}, intptr_t{1} << 40}) {
        dispatch(vst2::kEffSetProgram, 0, outside);
        EXPECT_EQ(dispatch(vst2::kEffGetProgram), 1) << outside;
    }
    EXPECT_EQ(dispatch(vst2::kEffGetProgramNameIndexed, 0, -1, nullptr), 0);
    // The index picks the program, not the current selection: program 1 is current, yet index 0
    // gives "first". The value of -1 has no effect.
    EXPECT_EQ(text(vst2::kEffGetProgramNameIndexed, 0, -1), "first");
    EXPECT_EQ(text(vst2::kEffGetProgramNameIndexed, 2, 0).substr(0, 4), "####");
    EXPECT_EQ(dispatch(vst2::kEffGetProgramNameIndexed, 1, 0, std::string(40, ' ').data()), 1);

    effect->setParameter(effect, 2, 0.5f);
    EXPECT_EQ(effect->getParameter(effect, 2), 0.5f);
    EXPECT_EQ(text(vst2::kEffGetParamDisplay, 2), "swap");
    // Index 7 lies outside the three parameters: the set is dropped and the get answers 0.
    effect->setParameter(effect, 7, 1.0f);
    EXPECT_EQ(effect->getParameter(effect, 7), 0.0f);

    // swap at gain 0.5 (program "second"): out1 = 0.5 in2, out3 = in4.
    float in[4][3] = {{1, 2, 3}, {10, 20, 30}, {5, 6, 7}, {8, 9, 10}};
    float out[4][3] = {};
    float* ins[4] = {in[0], in[1], in[2], in[3]};
    float* outs[4] = {out[0], out[1], out[2], out[3]};
    effect->processReplacing(effect, ins, outs, 3);
    // Channels 1 and 2 swap with the gain, so 0.5 * 30 = 15 and 0.5 * 1 = 0.5; channels 3 and 4
    // swap without it, giving 9 and 6. These values are exact in binary, so plain equality works.
    EXPECT_EQ(out[0][2], 15.0f);
    EXPECT_EQ(out[1][0], 0.5f);
    EXPECT_EQ(out[2][1], 9.0f);
    EXPECT_EQ(out[3][1], 6.0f);
}

TEST_F(FixtureRecord, LifecycleOpcodesReachTheEffect)
{
    dispatch(vst2::kEffOpen);
    dispatch(vst2::kEffSetSampleRate, 0, 0, nullptr, 96000.0f);
    dispatch(vst2::kEffSetBlockSize, 0, 256);
    dispatch(vst2::kEffMainsChanged, 0, 1);
    dispatch(vst2::kEffStartProcess);
    dispatch(vst2::kEffStopProcess);
    dispatch(vst2::kEffMainsChanged, 0, 0);
    // The close report arrives during this call.
    EXPECT_EQ(dispatch(vst2::kEffClose), 1);
    effect = nullptr;
    const std::vector<std::string> expected = {"open",         "setSampleRate", "setBlockSize", "resume",
                                               "startProcess", "stopProcess",   "suspend",      "close"};
    // The list must match in full and in order, so a report sent during construction or sent twice
    // fails too. MainsChanged shows up as "resume" for 1 and "suspend" for 0.
    EXPECT_EQ(reports(), expected);
}

TEST_F(FixtureRecord, TextsAreCutToTheirCapsAndNothingPastIsWritten)
{
    // The effect and product names carry the program name; the label is always too long.
    struct Case {
        // `cap` includes the terminating zero. `nameLengthNeeded` skips a case whose text might
        // not overflow: the product string, with a cap of 64, runs only with the 300-character
        // name.
        int32_t opcode;
        int32_t index;
        std::size_t cap;
        std::size_t nameLengthNeeded;
    };
    const Case cases[] = {
        {vst2::kEffGetProgramName, 0, 24, 24},   {vst2::kEffGetProgramNameIndexed, 0, 24, 24},
        {vst2::kEffGetParamLabel, 1, 24, 0},     {vst2::kEffGetEffectName, 0, 32, 32},
        {vst2::kEffGetProductString, 0, 64, 64},
    };
    for (std::size_t length : {std::size_t{40}, std::size_t{300}}) {
        // 300 characters with no zero byte anywhere in the host's memory: the read stops at 255.
        std::vector<char> name(length);
        for (std::size_t i = 0; i < length; ++i)
            name[i] = static_cast<char>('a' + i % 26);
        if (length < 300) name.push_back('\0');
        dispatch(vst2::kEffSetProgramName, 0, 0, name.data());

        for (const Case& c : cases) {
            if (length < c.nameLengthNeeded) continue;
            // The 16 bytes past the cap hold 0xAB, so any write beyond it is seen.
            std::vector<unsigned char> buffer(c.cap + 16, 0xAB);
            dispatch(c.opcode, c.index, 0, buffer.data());
            const std::string got(reinterpret_cast<const char*>(buffer.data()),
                                  strnlen(reinterpret_cast<const char*>(buffer.data()), c.cap));
            // `strnlen` stops at the cap, so a missing terminator shows as a size of `cap` instead
            // of `cap - 1`.
            EXPECT_EQ(got.size(), c.cap - 1) << "opcode " << c.opcode << " length " << length;
            EXPECT_EQ(buffer[c.cap - 1], 0) << "opcode " << c.opcode;
            for (std::size_t i = c.cap; i < buffer.size(); ++i)
                EXPECT_EQ(buffer[i], 0xAB) << "opcode " << c.opcode << " wrote byte " << i;
        }
        const std::string programName = text(vst2::kEffGetProgramName);
        EXPECT_EQ(programName, std::string(name.data(), 23));
    }
}

TEST_F(FixtureRecord, ExceptionsInsideTheEffectNeverReachTheHost)
{
    // Everything is repeated for each arming text, with a disarm at the end so the next round
    // starts clean.
    for (const char* arm : {"fixture-trap", "fixture-trap-int"}) {
        std::string armText = arm;
        ASSERT_EQ(dispatch(vst2::kEffCanDo, 0, 0, armText.data()), 1);
        // Starts as a non-null value so that the null check below proves GetChunk cleared the
        // pointer.
        void* chunk = reinterpret_cast<void*>(1);
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        // Some of these answer non-zero when nothing throws, such as 7 for the vendor version, so
        // 0 shows the exception was turned into an answer.
        const int32_t answering[] = {
            vst2::kEffOpen,
            vst2::kEffGetProgram,
            vst2::kEffGetVendorVersion,
            vst2::kEffGetPlugCategory,
            vst2::kEffMainsChanged,
            vst2::kEffStartProcess,
            vst2::kEffSetSampleRate,
            vst2::kEffSetProgram,
        };
        for (int32_t opcode : answering)
            EXPECT_EQ(dispatch(opcode), 0) << opcode;
        for (int32_t opcode : {vst2::kEffGetParamName, vst2::kEffGetParamDisplay, vst2::kEffGetProgramName,
                               vst2::kEffGetEffectName, vst2::kEffGetProgramNameIndexed})
            EXPECT_EQ(dispatch(opcode, 0, 0, buffer), 0) << opcode;
        EXPECT_EQ(buffer[0], '#');
        EXPECT_EQ(dispatch(vst2::kEffGetChunk, 0, 0, &chunk), 0);
        EXPECT_EQ(chunk, nullptr);
        EXPECT_EQ(dispatch(vst2::kEffSetChunk, 0, 4, buffer), 0);
        // While armed, even the arming text answers 0; the disarm text still gets through.
        EXPECT_EQ(dispatch(vst2::kEffCanDo, 0, 0, armText.data()), 0);

        float samples[4][8] = {};
        float* channels[4] = {samples[0], samples[1], samples[2], samples[3]};
        // Input and output are the same buffers. The samples are not checked; the point is that
        // both process calls and the set return normally.
        effect->processReplacing(effect, channels, channels, 8);
        effect->process(effect, channels, channels, 8);
        effect->setParameter(effect, 0, 0.5f);
        // This 0 is the fallback answer, not the stored value, which is still 1 after the disarm.
        EXPECT_EQ(effect->getParameter(effect, 0), 0.0f);

        std::string disarm = "fixture-disarm";
        ASSERT_EQ(dispatch(vst2::kEffCanDo, 0, 0, disarm.data()), 1);
        EXPECT_EQ(effect->getParameter(effect, 0), 1.0f) << "the trapped set changed nothing";
    }
    // Close still deletes the effect when its close() throws.
    std::string arm = "fixture-trap";
    dispatch(vst2::kEffCanDo, 0, 0, arm.data());
    EXPECT_EQ(dispatch(vst2::kEffClose), 1);
    effect = nullptr;
}

TEST_F(FixtureRecord, EditorGestureReachesTheHostAsBeginAutomateEnd)
{
    ERect* rect = nullptr;
    EXPECT_EQ(dispatch(vst2::kEffEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->bottom, 120);
    EXPECT_EQ(rect->right, 200);
    EXPECT_EQ(dispatch(vst2::kEffEditGetRect, 0, 0, nullptr), 0);
    int parent = 0;
    EXPECT_EQ(dispatch(vst2::kEffEditOpen, 0, 0, &parent), 1);
    EXPECT_EQ(dispatch(vst2::kEffEditIdle), 0);

    // Drops the calls made during creation and opening, so the count below covers only the key
    // presses.
    host.calls.clear();
    // The modifiers travel in the float argument. 1.2e26 is far beyond the range of an int, and
    // converting such a float directly is undefined in C++.
    EXPECT_EQ(dispatch(vst2::kEffEditKeyDown, 'a', 0, nullptr, 1.2e26f), 1)
        << "garbage modifiers are harmless";
    EXPECT_EQ(dispatch(vst2::kEffEditKeyDown, 'b'), 0);
    // All three calls come from 'a'; the unhandled 'b' adds none. The host needs begin before
    // automate and end after it to record the change as one gesture.
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[0].opcode, vst2::kHostBeginEdit);
    EXPECT_EQ(host.calls[1].opcode, vst2::kHostAutomate);
    EXPECT_EQ(host.calls[1].index, 0);
    EXPECT_EQ(host.calls[1].opt, 0.25f);
    EXPECT_EQ(host.calls[2].opcode, vst2::kHostEndEdit);
    EXPECT_EQ(effect->getParameter(effect, 0), 0.25f);
    EXPECT_EQ(dispatch(vst2::kEffEditClose), 1);
}

TEST_F(FixtureRecord, ChunksRestoreBankAndProgram)
{
    void* data = nullptr;
    const intptr_t size = dispatch(vst2::kEffGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    ASSERT_NE(data, nullptr);
    // The bytes are copied at once, using the returned size, because the memory belongs to the
    // plug-in and later GetChunk calls may reuse it.
    const std::string bank(static_cast<const char*>(data), static_cast<std::size_t>(size));

    // Changes the gain of program 0, the current program and the name of program 1, so the bank
    // restore has three things to undo.
    effect->setParameter(effect, 0, 0.125f);
    dispatch(vst2::kEffSetProgram, 0, 1);
    char renamed[] = "renamed";
    dispatch(vst2::kEffSetProgramName, 0, 0, renamed);
    void* preset = nullptr;
    // Index 1 asks for the current program only, index 0 for the whole bank.
    const intptr_t presetSize = dispatch(vst2::kEffGetChunk, 1, 0, &preset);
    ASSERT_GT(presetSize, 0);
    const std::string program(static_cast<const char*>(preset), static_cast<std::size_t>(presetSize));

    // The host's copy restores the saved bank: program 0 current, its gain back at 1.
    std::string copy = bank;
    EXPECT_EQ(dispatch(vst2::kEffSetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()), size);
    EXPECT_EQ(dispatch(vst2::kEffGetProgram), 0);
    EXPECT_EQ(effect->getParameter(effect, 0), 1.0f);
    EXPECT_EQ(text(vst2::kEffGetProgramNameIndexed, 1), "second");

    // A program chunk replaces only the current program.
    copy = program;
    // The preset was saved from program 1, but the bank restore made program 0 current, so it
    // lands there and program 1 keeps its name.
    EXPECT_EQ(dispatch(vst2::kEffSetChunk, 1, static_cast<intptr_t>(copy.size()), copy.data()), presetSize);
    EXPECT_EQ(text(vst2::kEffGetProgramName), "renamed");
    EXPECT_EQ(text(vst2::kEffGetProgramNameIndexed, 1), "second");

    // Garbage, an empty chunk and a negative size leave the state alone.
    std::string garbage = "not a chunk";
    EXPECT_EQ(dispatch(vst2::kEffSetChunk, 0, static_cast<intptr_t>(garbage.size()), garbage.data()), 0);
    EXPECT_EQ(dispatch(vst2::kEffSetChunk, 0, 0, nullptr), 0);
    EXPECT_EQ(dispatch(vst2::kEffSetChunk, 0, -4, garbage.data()), 0);
    EXPECT_EQ(dispatch(vst2::kEffSetChunk, 0, 4, nullptr), 0);
    EXPECT_EQ(text(vst2::kEffGetProgramName), "renamed");

    // Two GetChunk calls: the second pointer holds the second text.
    void* first = nullptr;
    void* second = nullptr;
    dispatch(vst2::kEffGetChunk, 1, 0, &first);
    const intptr_t secondSize = dispatch(vst2::kEffGetChunk, 0, 0, &second);
    EXPECT_EQ(
        std::string(static_cast<const char*>(second), static_cast<std::size_t>(secondSize)).substr(0, 4),
        std::string("kBxF"));
}

} // namespace
