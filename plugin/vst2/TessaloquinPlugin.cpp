#include "plugin/vst2/TessaloquinPlugin.h"

#include "framework/parameter_info.h"
#include "framework/text.h"
#include "platform/vst2/TextCaps.h"

#include <cmath>
#include <stdexcept>

AEffEditor* createEditor(AudioEffectX* effect, void* engine);

TessaloquinImpl::TessaloquinImpl(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, 16, 13), engine(kor::createTessaloquin<float>())
{
    for (unsigned long index = 0; index < engine->numberOfParameters(); ++index)
        parameterNames.push_back(engine->parameterInfoFor(index)->name);
    engine->setSampleRate(static_cast<double>(updateSampleRate()));
    programsAreChunks(true);
    TessaloquinImpl::setProgram(0);
    setNumInputs(4);
    setNumOutputs(4);
    setUniqueID(kTessaloquinUniqueId);
    setEditor(createEditor(this, engine.get()));
    TessaloquinImpl::resume();
}

TessaloquinImpl::~TessaloquinImpl()
{
    // A host may close the plug-in with its window still open: the window goes first, while the
    // engine it displays still exists. Then the engine, then (in the base) the editor.
    if (editor && editor->isOpen()) editor->close();
    engine.reset();
}

void TessaloquinImpl::suspend()
{
    engine->reset();
}

// The engine takes the rate at the start of its next block (at once while no block runs): hosts
// set it while the plug-in is suspended, before they resume it.
void TessaloquinImpl::setSampleRate(float sampleRate)
{
    AudioEffectX::setSampleRate(sampleRate);
    engine->setSampleRate(static_cast<double>(getSampleRate()));
}

void TessaloquinImpl::resume()
{
    AudioEffectX::resume();
    engine->reset();
}

void TessaloquinImpl::processReplacing(float** inputs, float** outputs, int32_t frames)
{
    long processed = 0;
    engine->process_di(const_cast<const float**>(inputs), outputs, frames, processed, 4, 4);
}

std::string TessaloquinImpl::IndexToString(long index)
{
    if (index >= 0 && static_cast<unsigned long>(index) < engine->numberOfParameters())
        return parameterNames[static_cast<std::size_t>(index)];
    throw std::runtime_error("index exceeds parameter count");
}

void TessaloquinImpl::setParameter(int32_t index, float value)
{
    if (static_cast<unsigned long>(static_cast<uint32_t>(index)) >= engine->numberOfParameters()) return;
    // A value that is not a finite number is ignored; a finite one beyond 0..1 is taken at the
    // nearest end, before anything else sees it (hosts may send any float).
    if (!std::isfinite(value)) return;
    value = value < 0.f ? 0.f : (value > 1.f ? 1.f : value);
    // Wait-free and free of allocation: hosts automate from their audio thread between blocks.
    engine->setNormalizedParameter(static_cast<unsigned long>(index), value);
    if (editor) editor->setParameter(index, value);
}

float TessaloquinImpl::getParameter(int32_t index)
{
    float value = 0.f;
    if (index < 0 || !engine->normalizedParameter(static_cast<unsigned long>(index), value)) return 0.f;
    return value;
}

void TessaloquinImpl::setProgram(int32_t program)
{
    engine->setProgramIndex(program);
    curProgram.store(program, std::memory_order_relaxed);
}

// The engine's own index, which the selection just made (or a bank load) left: a number kept
// here beside it could be overtaken by a concurrent selection and name another program.
int32_t TessaloquinImpl::getProgram()
{
    return static_cast<int32_t>(engine->programIndex());
}

void TessaloquinImpl::setProgramName(char* name)
{
    engine->setProgramName(std::string(vst2::boundedText(name)));
}

void TessaloquinImpl::getProgramName(char* name)
{
    vst2::copyText(name, engine->programName(-1));
}

void TessaloquinImpl::getParameterName(int32_t index, char* text)
{
    if (static_cast<uint32_t>(index) >= parameterNames.size()) return;
    vst2::copyText(text, parameterNames[static_cast<std::size_t>(index)]);
}

void TessaloquinImpl::getParameterDisplay(int32_t index, char* text)
{
    if (static_cast<uint32_t>(index) >= parameterNames.size()) return;
    try {
        vst2::copyText(text, engine->parameterString(IndexToString(index)));
    } catch (...) {
        // nothing written
    }
}

void TessaloquinImpl::getParameterLabel(int32_t index, char* label)
{
    if (static_cast<uint32_t>(index) >= parameterNames.size()) return;
    try {
        vst2::copyText(label, engine->parameterUnit(IndexToString(index)));
    } catch (...) {
    }
}

int32_t TessaloquinImpl::getChunk(void** data, bool isPreset)
{
    std::lock_guard<std::mutex> lock(chunkMutex);
    chunk = isPreset ? engine->program() : engine->bank();
    *data = chunk.data();
    return static_cast<int32_t>(chunk.size());
}

int32_t TessaloquinImpl::setChunk(void* data, int32_t byteSize, bool isPreset)
{
    const std::string text = (data && byteSize > 0) ? std::string(static_cast<const char*>(data),
                                                                  static_cast<std::size_t>(byteSize))
                                                    : std::string();
    if (isPreset) {
        // An unreadable program keeps the current one, as an unreadable bank does.
        try {
            engine->setProgram(text);
        } catch (...) {
        }
    } else {
        engine->setBank(text);
    }
    return byteSize;
}

bool TessaloquinImpl::getProgramNameIndexed(int32_t, int32_t index, char* text)
{
    if (index > 15) return false;
    vst2::copyText(text, engine->programName(index));
    return true;
}

bool TessaloquinImpl::getEffectName(char* name)
{
    vst2::copyText(name, "Tessaloquin");
    return true;
}

bool TessaloquinImpl::getVendorString(char* text)
{
    vst2::copyText(text, "korvenal");
    return true;
}

bool TessaloquinImpl::getProductString(char* text)
{
    vst2::copyText(text, "Tessaloquin");
    return true;
}
