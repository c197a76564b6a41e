// Editor base of our VST 2.4 layer: what the dispatcher's editor opcodes reach.
//
// Threads: every operation runs on the host's user-interface thread.
#pragma once

#include <cstdint>

class AudioEffect;

/** Editor rectangle in the order the binary interface lays it out: top, left, bottom, right. */
struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

class AEffEditor {
  public:
    /** Registers nothing by itself: AudioEffect::setEditor hands the editor to the effect. */
    explicit AEffEditor(AudioEffect* effect) : effect(effect) {}
    virtual ~AEffEditor() = default;

    /** Stores a pointer to the editor's own rectangle; answers false when there is none. */
    virtual bool getRect(ERect** rect)
    {
        *rect = nullptr;
        return false;
    }
    /** ptr is the host's parent window (an X11 Window id cast to a pointer). */
    virtual bool open(void* ptr)
    {
        systemWindow = ptr;
        return false;
    }
    virtual void close() { systemWindow = nullptr; }
    virtual bool isOpen() { return systemWindow != nullptr; }
    /** Called by the host at its idle rate; drives events and timers of an open window. */
    virtual void idle() {}
    /** Keys the host forwards to an open editor: ASCII character, virtual key code and
     *  modifier bits. Answer true when the key was used (the host then drops it). */
    virtual bool onKeyDown(int32_t character, int32_t virtualKey, int32_t modifiers)
    {
        (void)character, (void)virtualKey, (void)modifiers;
        return false;
    }
    virtual bool onKeyUp(int32_t character, int32_t virtualKey, int32_t modifiers)
    {
        (void)character, (void)virtualKey, (void)modifiers;
        return false;
    }
    /** The host's preferred knob gesture: 0 circular, 1 circular relative, 2 linear. */
    virtual bool setKnobMode(int32_t mode)
    {
        (void)mode;
        return false;
    }
    /** The effect tells its editor of every parameter change, from whichever thread made it
     *  (host automation threads included); an editor applies it to its views on its own thread. */
    virtual void setParameter(int32_t /*index*/, float /*value*/) {}

  protected:
    AudioEffect* effect;
    void* systemWindow = nullptr;
};
