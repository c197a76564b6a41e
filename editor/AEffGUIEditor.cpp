/*
 * Ties the editor's lifetime and edit gestures to the effect: construction registers with it, the
 * window handle is kept between open and close, and idle drives the frame.
 */
#include "editor/AEffGUIEditor.h"

#include "platform/gui/CVSTGUITimer.h"
#include "platform/vst2/AudioEffect.h"

AEffGUIEditor::AEffGUIEditor(AudioEffect* effect) : AEffEditor(effect)
{
    if (effect != nullptr) effect->setEditor(this);
}

AEffGUIEditor::~AEffGUIEditor()
{
    if (frame != nullptr) {
        CFrame* f = frame;
        frame = nullptr;
        f->forget();
    }
}

bool AEffGUIEditor::getRect(ERect** r)
{
    *r = &rect;
    return true;
}

bool AEffGUIEditor::open(void* ptr)
{
    systemWindow = ptr;
    return true;
}

void AEffGUIEditor::close()
{
    systemWindow = nullptr;
}

void AEffGUIEditor::idle()
{
    if (frame != nullptr) frame->processEvents();
    CVSTGUITimer::pollTimers();
    // Checked again because an event handler or timer callback run above may close the editor and
    // null the frame.
    if (frame != nullptr) frame->redrawDirty();
}

void AEffGUIEditor::beginEdit(int32_t index)
{
    if (effect != nullptr) effect->beginEdit(index);
}

void AEffGUIEditor::endEdit(int32_t index)
{
    if (effect != nullptr) effect->endEdit(index);
}
