// Built when the editor is left out of the build: the plug-in then runs without a window.
class AEffEditor;
class AudioEffectX;
AEffEditor* createEditor(AudioEffectX*, void*)
{
    return nullptr;
}
