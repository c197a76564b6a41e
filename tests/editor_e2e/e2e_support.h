// What the end-to-end editor tests share: the built plug-in loaded through the tree's plug-in
// host (the binary interface only: dlopen, the entry point, the record), the edit gestures the
// host saw, and a vowel-like test signal to feed it.
#pragma once

#include "tests/plugin/plugin_host.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

/** One Automate, BeginEdit or EndEdit call that reached the host. */
using EditCall = host::EditEvent;

/** The tests run the plug-in and its editor on their own thread only: no lock needed. */
inline std::vector<EditCall>& editCalls()
{
    return host::hostContext().edits;
}

/** The editor rectangle as the interface hands it out: top, left, bottom, right. */
struct EditorRect {
    int16_t top, left, bottom, right;
};

/** One instance, opened and running at 44.1 kHz with 512-frame blocks. */
class Plugin {
  public:
    Plugin()
    {
        if (plugin_.effect() == nullptr) return;
        plugin_.instance().open(44100.0, 512);
        plugin_.instance().start();
        for (auto& channel : in_)
            channel.assign(512, 0.f);
        for (auto& channel : out_)
            channel.assign(512, 0.f);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    /** Stops and deletes the instance (the interface's Close). */
    void close()
    {
        if (plugin_.effect() == nullptr) return;
        plugin_.instance().stop();
        plugin_.instance().close();
    }

    AEffect* effect() const { return plugin_.effect(); }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.f)
    {
        return plugin_.dispatch(opcode, index, value, ptr, opt);
    }
    std::string display(int32_t index) { return plugin_.instance().parameterDisplay(index); }
    float parameter(int32_t index) { return plugin_.instance().parameter(index); }
    void setParameter(int32_t index, float value) { plugin_.instance().setParameter(index, value); }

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
            in_[0][static_cast<std::size_t>(i)] = in_[1][static_cast<std::size_t>(i)] =
                static_cast<float>(0.2 * v);
        }
        plugin_.process(in_, out_, 512);
    }

  private:
    testhost::Plugin plugin_;
    std::vector<std::vector<float>> in_{4}, out_{4};
    int64_t sample_ = 0;
};

} // namespace e2e
