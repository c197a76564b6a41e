// The editor factory, all the effect object needs to know of the editor.
//
// The effect calls createEditor once in its constructor and hands the result to setEditor
// (the editor also registers itself with the effect while it is built). Afterwards the effect
// tells the editor about every parameter change it has applied, editor->setParameter(index,
// value), from whichever thread the change arrived on. The host's editor opcodes reach the
// editor through AudioEffect's dispatcher (rectangle, open, close, idle).
#pragma once

class AEffEditor;
class AudioEffectX;

/** A new, closed Tessaloquin editor (a TessaloquinEditor) for `effect`; `engine` is the
 *  effect's kor::IKorProcessingUnit<float>*, which the editor uses but does not own. [ui] */
AEffEditor* createEditor(AudioEffectX* effect, void* engine);
