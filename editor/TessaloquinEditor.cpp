/*
 * Runs the editor window: open builds the frame, knob groups and coefficient displays, and close
 * takes them down again. Parameter changes enter through setParameter; those from other threads
 * wait in pending_ until idle or the timer message applies them, and all of them end in
 * applyParameter, which updates control, text and enable states. In the other direction,
 * valueChanged passes a moved control to the effect. The timer message also reads the engine's
 * coefficients as text and hands them to the displays. open_ and uiThread_ decide which path a
 * change takes, so their order of writing matters.
 */
#include "editor/TessaloquinEditor.h"

#include "editor/BitmapPtr.h"
#include "editor/CoefficientDisplayView.h"
#include "editor/EditorResources.h"
#include "editor/createEditor.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/CSplashScreen.h"
#include "platform/gui/CTextLabel.h"
#include "platform/gui/CVSTGUITimer.h"
#include "platform/vst2/AudioEffectX.h"

#include <locale>
#include <sstream>
#include <utility>

namespace tessa {
namespace {

/** Forgets a view that has not been handed to the frame when building the window fails. */
template <typename T> struct Unadded {
    T* view = nullptr;
    explicit Unadded(T* v) : view(v) {}
    ~Unadded()
    {
        if (view != nullptr) view->forget();
    }
    // Gives up the reference without forgetting it; the destructor then finds null and does
    // nothing.
    T* release()
    {
        T* v = view;
        view = nullptr;
        return v;
    }
};

} // namespace

TessaloquinEditor::PendingParameters::PendingParameters()
{
    for (int i = 0; i < kControlSlots; ++i) {
        value[i].store(0.f, std::memory_order_relaxed);
        stamp[i].store(0, std::memory_order_relaxed);
    }
}

// The value and stamp are written before the mask bit, whose release pairs with the acquire in
// applyPendingParameters: a reader that sees the bit also sees them. A second change before the
// next pass overwrites the first. The index must already be within the slots, since it is used
// unchecked here.
void TessaloquinEditor::PendingParameters::record(int32_t index, float v)
{
    value[index].store(v, std::memory_order_relaxed);
    stamp[index].store(clock.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    mask.fetch_or(1u << index, std::memory_order_release);
}

TessaloquinEditor::TessaloquinEditor(AudioEffect* effect, kor::IKorProcessingUnit<float>* engineUnit)
    : AEffGUIEditor(effect), engine(engineUnit)
{
    useEmbeddedBitmaps();
    rect.top = 0;
    rect.left = 0;
    rect.bottom = kHeight;
    rect.right = kWidth;
}

TessaloquinEditor::~TessaloquinEditor()
{
    // Done here rather than left to the base destructor, which would release the frame but knows
    // nothing of the timer or the knob groups.
    if (frame != nullptr) close();
}

bool TessaloquinEditor::open(void* systemWindow)
{
    // A second open keeps the existing window.
    if (frame != nullptr) return true;
    AEffGUIEditor::open(systemWindow);

    const auto bitmap = [](layout::BitmapId id) {
        return std::make_unique<BitmapPtr>(layout::kBitmaps[id].file, layout::kBitmaps[id].frames);
    };
    const auto box = [](const layout::Box& b) { return CRect(b.left, b.top, b.right, b.bottom); };
    const std::unique_ptr<BitmapPtr> background = bitmap(layout::kBackground);
    CFrame* newFrame = new CFrame(CRect(0, 0, kWidth, kHeight), systemWindow, this);
    if (!newFrame->isOpen()) {
        newFrame->forget();
        AEffGUIEditor::close();
        return false;
    }
    try {
        newFrame->setBackgroundColor(kBlackCColor);
        newFrame->setBackground(background->bitmap);

        // Each control bitmap loaded once, shared by the controls that show it.
        std::unique_ptr<BitmapPtr> strips[layout::kBitmapCount];
        for (const layout::ControlArea& area : layout::kControls) {
            std::unique_ptr<BitmapPtr>& strip = strips[area.bitmap];
            if (!strip) strip = bitmap(area.bitmap);
            // The tag is the number of groups built so far: 0 for the first area, 1 for the next.
            // The order of layout::kControls must therefore follow the effect's parameter indices.
            knobs.push_back(std::make_shared<LabelKnobDisplay>(
                this, *strip, newFrame, static_cast<long>(knobs.size()),
                CRect(area.left, area.top, area.left + area.width, area.top + area.height)));
        }

        Unadded<CoefficientDisplayView> coderLeft(new CoefficientDisplayView(box(layout::kCoderLeftView)));
        Unadded<CoefficientDisplayView> coderRight(new CoefficientDisplayView(box(layout::kCoderRightView)));
        Unadded<CoefficientDisplayView> decoderLeft(
            new CoefficientDisplayView(box(layout::kDecoderLeftView)));

        const std::unique_ptr<BitmapPtr> about = bitmap(layout::kAbout);
        Unadded<CSplashScreen> splash(new CSplashScreen(box(layout::kAboutStrip), this, -1, about->bitmap,
                                                        box(layout::kAboutPicture), CPoint(0, 0)));

        newFrame->addView(splash.release());
        coderLeftView = coderLeft.release();
        newFrame->addView(coderLeftView);
        coderRightView = coderRight.release();
        newFrame->addView(coderRightView);
        decoderLeftView = decoderLeft.release();
        newFrame->addView(decoderLeftView);
    } catch (...) {
        // The groups and pointers refer to views that the frame releases, so they are dropped
        // before it. The member frame is still null here, and the editor counts as closed.
        knobs.clear();
        controls.fill(nullptr);
        coderLeftView = coderRightView = decoderLeftView = nullptr;
        newFrame->forget();
        AEffGUIEditor::close();
        throw;
    }

    // Published only when the window is complete; applyParameter does nothing while this is null.
    frame = newFrame;
    // A thread that passed the open_ test just before an earlier close may have recorded a change
    // after that close cleared the mask.
    pending_.mask.store(0, std::memory_order_relaxed);
    uiThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    // The release makes uiThread_ visible to any thread that reads open_ as true in setParameter,
    // so it must come after that store.
    open_.store(true, std::memory_order_release);

    // Every control, value text and enable state from the effect's current values.
    for (std::size_t i = 0; i < knobs.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i);
        setParameter(index, effect != nullptr ? effect->getParameter(index) : 0.f);
    }

    // Started last, so that its messages find a finished window.
    timer = new CVSTGUITimer(this, kTimerIntervalMs);
    timer->start();
    return true;
}

void TessaloquinEditor::close()
{
    if (frame == nullptr) return;
    // First, so that other threads stop recording while the window is taken down.
    open_.store(false, std::memory_order_release);
    CFrame* oldFrame = frame;
    // Cleared before anything is released: a nested close, or an update arriving during the
    // teardown, then returns early.
    frame = nullptr;
    if (timer != nullptr) {
        CVSTGUITimer* t = timer;
        timer = nullptr;
        t->forget();
    }
    oldFrame->forget();
    while (!knobs.empty())
        knobs.pop_back();
    // The views went with the frame; keep no pointers to them.
    controls.fill(nullptr);
    coderLeftView = coderRightView = decoderLeftView = nullptr;
    pending_.mask.store(0, std::memory_order_relaxed);
    AEffGUIEditor::close();
}

void TessaloquinEditor::idle()
{
    // Before the base idle, so that the redraw at its end already shows these changes.
    applyPendingParameters();
    AEffGUIEditor::idle();
}

void TessaloquinEditor::setParameter(int32_t index, float value)
{
    if (!open_.load(std::memory_order_acquire)) return;
    if (std::this_thread::get_id() != uiThread_.load(std::memory_order_relaxed)) {
        if (index >= 0 && index < kControlSlots) pending_.record(index, value);
        return;
    }
    // Changes recorded earlier from other threads are older than this one.
    applyPendingParameters();
    applyParameter(index, value);
}

void TessaloquinEditor::applyPendingParameters()
{
    if (frame == nullptr) return;
    // Takes and clears all bits in one step. A change recorded after this sets its bit again and
    // is applied in the next pass.
    const uint32_t mask = pending_.mask.exchange(0, std::memory_order_acquire);
    if (mask == 0) return;
    struct Change {
        uint64_t stamp;
        int32_t index;
        float value;
    };
    Change changes[kControlSlots];
    int count = 0;
    for (int32_t i = 0; i < kControlSlots; ++i)
        if (mask & (1u << i))
            changes[count++] = {pending_.stamp[i].load(std::memory_order_relaxed), i,
                                pending_.value[i].load(std::memory_order_relaxed)};
    // Oldest first (at most 14 entries: a plain insertion sort).
    for (int k = 1; k < count; ++k)
        for (int j = k; j > 0 && changes[j].stamp < changes[j - 1].stamp; --j)
            std::swap(changes[j], changes[j - 1]);
    // If parameter 5 has stamp 7 and parameter 2 has stamp 9, 5 is applied first although its
    // index is higher.
    for (int k = 0; k < count; ++k)
        applyParameter(changes[k].index, changes[k].value);
}

void TessaloquinEditor::applyParameter(int32_t index, float value)
{
    if (frame == nullptr) return;
    if (index < 0 || index >= kControlSlots) return;
    // The control takes the value passed in, while the text below is asked of the effect and shows
    // its state at this moment.
    if (controls[index] != nullptr) controls[index]->setValue(value);
    if (static_cast<std::size_t>(index) >= knobs.size()) return;

    char text[1024] = {0};
    if (effect != nullptr) effect->getParameterDisplay(index, text);
    text[sizeof text - 1] = 0;
    const std::string display = text;

    LabelKnobDisplay& group = *knobs[static_cast<std::size_t>(index)];
    // The group is recognised by the name the effect reported when the window was built, not by
    // its tag; another spelling would leave the enable states alone.
    if (group.name == "code method") applyEnableRules(display);
    if (group.valueDisplay != nullptr) {
        group.valueDisplay->setText(display);
        group.valueDisplay->invalid();
    }
}

void TessaloquinEditor::applyEnableRules(const std::string& methodText)
{
    // Unknown texts count as "code+decode": everything but the line-frequency set enabled.
    const bool codeOnly = methodText == "code td" || methodText == "code fd";
    // For "code fd", knobs 9 to 11 are disabled while 2 to 4 and 6 to 8 are enabled; for "decode
    // td", 2 to 4 and 6 to 8 are disabled.
    const bool decodeOnly = methodText == "decode td" || methodText == "decode fd";
    const bool lineFrequency = methodText == "decode fd" || methodText == "code fd";
    auto set = [this](std::size_t tag, bool disabled) {
        if (tag < knobs.size()) knobs[tag]->setDisabled(disabled);
    };
    for (std::size_t tag : {9, 10, 11})
        set(tag, codeOnly);
    for (std::size_t tag : {2, 3, 4})
        set(tag, decodeOnly);
    for (std::size_t tag : {6, 7, 8})
        set(tag, !lineFrequency);
}

void TessaloquinEditor::valueChanged(CControl* control)
{
    const int32_t tag = control->getTag();
    // The about strip is created with tag -1 and stands for no parameter.
    if (tag < 0) return;
    if (effect != nullptr) effect->setParameterAutomated(tag, control->getValue());
    // The host's automate callback may have closed the editor: look the group up afresh.
    if (static_cast<std::size_t>(tag) < knobs.size() &&
        knobs[static_cast<std::size_t>(tag)]->valueDisplay != nullptr)
        knobs[static_cast<std::size_t>(tag)]->valueDisplay->invalid();
}

void TessaloquinEditor::registerControl(CControl* control, long tag, CParamDisplay*)
{
    // Runs inside the group's constructor, before the group itself is in knobs.
    if (tag >= 0 && tag < kControlSlots) controls[static_cast<std::size_t>(tag)] = control;
}

CMessageResult TessaloquinEditor::notify(CBaseObject*, const char* message)
{
    // Compares the pointer, not the characters: the sender has to pass this very constant.
    if (message != CVSTGUITimer::kMsgTimer) return kMessageUnknown;
    applyPendingParameters();
    if (frame == nullptr || engine == nullptr) return kMessageNotified;
    const std::pair<CoefficientDisplayView*, const char*> displays[] = {
        {coderLeftView, "Kc_l"}, {coderRightView, "Kc_r"}, {decoderLeftView, "Kd_l"}};
    for (const auto& [view, key] : displays) {
        if (view == nullptr) continue;
        // Caught per display, so that one missing key does not stop the others from refreshing.
        try {
            view->coefficients = CommaSeparatedFloatToVector(engine->getUserData(key));
        } catch (const std::exception&) {
            continue; // an engine without this key: the view keeps what it shows
        }
        view->setDirty();
    }
    return kMessageNotified;
}

std::vector<float> TessaloquinEditor::CommaSeparatedFloatToVector(const std::string& text)
{
    std::istringstream in(text);
    // Under a locale with a decimal comma, "0,5" could be read as one number instead of two.
    in.imbue(std::locale::classic());
    std::vector<float> values;
    float v = 0;
    // "0.5,-0.25,x" gives 0.5 and -0.25. "1,,2" gives only 1, because a single comma is skipped
    // after each number. Empty text gives an empty vector.
    while (in >> v) {
        values.push_back(v);
        if (in.peek() == ',') in.get();
    }
    return values;
}

} // namespace tessa

// The cast from void* adjusts nothing, so the caller must have converted the engine to
// IKorProcessingUnit<float>* before passing it as void*.
AEffEditor* createEditor(AudioEffectX* effect, void* engine)
{
    return new tessa::TessaloquinEditor(effect, static_cast<kor::IKorProcessingUnit<float>*>(engine));
}
