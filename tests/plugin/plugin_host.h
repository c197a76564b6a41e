// The built Tessaloquin.so as the plug-in tests see it: loaded through the tree's plug-in host
// (host/PluginHost), reached through the binary interface only, as a DAW reaches it.
#pragma once

#include "host/HostError.h"
#include "host/PluginHost.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace testhost {

/** Four input and four output channels of one block, zeroed, with the pointer arrays that
 *  processReplacing takes. Not copyable: the pointers point into the vectors. */
struct BlockBuffers {
    std::vector<float> in[4], out[4];
    float* ins[4];
    float* outs[4];
    explicit BlockBuffers(std::size_t frames)
    {
        for (int c = 0; c < 4; ++c) {
            in[c].assign(frames, 0.f);
            out[c].assign(frames, 0.f);
            ins[c] = in[c].data();
            outs[c] = out[c].data();
        }
    }
    BlockBuffers(const BlockBuffers&) = delete;
    BlockBuffers& operator=(const BlockBuffers&) = delete;
};

/** The module, loaded on first use and never unloaded: its libraries (pixman, fontconfig) keep
 *  allocations of their own while loaded, which the sanitizers' leak checker would report after
 *  every unload, with no module left to name in a suppression. Null when it does not load. */
inline std::shared_ptr<host::PluginModule> tessaloquin(std::string* whyNot = nullptr)
{
    static std::shared_ptr<host::PluginModule>* kept = nullptr;
    static std::string failure;
    if (kept == nullptr) {
        try {
            kept =
                new std::shared_ptr<host::PluginModule>(std::make_shared<host::PluginModule>(TESSALOQUIN_SO));
        } catch (const host::HostError& e) {
            failure = e.what();
        }
    }
    if (whyNot != nullptr) *whyNot = failure;
    return kept != nullptr ? *kept : nullptr;
}

/** One instance, made by the entry point and closed when it goes. effect() is null when the
 *  module does not load or the entry point answers no record; error() says why. */
class Plugin {
  public:
    Plugin()
    {
        const std::shared_ptr<host::PluginModule> module = tessaloquin(&why);
        if (module == nullptr) return;
        try {
            plugin = std::make_unique<host::PluginInstance>(module, "test");
        } catch (const host::HostError& e) {
            why = e.what();
        }
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    AEffect* effect() const { return plugin ? plugin->record() : nullptr; }
    host::PluginInstance& instance() { return *plugin; }
    void* handle() const { return plugin ? plugin->module().handle() : nullptr; }
    const std::string& error() const { return why; }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.f)
    {
        return plugin->dispatch(opcode, index, value, ptr, opt);
    }
    /** A text opcode's answer in a buffer filled with 'Z' beforehand: what the plug-in leaves
     *  untouched reads as 'Z's. */
    std::string text(int32_t opcode, int32_t index = 0)
    {
        char buffer[300];
        std::memset(buffer, 'Z', sizeof buffer);
        buffer[sizeof buffer - 1] = 0;
        dispatch(opcode, index, 0, buffer);
        return buffer;
    }
    std::string chunk(bool preset)
    {
        const std::vector<char> bytes = plugin->getChunk(preset);
        return std::string(bytes.begin(), bytes.end());
    }
    intptr_t setChunk(const std::string& bytes, bool preset)
    {
        return plugin->setChunk(std::vector<char>(bytes.begin(), bytes.end()), preset);
    }
    void process(std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out, int32_t frames)
    {
        float* ins[4];
        float* outs[4];
        for (int c = 0; c < 4; ++c) {
            ins[c] = in[static_cast<std::size_t>(c)].data();
            outs[c] = out[static_cast<std::size_t>(c)].data();
        }
        plugin->process(ins, outs, frames);
    }

  private:
    std::unique_ptr<host::PluginInstance> plugin;
    std::string why;
};

} // namespace testhost
