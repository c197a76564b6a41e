// Opcodes in any order a host could send them: before and after Open, editor open, idle and close
// on the image back end (a null parent window), keys, chunks given and taken, programs, texts,
// parameters and blocks interleaved, Close in the middle and a new instance after it.
//
// Input: a list of operations, each a kind byte and its arguments. Most kinds send one dispatcher
// opcode from the interface's list (or any number at all), with the pointer a host passes for it:
// a text buffer, a text, an ERect**, a void**, chunk bytes, pin properties, a zeroed block.
// What must hold: no crash or sanitizer report; texts within their caps; a chunk pointer stays
// readable until the next GetChunk or Close; every output sample finite.
#include "fuzz/plugin/plugin_driver.h"
#include "platform/vst2/AEffEditor.h"
#include "platform/vst2/TextCaps.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzzhost::Block;
using fuzzhost::Input;
using fuzzhost::Instance;

constexpr int32_t kOpcodes[] = {
    vst2::kEffOpen,
    vst2::kEffClose,
    vst2::kEffSetProgram,
    vst2::kEffGetProgram,
    vst2::kEffSetProgramName,
    vst2::kEffGetProgramName,
    vst2::kEffGetParamLabel,
    vst2::kEffGetParamDisplay,
    vst2::kEffGetParamName,
    vst2::kEffSetSampleRate,
    vst2::kEffSetBlockSize,
    vst2::kEffMainsChanged,
    vst2::kEffEditGetRect,
    vst2::kEffEditOpen,
    vst2::kEffEditClose,
    vst2::kEffEditIdle,
    vst2::kEffIdentify,
    vst2::kEffGetChunk,
    vst2::kEffSetChunk,
    vst2::kEffCanBeAutomated,
    vst2::kEffString2Parameter,
    vst2::kEffGetProgramNameIndexed,
    vst2::kEffGetInputProperties,
    vst2::kEffGetOutputProperties,
    vst2::kEffGetPlugCategory,
    vst2::kEffSetSpeakerArrangement,
    vst2::kEffSetBypass,
    vst2::kEffGetEffectName,
    vst2::kEffGetVendorString,
    vst2::kEffGetProductString,
    vst2::kEffGetVendorVersion,
    vst2::kEffCanDo,
    vst2::kEffGetTailSize,
    vst2::kEffGetVstVersion,
    vst2::kEffEditKeyDown,
    vst2::kEffEditKeyUp,
    vst2::kEffSetEditKnobMode,
    vst2::kEffBeginSetProgram,
    vst2::kEffEndSetProgram,
    vst2::kEffStartProcess,
    vst2::kEffStopProcess,
    vst2::kEffBeginLoadBank,
    vst2::kEffBeginLoadProgram,
    vst2::kEffSetProcessPrecision,
};
constexpr std::size_t kOpcodeCount = sizeof kOpcodes / sizeof kOpcodes[0];

const char* const kCanDo[] = {
    "receiveVstEvents", "sendVstMidiEvent", "bypass", "plugAsChannelInsert", "hasCockosExtensions", "", "x"};

class Session {
  public:
    explicit Session(Input& input) : in(input), plugin(std::make_unique<Instance>()) {}

    void step()
    {
        const uint8_t kind = in.u8();
        if (kind < 150) {
            const int32_t opcode = kOpcodes[in.u8() % kOpcodeCount];
            dispatch(opcode);
        } else if (kind < 165) {
            dispatch(static_cast<int32_t>(in.u8())); // any small number, known or not
        } else if (kind < 170) {
            dispatch(in.i32());
        } else if (kind < 200) {
            const int32_t index = in.flag() ? static_cast<int32_t>(in.u8() % 16) - 1 : in.i32();
            plugin->setParameter(index, in.anyFloat());
        } else if (kind < 215) {
            const int32_t index = in.flag() ? static_cast<int32_t>(in.u8() % 16) - 1 : in.i32();
            FUZZ_REQUIRE(std::isfinite(plugin->getParameter(index)));
        } else {
            // Mostly short blocks, so that the fuzzer spends its time on orders of calls.
            const uint8_t length = in.u8();
            process(length < 255 ? length : static_cast<int>(in.u16() % 2049));
        }
    }

    void finish()
    {
        touchChunk();
        process(128);
        plugin->close();
    }

  private:
    // A chunk pointer handed out must stay readable until the next GetChunk or Close.
    void touchChunk()
    {
        if (chunkData == nullptr) return;
        unsigned sum = 0;
        for (intptr_t i = 0; i < chunkSize; ++i)
            sum += static_cast<unsigned char>(chunkData[i]);
        FUZZ_REQUIRE(chunkData[chunkSize] == '\0');
        (void)sum;
        chunkData = nullptr;
    }

    intptr_t anyValue()
    {
        const uint8_t b = in.u8();
        if (b < 128) return b % 20;
        if (b < 160) return -1 - (b % 4);
        return static_cast<intptr_t>(static_cast<int64_t>(in.u32()) << (in.u8() % 33));
    }

    void process(int frames)
    {
        if (frames > Block::kMaxFrames) frames = Block::kMaxFrames;
        block.tones(frames, clock);
        block.markOutputs(frames);
        plugin->process(block, frames);
        FUZZ_REQUIRE(block.outputsFinite(frames));
    }

    void dispatch(int32_t opcode)
    {
        const int32_t index = in.flag() ? static_cast<int32_t>(in.u8() % 20) - 2 : in.i32();
        intptr_t value = anyValue();
        const float opt = in.anyFloat();
        const std::size_t cap = vst2::textCapFor(opcode);
        switch (opcode) {
        case vst2::kEffClose:
            touchChunk();
            FUZZ_REQUIRE(plugin->dispatch(opcode, index, value, nullptr, opt) == 1);
            // The record is gone: the host forgets it and builds a new instance.
            plugin->forget();
            plugin = std::make_unique<Instance>();
            editorOpen = false;
            return;
        case vst2::kEffGetProgramName:
        case vst2::kEffGetParamLabel:
        case vst2::kEffGetParamDisplay:
        case vst2::kEffGetParamName:
        case vst2::kEffGetProgramNameIndexed:
        case vst2::kEffGetEffectName:
        case vst2::kEffGetVendorString:
        case vst2::kEffGetProductString: {
            char buffer[512];
            std::memset(buffer, 0x7f, sizeof buffer);
            plugin->dispatch(opcode, index, value, buffer, opt);
            for (std::size_t i = cap; i < sizeof buffer; ++i)
                FUZZ_REQUIRE(buffer[i] == 0x7f);
            return;
        }
        case vst2::kEffSetProgramName:
        case vst2::kEffString2Parameter:
        case vst2::kEffCanDo: {
            std::string text = opcode == vst2::kEffCanDo && in.flag() ? kCanDo[in.u8() % 7] : in.text(300);
            std::vector<char> buffer(text.begin(), text.end());
            buffer.push_back('\0');
            plugin->dispatch(opcode, index, value, buffer.data(), opt);
            return;
        }
        case vst2::kEffEditGetRect: {
            ERect* rect = nullptr;
            const intptr_t answer = plugin->dispatch(opcode, index, value, &rect, opt);
            if (answer != 0) {
                FUZZ_REQUIRE(rect != nullptr);
                FUZZ_REQUIRE(rect->bottom >= rect->top && rect->right >= rect->left);
            }
            return;
        }
        case vst2::kEffEditOpen: {
            // A null parent builds the editor on its image back end. Without a display a
            // non-null parent must fail cleanly.
            void* parent = nullptr;
            if (std::getenv("DISPLAY") == nullptr && in.u8() % 8 == 0) parent = reinterpret_cast<void*>(0x2a);
            const intptr_t answer = plugin->dispatch(opcode, index, value, parent, opt);
            if (parent == nullptr && !editorOpen) FUZZ_REQUIRE(answer == 1);
            if (answer == 1) editorOpen = true;
            return;
        }
        case vst2::kEffEditClose:
            plugin->dispatch(opcode, index, value, nullptr, opt);
            editorOpen = false;
            return;
        case vst2::kEffGetChunk: {
            touchChunk();
            void* data = nullptr;
            const intptr_t size = plugin->dispatch(opcode, index, value, &data, opt);
            FUZZ_REQUIRE(size > 0 && data != nullptr);
            chunkData = static_cast<const char*>(data);
            chunkSize = size;
            saved.assign(chunkData, static_cast<std::size_t>(size));
            return;
        }
        case vst2::kEffSetChunk: {
            std::string bytes;
            const uint8_t how = in.u8() % 4;
            if (how == 0) {
                bytes = in.bytes(in.u16() % 2048);
            } else {
                bytes = saved;
                if (how == 2 && !bytes.empty()) bytes.resize(in.u32() % bytes.size());
                if (how == 3 && !bytes.empty()) bytes[in.u32() % bytes.size()] = static_cast<char>(in.u8());
            }
            std::vector<char> copy(bytes.begin(), bytes.end());
            const intptr_t answer = plugin->dispatch(opcode, index, static_cast<intptr_t>(copy.size()),
                                                     copy.empty() ? nullptr : copy.data(), opt);
            FUZZ_REQUIRE(answer == static_cast<intptr_t>(copy.size()));
            return;
        }
        case vst2::kEffGetInputProperties:
        case vst2::kEffGetOutputProperties: {
            vst2::PinProperties pin{};
            plugin->dispatch(opcode, index, value, &pin, opt);
            FUZZ_REQUIRE(::strnlen(pin.label, sizeof pin.label) < sizeof pin.label);
            FUZZ_REQUIRE(::strnlen(pin.shortLabel, sizeof pin.shortLabel) < sizeof pin.shortLabel);
            return;
        }
        case vst2::kEffSetSpeakerArrangement:
        case vst2::kEffBeginLoadBank:
        case vst2::kEffBeginLoadProgram: {
            alignas(16) unsigned char input[1024] = {};
            alignas(16) unsigned char output[1024] = {};
            if (opcode == vst2::kEffSetSpeakerArrangement) value = reinterpret_cast<intptr_t>(input);
            plugin->dispatch(opcode, index, value, output, opt);
            return;
        }
        case vst2::kEffSetProgram:
            if (in.flag()) value = in.u8() % 18;
            plugin->dispatch(opcode, index, value, nullptr, opt);
            return;
        default: {
            // Opcodes without a pointer argument, and numbers the interface does not define: a
            // host that sends one of those passes nothing or a block of its own memory.
            alignas(16) unsigned char scratch[1024] = {};
            plugin->dispatch(opcode, index, value, in.flag() ? scratch : nullptr, opt);
            return;
        }
        }
    }

    Input& in;
    std::unique_ptr<Instance> plugin;
    Block block;
    long clock = 0;
    bool editorOpen = false;
    const char* chunkData = nullptr;
    intptr_t chunkSize = 0;
    std::string saved;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Input in(data, size);
    Session session(in);
    while (!in.empty())
        session.step();
    session.finish();
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzhost::module(); // loaded before the first input, so its coverage counts from the start
    return 0;
}
