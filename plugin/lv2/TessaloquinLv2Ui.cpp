// The LV2 edition's editor: the VST edition's editor (editor/) in an X11 UI (ui:X11UI) embedded
// in the host's ui:parent window and driven by the idle interface.
//
// The editor talks to an effect object; here that is a stand-in that owns a second engine used
// only for parameter texts (names, display values, normalised values), never for sound:
//  * a knob the user turns: the stand-in sets its engine by the normalised value, reads back the
//    plain value and writes it to the control port (the DSP side takes it as any port change);
//  * a port the host changed (port_event): the stand-in sets its engine by the plain value and
//    shows the normalised one.
// The coefficient views read the DSP side's engine directly when the host offers instance access
// and data access (the plug-in hands out its engine as an extension, whose coefficient copy is
// published lock-free by the audio thread); without them the views stay empty.
#include "editor/createEditor.h"
#include "framework/IKorUnit.h"
#include "framework/parameter_info.h"
#include "framework/text.h"
#include "platform/vst2/AudioEffectX.h"
#include "platform/vst2/TextCaps.h"
#include "plugin/lv2/Lv2Ports.h"

#include <X11/Xlib.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tessa::lv2 {

namespace {

intptr_t silentHost(AEffect*, int32_t, int32_t, intptr_t, void*, float)
{
    return 0;
}

class UiEffect : public AudioEffectX {
  public:
    UiEffect(LV2UI_Write_Function write, LV2UI_Controller controller)
        : AudioEffectX(silentHost, 1, static_cast<int32_t>(kControlCount)), write(write),
          controller(controller), mirror(kor::createTessaloquin<float>())
    {
        for (unsigned long i = 0; i < kControlCount; ++i)
            names.push_back(mirror->parameterInfoFor(i)->name);
        mirror->setProgramIndex(0);
    }

    void setParameter(int32_t index, float value) override
    {
        if (static_cast<uint32_t>(index) >= kControlCount) return;
        const std::string& name = names[static_cast<std::size_t>(index)];
        mirror->setParameter(name, kor::text::formatFloat(value), true);
        const float plain = kor::text::parseFloat(mirror->parameter(name, false));
        write(controller, kFirstControl + static_cast<uint32_t>(index), sizeof plain, 0, &plain);
    }

    float getParameter(int32_t index) override
    {
        if (static_cast<uint32_t>(index) >= kControlCount) return 0.f;
        try {
            return kor::text::parseFloat(mirror->parameter(names[static_cast<std::size_t>(index)], true));
        } catch (...) {
            return 0.f;
        }
    }

    void getParameterName(int32_t index, char* text) override
    {
        if (static_cast<uint32_t>(index) < kControlCount)
            vst2::copyText(text, names[static_cast<std::size_t>(index)]);
    }

    void getParameterDisplay(int32_t index, char* text) override
    {
        if (static_cast<uint32_t>(index) >= kControlCount) return;
        try {
            vst2::copyText(text, mirror->parameterString(names[static_cast<std::size_t>(index)]));
        } catch (...) {
        }
    }

    void getParameterLabel(int32_t index, char* label) override
    {
        if (static_cast<uint32_t>(index) >= kControlCount) return;
        try {
            vst2::copyText(label, mirror->parameterUnit(names[static_cast<std::size_t>(index)]));
        } catch (...) {
        }
    }

    /** The host reports a control port's plain value. */
    void portEvent(uint32_t port, float plain)
    {
        if (port < kFirstControl || port >= kPortCount) return;
        const uint32_t index = port - kFirstControl;
        mirror->setParameter(names[index], kor::text::formatFloat(plain), false);
        if (editor)
            editor->setParameter(static_cast<int32_t>(index), getParameter(static_cast<int32_t>(index)));
    }

    /** A knob gesture begins or ends: the host's touch feature hears of it where it offers one
     *  (automation recording in Ardour, say). */
    bool beginEdit(int32_t index) override { return touchPort(index, true); }
    bool endEdit(int32_t index) override { return touchPort(index, false); }

    void processReplacing(float**, float**, int32_t) override {}

    const LV2UI_Touch* touch = nullptr;

  private:
    bool touchPort(int32_t index, bool grabbed)
    {
        if (!touch || !touch->touch || static_cast<uint32_t>(index) >= kControlCount) return false;
        touch->touch(touch->handle, kFirstControl + static_cast<uint32_t>(index), grabbed);
        return true;
    }

    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    std::unique_ptr<kor::IKorProcessingUnit<float>> mirror;
    std::vector<std::string> names;
};

struct Ui {
    std::unique_ptr<UiEffect> effect;
    AEffEditor* editor = nullptr;
};

/** The child window the editor made in `parent` (the last one of the editor's size). */
unsigned long childOf(unsigned long parent, int width, int height)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    Window root = 0, up = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, static_cast<Window>(parent), &root, &up, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display, children[i], &a) && a.width == width && a.height == height)
                found = children[i];
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features)
{
    void* parent = nullptr;
    LV2_Handle instance = nullptr;
    const LV2_Extension_Data_Feature* data = nullptr;
    const LV2UI_Touch* touch = nullptr;
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
        if (!(*f)->URI) continue;
        if (std::strcmp((*f)->URI, LV2_UI__touch) == 0) touch = static_cast<const LV2UI_Touch*>((*f)->data);
        if (std::strcmp((*f)->URI, LV2_UI__parent) == 0) parent = (*f)->data;
        if (std::strcmp((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0) instance = (*f)->data;
        if (std::strcmp((*f)->URI, LV2_DATA_ACCESS_URI) == 0)
            data = static_cast<const LV2_Extension_Data_Feature*>((*f)->data);
    }
    if (!parent || !write) return nullptr;
    try {
        void* engine = nullptr;
        if (instance && data && data->data_access) {
            if (const auto* access = static_cast<const EngineAccess*>(data->data_access(kEngineAccessUri)))
                engine = access->engine(instance);
        }
        auto ui = std::make_unique<Ui>();
        ui->effect = std::make_unique<UiEffect>(write, controller);
        ui->effect->touch = touch;
        ui->editor = createEditor(ui->effect.get(), engine);
        if (!ui->editor || !ui->editor->open(parent)) return nullptr;
        ERect* rect = nullptr;
        ui->editor->getRect(&rect);
        const int width = rect ? rect->right - rect->left : 0, height = rect ? rect->bottom - rect->top : 0;
        *widget =
            reinterpret_cast<LV2UI_Widget>(childOf(reinterpret_cast<unsigned long>(parent), width, height));
        for (const LV2_Feature* const* f = features; f && *f; ++f) {
            if ((*f)->URI && std::strcmp((*f)->URI, LV2_UI__resize) == 0) {
                const auto* resize = static_cast<const LV2UI_Resize*>((*f)->data);
                if (resize && resize->ui_resize) resize->ui_resize(resize->handle, width, height);
            }
        }
        return ui.release();
    } catch (...) {
        return nullptr;
    }
}

void cleanup(LV2UI_Handle h)
{
    auto* ui = static_cast<Ui*>(h);
    try {
        if (ui->editor && ui->editor->isOpen()) ui->editor->close();
    } catch (...) {
    }
    delete ui; // the effect owns the editor and deletes it
}

void portEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    if (format != 0 || size != sizeof(float) || !buffer) return;
    try {
        float value;
        std::memcpy(&value, buffer, sizeof value);
        static_cast<Ui*>(h)->effect->portEvent(port, value);
    } catch (...) {
    }
}

int idle(LV2UI_Handle h)
{
    try {
        static_cast<Ui*>(h)->editor->idle();
    } catch (...) {
    }
    return 0;
}

const LV2UI_Idle_Interface idleInterface = {idle};

const void* extensionData(const char* uri)
{
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idleInterface;
    return nullptr;
}

const LV2UI_Descriptor descriptor = {kUiUri, instantiate, cleanup, portEvent, extensionData};

} // namespace
} // namespace tessa::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &tessa::lv2::descriptor : nullptr;
}
