// The plug-in's editor: a fixed 644 x 480 window with fourteen knob groups, three live
// displays of reflection coefficients and an about strip along the top edge.
//
// Threads: open, close, idle, the timer message and every control event run on the host's
// user-interface thread (the one that called open). setParameter may come from any thread:
// on the user-interface thread it updates the views at once; from any other thread (host
// automation, preset loading, even the audio thread) it only records the value, lock-free and
// without allocating, and the next idle or timer message applies what was recorded, the last
// value of each parameter, in the order the parameters last changed.
#pragma once

#include "editor/AEffGUIEditor.h"
#include "editor/IControlRegistrar.h"
#include "editor/LabelKnobDisplay.h"
#include "framework/IKorUnit.h"
#include "platform/gui/CBaseObject.h"
#include "platform/gui/CControl.h"
#include "resources/EditorLayout.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CVSTGUITimer;

namespace tessa {

class CoefficientDisplayView;

class TessaloquinEditor : public AEffGUIEditor,
                          public CControlListener,
                          public IControlRegistrar,
                          public CBaseObject {
  public:
    static constexpr int kControlSlots = layout::kControlCount;
    static constexpr int kWidth = layout::kWidth;
    static constexpr int kHeight = layout::kHeight;
    static constexpr uint32_t kTimerIntervalMs = 100;

    /** Closed; nothing is loaded or drawn. `engine` is used, never owned. */
    TessaloquinEditor(AudioEffect* effect, kor::IKorProcessingUnit<float>* engineUnit);
    /** Closes the window first when it is still open. Never touches the engine. */
    ~TessaloquinEditor() override;

    /** Builds the window in the host's window `systemWindow` (an X11 Window id; null builds it
     *  off screen). Answers false, with nothing left behind, when the window cannot be made. */
    bool open(void* systemWindow) override;
    void close() override;
    /** Applies recorded parameter changes, then events, timers and redraw. */
    void idle() override;

    /** [any] The effect applied a parameter change (normalised value); see the file comment. */
    void setParameter(int32_t index, float value) override;

    void valueChanged(CControl* control) override;

    void registerControl(CControl* control, long tag, CParamDisplay* display) override;
    CControlListener* getControlListener() override { return this; }
    AudioEffect* getAudioEffect() override { return effect; }

    /** The timer message refreshes the coefficient displays; any other message is not handled. */
    CMessageResult notify(CBaseObject* sender, const char* message) override;

    /** Floats read as a standard stream reads them (C locale), each optionally followed by one
     *  comma, up to the first place that holds no number. */
    static std::vector<float> CommaSeparatedFloatToVector(const std::string& text);

    // Inspection, for tests and tools. [ui]
    const std::vector<std::shared_ptr<LabelKnobDisplay>>& getKnobs() const { return knobs; }
    CControl* getControl(int tag) const { return tag >= 0 && tag < kControlSlots ? controls[tag] : nullptr; }
    CoefficientDisplayView* getCoderLeftView() const { return coderLeftView; }
    CoefficientDisplayView* getCoderRightView() const { return coderRightView; }
    CoefficientDisplayView* getDecoderLeftView() const { return decoderLeftView; }
    CVSTGUITimer* getTimer() const { return timer; }
    /** [any] Whether changes recorded from other threads wait for the next idle. */
    bool hasPendingParameters() const { return pending_.mask.load(std::memory_order_acquire) != 0; }

  private:
    /** The effect-to-editor update on the user-interface thread. */
    void applyParameter(int32_t index, float value);
    void applyPendingParameters();
    void applyEnableRules(const std::string& methodText);

    /** Lock-free record of changes that arrived on other threads. */
    struct PendingParameters {
        std::atomic<float> value[kControlSlots];
        std::atomic<uint64_t> stamp[kControlSlots];
        std::atomic<uint32_t> mask{0};
        std::atomic<uint64_t> clock{0};
        PendingParameters();
        void record(int32_t index, float v);
    };
    static_assert(std::atomic<float>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
                      std::atomic<uint32_t>::is_always_lock_free &&
                      std::atomic<std::thread::id>::is_always_lock_free,
                  "recording from the audio thread must not lock");

    CVSTGUITimer* timer = nullptr;
    std::array<CControl*, kControlSlots> controls{};
    std::vector<std::shared_ptr<LabelKnobDisplay>> knobs;
    CoefficientDisplayView* coderLeftView = nullptr;
    CoefficientDisplayView* coderRightView = nullptr;
    CoefficientDisplayView* decoderLeftView = nullptr;
    kor::IKorProcessingUnit<float>* engine;

    std::atomic<bool> open_{false};
    std::atomic<std::thread::id> uiThread_{};
    PendingParameters pending_;
};

} // namespace tessa
