// Test doubles for the editor: an engine answering user data, an effect on our VST 2.4 layer
// that keeps fourteen normalised values and forwards every change to its editor, and a host
// callback that logs what reaches the host.
#pragma once

#include "editor/TessaloquinEditor.h"
#include "editor/createEditor.h"
#include "framework/IKorUnit.h"
#include "platform/vst2/AudioEffectX.h"

#include <charconv>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessa::test {

/** Answers user data from a table; records every key asked for. */
class FakeEngine : public kor::IKorProcessingUnit<float> {
  public:
    std::string className() const override { return "fake"; }
    std::string getUserData(const std::string& key) override
    {
        queries.push_back(key);
        const auto it = answers.find(key);
        if (it == answers.end()) throw std::logic_error("getUserData() called for unknown key");
        return it->second;
    }
    std::map<std::string, std::string> answers{{"Kc_l", ""}, {"Kc_r", ""}, {"Kd_l", ""}, {"Kd_r", ""}};
    std::vector<std::string> queries;
};

/** One call that reached the host. */
struct HostCall {
    int32_t opcode;
    int32_t index;
    float value;
    bool operator==(const HostCall& o) const
    {
        return opcode == o.opcode && index == o.index && value == o.value;
    }
};

inline std::mutex g_hostMutex;
inline std::vector<HostCall> g_hostCalls;

inline intptr_t fakeHost(AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float opt)
{
    if (opcode == vst2::kHostVersion) return 2400;
    std::lock_guard<std::mutex> lock(g_hostMutex);
    g_hostCalls.push_back({opcode, index, opt});
    return 1;
}

inline std::vector<HostCall> takeHostCalls()
{
    std::lock_guard<std::mutex> lock(g_hostMutex);
    std::vector<HostCall> calls;
    calls.swap(g_hostCalls);
    return calls;
}

inline const char* const kNames[14] = {
    "order",   "stereo link", "code warp",   "code rate",     "code mix",   "code method", "cfd freq",
    "cfd dev", "cfd rez",     "decode warp", "decode rotate", "decode rez", "mix",         "out"};
inline const char* const kMethods[5] = {"code fd", "code td", "code+decode", "decode fd", "decode td"};

/** The normalised value that selects coding method `m`. */
inline float methodValue(int m)
{
    return static_cast<float>(m) / 4.f;
}

class FakeEffect : public AudioEffectX {
  public:
    FakeEffect() : AudioEffectX(&fakeHost, 16, 13)
    {
        for (float& v : values)
            v = 0.5f;
        values[5] = methodValue(2);
    }
    void processReplacing(float**, float**, int32_t) override {}

    void setParameter(int32_t index, float value) override
    {
        if (index < 0 || index >= 14) return;
        values[index] = value;
        ++setCalls;
        if (editor != nullptr) editor->setParameter(index, value);
    }
    float getParameter(int32_t index) override { return index >= 0 && index < 14 ? values[index] : 0.f; }
    void getParameterName(int32_t index, char* text) override
    {
        vst2::copyText(text, index >= 0 && index < 14 ? kNames[index] : "");
    }
    void getParameterDisplay(int32_t index, char* text) override
    {
        if (index == 5) {
            int m = static_cast<int>(values[5] * 4.f + 0.5f);
            m = m < 0 ? 0 : (m > 4 ? 4 : m);
            vst2::copyText(text, methodOverride.empty() ? kMethods[m] : methodOverride.c_str());
            return;
        }
        vst2::copyText(text, display(index));
    }
    /** The display text of a parameter other than the coding method. */
    std::string display(int32_t index) const
    {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, values[index], std::chars_format::fixed, 3);
        return "p" + std::to_string(index) + "=" + std::string(buf, r.ptr);
    }

    float values[14];
    int setCalls = 0;
    std::string methodOverride;
};

} // namespace tessa::test
