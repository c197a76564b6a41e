// What a knob group needs from the editor that builds it.
// Threads: [ui].
#pragma once

class AudioEffect;
class CControl;
class CControlListener;
class CParamDisplay;

namespace tessa {

class IControlRegistrar {
  public:
    virtual ~IControlRegistrar() = default;
    /** Records `control` as the control for `tag`; `display` is an optional value display
     *  beside it (none is passed at present). */
    virtual void registerControl(CControl* control, long tag, CParamDisplay* display) = 0;
    /** The listener every control reports to. */
    virtual CControlListener* getControlListener() = 0;
    /** The effect whose parameters the controls show. */
    virtual AudioEffect* getAudioEffect() = 0;
};

} // namespace tessa
