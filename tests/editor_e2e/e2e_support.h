// What the end-to-end editor tests share: the built plug-in loaded through the binary interface
// only (dlopen, the entry point, the record), a host callback that records edit gestures, and a
// vowel-like test signal to feed it.
#pragma once

#include "platform/vst2/AEffect.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace e2e {

/** One Automate, BeginEdit or EndEdit call that reached the host. */
struct EditCall {
    int32_t opcode;
    int32_t index;
    float value; ///< Automate only
};

/** The tests run the plug-in on their own thread only: no lock needed. */
inline std::vector<EditCall>& editCalls()
{
    static std::vector<EditCall> calls;
    return calls;
}

inline intptr_t hostCallback(AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float opt)
{
    switch (opcode) {
    case vst2::kHostVersion:
        return vst2::kInterfaceVersion;
    case vst2::kHostGetSampleRate:
        return 44100;
    case vst2::kHostGetBlockSize:
        return 512;
    case vst2::kHostAutomate:
        editCalls().push_back({opcode, index, opt});
        return 0;
    case vst2::kHostBeginEdit:
    case vst2::kHostEndEdit:
        editCalls().push_back({opcode, index, 0.f});
        return 1;
    default:
        return 0;
    }
}

/** The editor rectangle as the interface hands it out: top, left, bottom, right. */
struct EditorRect {
    int16_t top, left, bottom, right;
};

/** The module stays mapped until the process ends: the leak checker then still reaches what
 *  its libraries keep in static caches, and names their frames in any report. */
inline void* pluginModule()
{
    static void* handle = dlopen(TESSALOQUIN_SO, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

/** One instance, opened and running at 44.1 kHz with 512-frame blocks. */
class Plugin {
  public:
    Plugin()
    {
        void* module = pluginModule();
        if (module == nullptr) return;
        using Entry = AEffect* (*)(audioMasterCallback);
        auto entry = reinterpret_cast<Entry>(dlsym(module, "VSTPluginMain"));
        if (entry == nullptr) return;
        effect_ = entry(&hostCallback);
        if (effect_ == nullptr) return;
        dispatch(vst2::kEffOpen);
        dispatch(vst2::kEffSetSampleRate, 0, 0, nullptr, 44100.f);
        dispatch(vst2::kEffSetBlockSize, 0, 512);
        dispatch(vst2::kEffMainsChanged, 0, 1);
        dispatch(vst2::kEffStartProcess);
        for (auto& channel : in_) channel.assign(512, 0.f);
        for (auto& channel : out_) channel.assign(512, 0.f);
    }
    ~Plugin() { close(); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    /** Stops and deletes the instance (the interface's Close). */
    void close()
    {
        if (effect_ == nullptr) return;
        dispatch(vst2::kEffStopProcess);
        dispatch(vst2::kEffMainsChanged, 0, 0);
        dispatch(vst2::kEffClose);
        effect_ = nullptr;
    }

    AEffect* effect() const { return effect_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.f)
    {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }
    std::string display(int32_t index)
    {
        char text[512] = {};
        dispatch(vst2::kEffGetParamDisplay, index, 0, text);
        text[sizeof text - 1] = 0;
        return text;
    }
    float parameter(int32_t index) { return effect_->getParameter(effect_, index); }
    void setParameter(int32_t index, float value) { effect_->setParameter(effect_, index, value); }

    /** Width and height the editor asks for; 0, 0 when it answers nothing. */
    std::pair<int, int> editorSize()
    {
        EditorRect* rect = nullptr;
        if (dispatch(vst2::kEffEditGetRect, 0, 0, &rect) == 0 || rect == nullptr) return {0, 0};
        return {rect->right - rect->left, rect->bottom - rect->top};
    }

    /** One block of a vowel-like tone (a 110 Hz pulse train through two formant peaks) on
     *  inputs 1 and 2: it gives the analysers coefficients worth drawing. */
    void processBlock()
    {
        for (int i = 0; i < 512; ++i, ++sample_) {
            const double t = static_cast<double>(sample_) / 44100.0;
            double v = 0.0;
            for (int h = 1; h <= 30; ++h) {
                const double f = 110.0 * h;
                const double formants = 1.0 / (1.0 + std::pow((f - 700.0) / 150.0, 2)) +
                                        0.5 / (1.0 + std::pow((f - 1200.0) / 200.0, 2));
                v += formants * std::sin(2.0 * M_PI * f * t);
            }
            in_[0][static_cast<std::size_t>(i)] = in_[1][static_cast<std::size_t>(i)] = static_cast<float>(0.2 * v);
        }
        float* ins[4];
        float* outs[4];
        for (std::size_t c = 0; c < 4; ++c) {
            ins[c] = in_[c].data();
            outs[c] = out_[c].data();
        }
        effect_->processReplacing(effect_, ins, outs, 512);
    }

  private:
    AEffect* effect_ = nullptr;
    std::vector<float> in_[4], out_[4];
    int64_t sample_ = 0;
};

} // namespace e2e
