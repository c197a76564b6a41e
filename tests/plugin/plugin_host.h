// Loads the built Tessaloquin.so through the binary interface only, as a host does.
#pragma once

#include "platform/vst2/AEffect.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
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

struct Recorded {
    std::mutex mutex;
    std::vector<std::pair<int32_t, float>> automated;
    std::atomic<int> versionAnswer{2400};
    std::atomic<int> sampleRate{44100};
};

inline Recorded& recorded()
{
    static Recorded r;
    return r;
}

inline intptr_t callback(AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float opt)
{
    switch (opcode) {
    case vst2::kHostVersion: return recorded().versionAnswer.load();
    case vst2::kHostGetSampleRate: return recorded().sampleRate.load();
    case vst2::kHostAutomate: {
        std::lock_guard<std::mutex> lock(recorded().mutex);
        recorded().automated.emplace_back(index, opt);
        return 0;
    }
    default: return 0;
    }
}

class Plugin {
public:
    Plugin()
    {
        // One reference held for the whole run: the module's libraries (pixman) keep allocations
        // of their own while loaded, which the sanitizers' leak checker reports after every
        // unload, with no module left to name in a suppression.
        static void* const keptLoaded = dlopen(TESSALOQUIN_SO, RTLD_NOW | RTLD_LOCAL);
        (void)keptLoaded;
        handle_ = dlopen(TESSALOQUIN_SO, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        using Entry = AEffect* (*)(vst2::HostCallback);
        auto entry = reinterpret_cast<Entry>(dlsym(handle_, "VSTPluginMain"));
        if (entry) effect_ = entry(&callback);
    }
    ~Plugin()
    {
        if (effect_) dispatch(vst2::kEffClose);
        if (handle_) dlclose(handle_);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    AEffect* effect() const { return effect_; }
    void* handle() const { return handle_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.f)
    {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }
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
        void* data = nullptr;
        const intptr_t size = dispatch(vst2::kEffGetChunk, preset ? 1 : 0, 0, &data);
        return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    intptr_t setChunk(const std::string& bytes, bool preset)
    {
        std::vector<char> copy(bytes.begin(), bytes.end());
        return dispatch(vst2::kEffSetChunk, preset ? 1 : 0, static_cast<intptr_t>(copy.size()),
                        copy.empty() ? nullptr : copy.data());
    }
    void process(std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out, int32_t frames)
    {
        float* ins[4];
        float* outs[4];
        for (int c = 0; c < 4; ++c) {
            ins[c] = in[static_cast<std::size_t>(c)].data();
            outs[c] = out[static_cast<std::size_t>(c)].data();
        }
        effect_->processReplacing(effect_, ins, outs, frames);
    }

private:
    void* handle_ = nullptr;
    AEffect* effect_ = nullptr;
};

} // namespace testhost
