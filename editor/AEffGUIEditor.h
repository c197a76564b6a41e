// The editor base that joins our toolkit to the VST 2.4 editor opcodes: the glue between
// platform/gui (which knows nothing of the plug-in format) and platform/vst2.
//
// It holds the effect, the rectangle the host asks for and the frame (null while closed);
// idle() reads the window's events, polls the timers and redraws; the frame's edit gestures
// reach the effect's beginEdit/endEdit (and so the host). A derived editor builds its frame
// in open() and releases it in close().
// Threads: [ui] for everything except setParameter (AEffEditor's), which a derived editor
// documents.
#pragma once

#include "platform/gui/CFrame.h"
#include "platform/vst2/AEffEditor.h"

#include <cstdint>

class AEffGUIEditor : public AEffEditor, public CEditorInterface {
  public:
    /** Registers itself with `effect` (setEditor), which then owns it. */
    explicit AEffGUIEditor(AudioEffect* effect);
    /** Releases a frame a derived editor left open. */
    ~AEffGUIEditor() override;

    /** Points at the editor rectangle; answers true (also before the first open). */
    bool getRect(ERect** rect) override;
    /** Records the parent window; answers true. Derived editors build the frame after it. */
    bool open(void* ptr) override;
    void close() override;
    bool isOpen() override { return frame != nullptr; }
    /** Events, then due timers, then redraw of what became dirty. */
    void idle() override;

    /** Edit gestures of the frame's controls, by tag, forwarded to the effect. */
    void beginEdit(int32_t index) override;
    void endEdit(int32_t index) override;

    CFrame* getFrame() const { return frame; }

  protected:
    ERect rect{0, 0, 0, 0};
    CFrame* frame = nullptr;
};
